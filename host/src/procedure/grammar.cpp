// The statement parser: a scanner for the host's language and an LL(1) interpreter over the
// grammar tables that a procedure module hands over (rules, semantic actions and token
// names; see "Grammar encoding" in zr/zrproc.h). The grammars are small, so FIRST sets are
// worked out for each parse. A word is a keyword only where the grammar can take that keyword;
// elsewhere it is a name, so a data set may be called like an option.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "procedure_internal.h"

namespace zr::host::procedure {

namespace {

// The scanner sorts tokens by spelling alone and knows nothing of the grammar. Grammar::candidates
// later maps a kind to the token numbers it can stand for, so one Word may be both a keyword and a
// name.
enum class Kind { Word, String, Int, Nbr, Compound, Fmt, VLiteral, Punct, End, Eof };

struct Token {
  Kind kind = Kind::Eof;
  std::string text;  // as written (a string: its value without quotes)
  double number = 0;
  int line = 1;
  int column = 1;
};

// Keeps only a view of the text, so the text must outlive the scanner.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // False with a message for a text that is not a token of the language.
  bool next(Token* t, std::string* error) {
    // Blanks go first, so that the line and column recorded next are those of the token itself and
    // error messages point at it.
    skip_blanks_and_comments();
    t->line = line_;
    t->column = column_;
    t->text.clear();
    if (pos_ >= text_.size()) {
      t->kind = Kind::Eof;
      return true;
    }
    const char c = text_[pos_];
    if (is_identifier_start(c)) return word(t);
    // A sign or dot begins a number only when a digit follows at once: "-5" is one number, while
    // "- 5" is a Punct and then a number.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        ((c == '-' || c == '+' || c == '.') && pos_ + 1 < text_.size() &&
         std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])))) {
      return number(t, error);
    }
    if (c == '\'' || c == '"') return string(t, error);
    // Whatever is left becomes a token of one character. If the grammar names no such token, it
    // gets no candidates and the parser reports it as a syntax error.
    advance();
    t->text = std::string(1, c);
    t->kind = c == ';' ? Kind::End : Kind::Punct;
    return true;
  }

 private:
  // Needs pos_ inside the text. Every step over a character goes through here, which keeps line_
  // and column_ true across line breaks, also within comments and strings.
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }

  void skip_blanks_and_comments() {
    // Loops because blanks and further comments may follow a comment. Comments do not nest, and
    // one that is never closed runs to the end of the text, so the next token is Eof.
    for (;;) {
      while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
        advance();
      }
      if (pos_ + 1 < text_.size() && text_[pos_] == '/' && text_[pos_ + 1] == '*') {
        while (pos_ < text_.size() &&
               !(text_[pos_] == '*' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/')) {
          advance();
        }
        if (pos_ < text_.size()) {
          advance();
          advance();
        }
        continue;
      }
      return;
    }
  }

  std::string read_word() {
    std::string w;
    while (pos_ < text_.size() && is_identifier_char(text_[pos_])) {
      w.push_back(text_[pos_]);
      advance();
    }
    return w;
  }

  // "lib.member" becomes one Compound, and "best." one Fmt that keeps its dot. A second dot is not
  // taken: "a.b.c" gives the Compound "a.b", then a Punct, then the Word "c".
  bool word(Token* t) {
    t->text = read_word();
    t->kind = Kind::Word;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      advance();
      if (pos_ < text_.size() && is_identifier_start(text_[pos_])) {
        t->text += '.';
        t->text += read_word();
        t->kind = Kind::Compound;
      } else {
        t->text += ".";
        t->kind = Kind::Fmt;
      }
    }
    return true;
  }

  bool number(Token* t, std::string* error) {
    size_t start = pos_;
    bool integral = true;
    if (text_[pos_] == '-' || text_[pos_] == '+') advance();
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) advance();
    if (pos_ < text_.size() && text_[pos_] == '.') {
      integral = false;
      advance();
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
        advance();
      }
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      advance();
      if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) advance();
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
        advance();
      }
    }
    t->text = std::string(text_.substr(start, pos_ - start));
    // A number must not run into a word: "12ab" is refused with "Invalid number 12a..." instead of
    // being read as 12 and a name.
    if (pos_ < text_.size() && is_identifier_char(text_[pos_])) {
      *error = "ERROR: Invalid number " + t->text + text_[pos_] + "...";
      return false;
    }
    // Cleared first because strtod sets errno on a range error but does not reset it on success.
    // Then 2147483647 is an Int, while 2147483648 and "5.0" are Nbr, the latter because a dot or
    // exponent clears integral.
    errno = 0;
    t->number = std::strtod(t->text.c_str(), nullptr);
    // An integer is one the procedures can hold in 32 bits; a larger one is just a number.
    t->kind = integral && errno == 0 && t->number >= -2147483648.0 && t->number <= 2147483647.0
                  ? Kind::Int
                  : Kind::Nbr;
    return true;
  }

  bool string(Token* t, std::string* error) {
    const char quote = text_[pos_];
    advance();
    for (;;) {
      if (pos_ >= text_.size()) {
        *error = "ERROR: The quoted string that begins at line " + std::to_string(t->line) +
                 " column " + std::to_string(t->column) + " is not ended.";
        return false;
      }
      char c = text_[pos_];
      advance();
      // A doubled quote stands for one quote in the value: 'it''s' yields it's. The other kind of
      // quote is an ordinary character here, so only the opening kind can end the string.
      if (c == quote) {
        if (pos_ < text_.size() && text_[pos_] == quote) {
          t->text.push_back(quote);
          advance();
          continue;
        }
        break;
      }
      t->text.push_back(c);
    }
    t->kind = Kind::String;
    // An n directly after the closing quote makes a name literal, but only when no word goes on
    // from it: 'my var'n is a VLiteral, while 'abc'no is a String followed by the Word "no".
    if (pos_ < text_.size() && (text_[pos_] == 'n' || text_[pos_] == 'N') &&
        !(pos_ + 1 < text_.size() && is_identifier_char(text_[pos_ + 1]))) {
      advance();
      t->kind = Kind::VLiteral;
    }
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
};

