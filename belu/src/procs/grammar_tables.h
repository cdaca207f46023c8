// Compile-time construction of a grammar's token tables in the host's form: each token name
// is a length byte and its text, with the offset of each name and the token numbers 1..N.
#ifndef BELU_PROCS_GRAMMAR_TABLES_H
#define BELU_PROCS_GRAMMAR_TABLES_H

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

#endif
