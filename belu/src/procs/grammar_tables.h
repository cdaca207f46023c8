// A grammar in the host's table form, built from a module's constant tables: the token tables
// (each token name a length byte and its text, with the offset of each name and the token
// numbers 1..N) and the descriptor that points at them. The non-terminals are numbered from
// N + 1.
#ifndef BELU_PROCS_GRAMMAR_TABLES_H
#define BELU_PROCS_GRAMMAR_TABLES_H

#include <zr/zrproc.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

template <size_t N>
constexpr size_t grammar_token_bytes(const std::string_view (&texts)[N]) {
  size_t n = 0;
  for (auto t : texts) n += 1 + t.size();
  return n;
}

template <size_t Bytes, size_t N>
struct Grammar_Token_Table {
  std::array<uint8_t, Bytes> names{};
  std::array<int16_t, N> offsets{};
  std::array<int16_t, N> numbers{};
};

template <size_t Bytes, size_t N>
constexpr Grammar_Token_Table<Bytes, N> make_grammar_token_table(
    const std::string_view (&texts)[N]) {
  Grammar_Token_Table<Bytes, N> t;
  size_t at = 0;
  for (size_t k = 0; k < N; ++k) {
    t.offsets[k] = static_cast<int16_t>(at);
    t.numbers[k] = static_cast<int16_t>(k + 1);
    t.names[at++] = static_cast<uint8_t>(texts[k].size());
    for (char c : texts[k]) t.names[at++] = static_cast<uint8_t>(c);
  }
  return t;
}

// The rules as the host reads them (see zrproc.h): each rule its length and then its symbols
// last first, where each begins, what each defines; the semantic actions' lists.
struct Grammar_Rules {
  const int16_t* rules;
  const int16_t* rule_start;
  const int16_t* rule_lhs;
  int16_t rule_count;
  const int16_t* action_offsets;
  const int16_t* action_lists;
  int16_t action_count;
  int16_t last_symbol;
};

template <size_t Bytes, size_t N>
Grammar_Descriptor make_grammar_descriptor(const Grammar_Token_Table<Bytes, N>& tokens,
                                           const Grammar_Rules& rules) {
  Grammar_Descriptor g{};
  g.header[0] = 1;
  g.header[1] = static_cast<int16_t>(N + 1);
  g.header[2] = static_cast<int16_t>(N);
  g.header[3] = rules.last_symbol;
  g.rules = rules.rules;
  g.rule_start = rules.rule_start;
  g.rule_lhs = rules.rule_lhs;
  g.action_offsets = rules.action_offsets;
  g.action_lists = rules.action_lists;
  g.token_names = tokens.names.data();
  g.token_name_offsets = tokens.offsets.data();
  g.token_numbers = tokens.numbers.data();
  g.limits[0] = 127;
  g.limits[1] = 63;
  g.limits[2] = rules.rule_count;
  g.common_tokens = MCN_COMMON_TOKENS;
  g.action_count = rules.action_count;
  return g;
}

#endif