// One action's list: the operation, then for an option its slot and the type of value it takes. An
// action without a list stays empty, and Parser::act passes over it.
struct Action {
  std::vector<int16_t> values;
};

// The module's tables, read once per parse and checked so that a bad table is an error
// rather than a stray read.
struct Grammar {
  // Symbols share one range of numbers: tokens run from 1 to token_count, nonterminals from
  // first_nonterminal upward, and a negative symbol -k in a rule calls action k.
  int token_count = 0;
  int first_nonterminal = 0;
  int nonterminal_count = 0;
  int end_token = 0;
  std::vector<std::string> token_names;  // [k] for token k; keywords without a trailing "$"
  std::vector<std::vector<int>> rules;   // symbols in reading order
  std::vector<int> lhs;
  std::vector<Action> actions;  // [k] for action k
  // Both first and nullable are indexed by nonterminal number minus first_nonterminal.
  std::vector<std::set<int>> first;
  std::vector<bool> nullable;
  // The highest slot an option action names. parse_statement sizes the option array by it, and
  // Parser::act checks against it.
  int max_slot = 0;

  bool is_token(int s) const { return s >= 1 && s <= token_count; }
  bool is_nonterminal(int s) const {
    return s >= first_nonterminal && s < first_nonterminal + nonterminal_count;
  }

  // Order matters: symbols can be checked only once the counts of nonterminals and actions are
  // known, and compute_first indexes by symbol without a check of its own, so it comes last.
  bool load(const Grammar_Descriptor* g) {
    if (g == nullptr || g->rules == nullptr || g->rule_start == nullptr || g->rule_lhs == nullptr ||
        g->token_names == nullptr || g->token_name_offsets == nullptr) {
      return false;
    }
    token_count = g->header[2];
    first_nonterminal = g->header[1];
    const int rule_count = g->limits[2];
    // Nonterminals must begin above the tokens, or a number in a rule could mean either.
    if (token_count < MCN_COMMON_TOKENS || first_nonterminal <= token_count || rule_count < 1) {
      return false;
    }
    token_names.assign(static_cast<size_t>(token_count) + 1, "");
    for (int k = 1; k <= token_count; ++k) {
      // Offsets are counted from 0 but tokens from 1. Each name is stored as a length byte
      // followed by its characters, with no terminator to rely on.
      const int offset = g->token_name_offsets[k - 1];
      if (offset < 0) return false;
      const uint8_t* entry = g->token_names + offset;
      std::string name(reinterpret_cast<const char*>(entry + 1), entry[0]);
      // The token named "$$$" is the end of the input. Other tokens above the common ones lose a
      // trailing "$", so that they compare equal to the word as written; a lone "$" is kept.
      if (name == "$$$") {
        end_token = k;
      } else if (k > MCN_COMMON_TOKENS && name.size() > 1 && name.back() == '$') {
        name.pop_back();
      }
      token_names[static_cast<size_t>(k)] = name;
    }
    if (end_token == 0) return false;
    int max_lhs = 0;
    for (int r = 0; r < rule_count; ++r) {
      const int start = g->rule_start[r];
      // The start of the following rule bounds this one, so rule_start needs one entry more than
      // there are rules.
      if (start < 0 || g->rule_start[r + 1] < start) return false;
      const int length = g->rules[start];
      // The length word and its symbols must fit before the next rule. An empty rule therefore
      // still takes one word, its length of 0.
      if (length < 0 || start + 1 + length > g->rule_start[r + 1]) return false;
      std::vector<int> symbols;
      // The table stores symbols last to first: the words 3, c, b, a become the rule a b c.
      for (int i = length; i >= 1; --i) symbols.push_back(g->rules[start + i]);
      rules.push_back(symbols);
      lhs.push_back(g->rule_lhs[r]);
      max_lhs = std::max(max_lhs, static_cast<int>(g->rule_lhs[r]));
    }
    nonterminal_count = max_lhs - first_nonterminal + 1;
    if (nonterminal_count < 1) return false;
    // Entry 0 stays unused, since an action is marked by a negative symbol and 0 has no sign.
    actions.assign(static_cast<size_t>(g->action_count) + 1, Action{});
    for (int k = 1; k <= g->action_count && g->action_offsets && g->action_lists; ++k) {
      const int offset = g->action_offsets[k];
      // A negative offset means that the action has no list; it remains valid in a rule and does
      // nothing.
      if (offset < 0) continue;
      const int count = g->action_lists[offset];
      for (int i = 1; i <= count; ++i) actions[k].values.push_back(g->action_lists[offset + i]);
      const auto& v = actions[k].values;
      if (v.size() >= 3 && v[0] == MCN_ACTION_OPTION) max_slot = std::max(max_slot, int{v[1]});
    }
    for (size_t r = 0; r < rules.size(); ++r) {
      if (!is_nonterminal(lhs[r])) return false;
      for (int s : rules[r]) {
        // Symbol 0 fails here too, being neither an action, a token nor a nonterminal.
        if (s < 0 ? -s >= static_cast<int>(actions.size()) : !is_token(s) && !is_nonterminal(s)) {
          return false;
        }
      }
    }
    compute_first();
    return true;
  }

  // FIRST of a symbol sequence from position i; nullable_out tells whether it can be empty.
  std::set<int> first_of(const std::vector<int>& symbols, size_t i, bool* nullable_out) const {
    std::set<int> r;
    for (; i < symbols.size(); ++i) {
      const int s = symbols[i];
      // Actions take no input, so they neither add to the set nor keep the sequence from being
      // empty.
      if (s < 0) continue;
      if (is_token(s)) {
        r.insert(s);
        if (nullable_out) *nullable_out = false;
        return r;
      }
      const auto& f = first[static_cast<size_t>(s - first_nonterminal)];
      // A nonterminal adds its own set, and the symbols behind it count only if it can be empty.
      r.insert(f.begin(), f.end());
      if (!nullable[static_cast<size_t>(s - first_nonterminal)]) {
        if (nullable_out) *nullable_out = false;
        return r;
      }
    }
    if (nullable_out) *nullable_out = true;
    return r;
  }

  void compute_first() {
    first.assign(static_cast<size_t>(nonterminal_count), {});
    nullable.assign(static_cast<size_t>(nonterminal_count), false);
    // Rules may refer to later rules or to themselves, so passes repeat until nothing grows. Take
    // A: B x and B: empty. The first pass finds nothing for A but marks B nullable; that alone
    // must force a second pass, which gives A its x. Sets only grow and tokens are finite, so the
    // loop ends.
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t r = 0; r < rules.size(); ++r) {
        const size_t a = static_cast<size_t>(lhs[r] - first_nonterminal);
        bool empty = false;
        std::set<int> f = first_of(rules[r], 0, &empty);
        const size_t before = first[a].size();
        first[a].insert(f.begin(), f.end());
        if (first[a].size() != before) changed = true;
        if (empty && !nullable[a]) {
          nullable[a] = true;
          changed = true;
        }
      }
    }
  }

  // What a token can be, most specific first.
  std::vector<int> candidates(const Token& t) const {
    // The order is the priority that Parser::choose follows: keywords before a plain name, an
    // integer before a general number.
    std::vector<int> c;
    auto named = [&](const std::string& text, bool fold) {
      // Common tokens are matched by kind, not by name, so the search starts above them. The end
      // token is left out because only Eof may stand for it.
      for (int k = MCN_COMMON_TOKENS + 1; k <= token_count; ++k) {
        if (k == end_token) continue;
        if (fold ? to_upper_ascii(token_names[static_cast<size_t>(k)]) == to_upper_ascii(text)
                 : token_names[static_cast<size_t>(k)] == text) {
          c.push_back(k);
        }
      }
    };
    switch (t.kind) {
      case Kind::Word:
        named(t.text, true);
        c.push_back(MCN_TOKEN_NAMEX);
        break;
      case Kind::Punct:
        named(t.text, false);
        break;
      case Kind::String:
        c.push_back(MCN_TOKEN_QS);
        break;
      case Kind::VLiteral:
        c.push_back(MCN_TOKEN_VLITERAL);
        break;
      case Kind::Int:
        // An integer also fits where the grammar asks for any number; the reverse does not hold.
        c.push_back(MCN_TOKEN_INT);
        c.push_back(MCN_TOKEN_NBR);
        break;
      case Kind::Nbr:
        c.push_back(MCN_TOKEN_NBR);
        break;
      case Kind::Compound:
        c.push_back(MCN_TOKEN_COMPOUND);
        break;
      case Kind::Fmt:
        c.push_back(MCN_TOKEN_FMT);
        break;
      case Kind::End:
        c.push_back(MCN_TOKEN_ENDJB);
        break;
      case Kind::Eof:
        c.push_back(end_token);
        break;
    }
    return c;
  }

  std::string display(int token) const {
    switch (token) {
      case MCN_TOKEN_ENDJB:
        return ";";
      case MCN_TOKEN_NAMEX:
        return "a name";
      case MCN_TOKEN_QS:
        return "a quoted string";
      case MCN_TOKEN_INT:
        return "an integer";
      case MCN_TOKEN_NBR:
        return "a number";
      case MCN_TOKEN_COMPOUND:
        return "a two-level name";
      case MCN_TOKEN_FMT:
        return "a format name";
      case MCN_TOKEN_VLITERAL:
        return "a name literal";
      default:
        break;
    }
    if (token == end_token) return "the end of the statement";
    return token_names[static_cast<size_t>(token)];
  }
};

std::string describe(const Token& t) {
  switch (t.kind) {
    case Kind::Eof:
      return "the end of the statement";
    case Kind::String:
      return "'" + t.text + "'";
    default:
      return "\"" + t.text + "\"";
  }
}

// Works with an explicit stack instead of recursion: a token on top must match the input, a
// nonterminal is replaced by the symbols of a chosen rule, and an action is run. It refers to the
// grammar without owning it, so the grammar must outlive it.
class Parser {
 public:
  Parser(const Grammar& g, std::string_view text, int32_t trace)
      : g_(g), scanner_(text), trace_(trace) {}

  // Returns the number of errors (0 or 1: the parse stops at the first).
  int run(MCN_Option_Slot* options) {
    options_ = options;
    if (!advance()) return 1;
    // The start symbol, the first nonterminal, lies on top; the end token below it makes leftover
    // input an error.
    std::vector<int> stack = {g_.end_token, g_.first_nonterminal};
    while (!stack.empty()) {
      const int top = stack.back();
      stack.pop_back();
      if (top < 0) {
        if (!act(-top)) return 1;
        continue;
      }
      const std::vector<int> c = g_.candidates(current_);
      if (g_.is_token(top)) {
        if (std::find(c.begin(), c.end(), top) == c.end()) {
          pending_.insert(top);
          return expected();
        }
        // A matched token settles what came before, so alternatives gathered for it must not show
        // up in a later error.
        pending_.clear();
        if (trace_ & MCN_TRACE_SYNTAX) {
          write_line("SYN: token " + g_.token_names[static_cast<size_t>(top)] + " " +
                     describe(current_));
        }
        // Only these tokens carry a value for an action. It is copied because the advance below
        // overwrites current_ before the action comes off the stack; keywords and punctuation
        // leave an earlier value in place.
        if (top >= MCN_TOKEN_NAMEX && top <= MCN_TOKEN_VLITERAL) {
          value_ = current_;
          value_token_ = top;
        }
        if (top == g_.end_token) return 0;
        if (!advance()) return 1;
        continue;
      }
      const auto& first = g_.first[static_cast<size_t>(top - g_.first_nonterminal)];
      bool empty = false;
      const int rule = choose(top, c, &empty);
      if (rule < 0 || empty) {
        // What could have come instead of nothing belongs in an error at the next token.
        pending_.insert(first.begin(), first.end());
      }
      if (rule < 0) return expected();
      if (trace_ & MCN_TRACE_SYNTAX) write_line("SYN: rule " + std::to_string(rule + 1));
      const auto& symbols = g_.rules[static_cast<size_t>(rule)];
      // Pushed last to first, so that the rule's first symbol is on top and is handled next.
      for (auto it = symbols.rbegin(); it != symbols.rend(); ++it) stack.push_back(*it);
    }
    return 0;
  }

 private:
  bool advance() {
    std::string error;
    if (scanner_.next(&current_, &error)) return true;
    write_line(error);
    return false;
  }

  // The rule for nonterminal that the token starts, else its empty rule (empty is set then).
  int choose(int nonterminal, const std::vector<int>& candidates, bool* empty_rule) const {
    *empty_rule = false;
    // Candidates form the outer loop, so a keyword's rule beats a name's rule even when the latter
    // stands earlier in the table. Between rules that fit the same candidate, the earlier one
    // wins.
    for (int c : candidates) {
      for (size_t r = 0; r < g_.rules.size(); ++r) {
        if (g_.lhs[r] != nonterminal) continue;
        if (g_.first_of(g_.rules[r], 0, nullptr).count(c) != 0) return static_cast<int>(r);
      }
    }
    // No rule starts with this token, so the first one that can be empty is taken without asking
    // whether the token may follow. If it may not, the error appears when the next token on the
    // stack fails to match.
    for (size_t r = 0; r < g_.rules.size(); ++r) {
      bool empty = false;
      if (g_.lhs[r] == nonterminal && (g_.first_of(g_.rules[r], 0, &empty), empty)) {
        *empty_rule = true;
        return static_cast<int>(r);
      }
    }
    return -1;
  }

  // Reports the tokens that could have come here; the parse stops at the first error.
  int expected() {
    // The set has already removed duplicates, so a token reachable through several optional parts
    // is listed once, in order of token number.
    const std::vector<int> tokens(pending_.begin(), pending_.end());
    std::string list;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (i > 0) list += ", ";
      list += g_.display(tokens[i]);
    }
    write_line("ERROR: Syntax error at line " + std::to_string(current_.line) + " column " +
               std::to_string(current_.column) + " near " + describe(current_) + ": expected " +
               (tokens.size() > 1 ? "one of: " : "") + list + ".");
    return 1;
  }

  // False only when a data set cannot be opened, which ends the parse. An action that is no
  // option, or that finds no fresh value, is passed over and returns true.
  bool act(int number) {
    const auto& v = g_.actions[static_cast<size_t>(number)].values;
    if (v.size() < 3 || v[0] != MCN_ACTION_OPTION) return true;
    const int slot = v[1];
    const int type = v[2];
    if (slot < 0 || slot > g_.max_slot || value_token_ == 0) return true;
    MCN_Option_Slot& s = options_[slot];
    std::string shown;
    if (type == MCN_VALUE_NUMBER) {
      s.value.number = value_.number;
      shown = value_.text;
    } else if (type == MCN_VALUE_TEXT) {
      // The slot outlives the parser, so it takes its text from step_copy and not from value_. The
      // length counts bytes, not characters.
      s.text = step_copy(value_.text);
      s.value.text_length = static_cast<int32_t>(value_.text.size());
      shown = "'" + value_.text + "'";
    } else if (type == MCN_VALUE_DATA_SET) {
      std::string error;
      // value_token_ tells how the name was written: a quoted string is a path, a compound is
      // lib.member, and the rest is a name in the working directory. A data set opened here stays
      // open after a later syntax error, until close_data_sets.
      MCN_Data_Set* ds = open_data_set(value_token_, value_.text, &error);
      if (ds == nullptr) {
        write_line(error);
        return false;
      }
      s.value.data_set = ds;
      shown = "data set " + value_.text;
    } else {
      return true;
    }
    s.given = 1;
    if (trace_ & MCN_TRACE_SEMANTIC) {
      write_line("SEM: slot " + std::to_string(slot) + " = " + shown);
    }
    // Marks the value as used, so a following action cannot store it a second time.
    value_token_ = 0;
    return true;
  }

  const Grammar& g_;
  Scanner scanner_;
  int32_t trace_;
  Token current_;
  Token value_;
  int value_token_ = 0;
  std::set<int> pending_;  // tokens that could have come at the current one
  MCN_Option_Slot* options_ = nullptr;
};

}  // namespace

int32_t parse_statement(Grammar_Descriptor* descriptor, Parse_State* state, int32_t trace) {
  if (state == nullptr) return 1;
  Grammar g;
  // With bad tables only the status is set; state->result keeps what it held.
  if (!g.load(descriptor)) {
    write_line("ERROR: The grammar tables of the procedure are not valid.");
    state->status = 1;
    return 1;
  }
  auto* result = static_cast<MCN_Parse_Result*>(step_memory(sizeof(MCN_Parse_Result)));
  // Slots count from 0: a highest slot of 3 needs 4 entries. A grammar without options still gets
  // one.
  result->slot_count = g.max_slot + 1;
  result->options = static_cast<MCN_Option_Slot*>(
      step_memory(sizeof(MCN_Option_Slot) * static_cast<size_t>(result->slot_count)));
  Parser parser(g, step_statement(), trace);
  const int errors = parser.run(result->options);
  state->status = static_cast<int16_t>(errors);
  // The result is handed over after a syntax error as well, with the slots filled up to that
  // point, so a caller must look at the status first.
  state->result = result;
  return errors;
}

}  // namespace zr::host::procedure
