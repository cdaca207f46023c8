// The SQL texts the engine sends to the table services, recognised and rewritten for SQLite.
#include "sql_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "calendar.h"
#include "text_util.h"

namespace zr::zredcm {
namespace {

// Quoted: a name in double quotes (a column of a file made by another tool may be named
// anything); it is always a name, never a keyword.
enum class Tok { Word, Quoted, Number, String, Symbol, Options, End };

struct Token {
  Tok type = Tok::End;
  std::string text;  // words as written, strings without quotes, symbols as written
};

using zr::host::is_identifier_char;
using zr::host::is_identifier_start;
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool same_word(std::string_view a, std::string_view b) {
  return lower(a) == lower(b);
}

bool tokenize(std::string_view text, std::vector<Token>* tokens, std::string* error) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (is_identifier_start(c)) {
      size_t start = i;
      while (i < text.size() && is_identifier_char(text[i])) ++i;
      tokens->push_back({Tok::Word, std::string(text.substr(start, i - start))});
    } else if (is_digit(c)) {
      size_t start = i;
      while (i < text.size() && is_digit(text[i])) ++i;
      if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
      }
      if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t e = i + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        if (e < text.size() && is_digit(text[e])) {
          i = e;
          while (i < text.size() && is_digit(text[i])) ++i;
        }
      }
      if (i < text.size() && is_identifier_char(text[i])) {
        *error = "'" + std::string(text.substr(start, i + 1 - start)) + "' is not a name";
        return false;
      }
      tokens->push_back({Tok::Number, std::string(text.substr(start, i - start))});
    } else if (c == '\'') {
      std::string value;
      if (!read_quoted(text, &i, &value)) {
        *error = "a quoted literal is not closed";
        return false;
      }
      tokens->push_back({Tok::String, value});
    } else if (c == '"') {
      std::string value;
      size_t at = i + 1;
      for (;;) {
        if (at >= text.size()) {
          *error = "a quoted name is not closed";
          return false;
        }
        if (text[at] == '"') {
          if (at + 1 < text.size() && text[at + 1] == '"') {
            value += '"';
            at += 2;
            continue;
          }
          break;
        }
        value += text[at++];
      }
      if (value.empty() || value.size() > 128) {
        *error = "a quoted name must have 1 to 128 characters";
        return false;
      }
      tokens->push_back({Tok::Quoted, value});
      i = at + 1;
    } else if (c == '{') {
      size_t close = text.find('}', i);
      if (close == std::string_view::npos) {
        *error = "an options group is not closed";
        return false;
      }
      std::string_view inner = text.substr(i + 1, close - i - 1);
      size_t k = 0;
      while (k < inner.size() && inner[k] == ' ') ++k;
      if (!same_word(inner.substr(k, 7), "options") ||
          (k + 7 < inner.size() && is_identifier_char(inner[k + 7]))) {
        *error = "a group in braces must be an options group";
        return false;
      }
      for (char o : inner) {
        if (!(is_identifier_char(o) || o == ' ' || o == '=' || o == '.' || o == ',' || o == '-')) {
          *error = "an options group holds an unexpected character";
          return false;
        }
      }
      tokens->push_back({Tok::Options, std::string(inner)});
      i = close + 1;
    } else if ((c == '-' && i + 1 < text.size() && text[i + 1] == '-') ||
               (c == '/' && i + 1 < text.size() && text[i + 1] == '*')) {
      *error = "comments are not accepted";
      return false;
    } else {
      static constexpr std::string_view kTwo[] = {"<=", ">=", "<>", "!="};
      std::string_view two = text.substr(i, 2);
      if (std::find(std::begin(kTwo), std::end(kTwo), two) != std::end(kTwo)) {
        tokens->push_back({Tok::Symbol, std::string(two)});
        i += 2;
      } else if (std::string_view("(),.*=<>+-/;?").find(c) != std::string_view::npos) {
        tokens->push_back({Tok::Symbol, std::string(1, c)});
        ++i;
      } else {
        *error = "unexpected character '" + std::string(1, c) + "'";
        return false;
      }
    }
  }
  tokens->push_back({Tok::End, ""});
  return true;
}

// Words of the filter and ordering part that stay SQL words; any other word is a column.
constexpr std::string_view kTailKeywords[] = {"where", "and", "or",  "not",  "in", "between",
                                              "order", "by",  "asc", "desc", "is", "null"};
// Words that would bring in another table or statement: refused with a clear reason.
constexpr std::string_view kRefused[] = {
    "select", "from",   "join",   "union",  "intersect", "except", "attach", "detach",
    "pragma", "insert", "update", "delete", "create",    "drop",   "alter",  "with",
    "values", "using",  "on",     "cross",  "natural",   "vacuum", "replace"};
constexpr std::string_view kFunctions[] = {"count", "sum", "min", "max", "avg", "abs", "round"};

template <size_t N>
bool in_list(const std::string_view (&list)[N], std::string_view word) {
  std::string w = lower(word);
  return std::find(std::begin(list), std::end(list), w) != std::end(list);
}

std::string number_text(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

class Parser {
 public:
  Parser(std::vector<Token> tokens, SqlStatement* out, std::string* error)
      : t_(std::move(tokens)), out_(out), error_(error) {}

  bool parse() {
    if (word_is("select")) return parse_select();
    if (word_is("create")) return parse_create();
    if (word_is("drop")) return parse_drop();
    if (word_is("alter")) return parse_alter();
    return fail(
        "only SELECT, CREATE TABLE, ALTER TABLE ... ADD COLUMN and DROP TABLE are accepted");
  }

 private:
  const Token& cur() const { return t_[i_]; }
  const Token& peek(size_t n = 1) const { return t_[std::min(i_ + n, t_.size() - 1)]; }
  bool word_is(std::string_view w) const {
    return cur().type == Tok::Word && same_word(cur().text, w);
  }
  bool symbol_is(std::string_view s) const { return cur().type == Tok::Symbol && cur().text == s; }
  bool fail(std::string message) {
    *error_ = std::move(message);
    return false;
  }
  std::string where() const {
    return cur().type == Tok::End ? "at the end" : "at '" + cur().text + "'";
  }

  // A name; quoted only where quoted is true (columns read by a SELECT). Table names stay plain
  // identifiers, since they name files.
  bool name(std::string* value, const char* what, bool quoted = false) {
    if (quoted && cur().type == Tok::Quoted) {
      *value = cur().text;
      ++i_;
      return true;
    }
    if (cur().type != Tok::Word || !is_identifier(cur().text)) {
      return fail(std::string("expected ") + what + " " + where());
    }
    if (in_list(kRefused, cur().text)) {
      return fail("'" + cur().text + "' is not accepted as " + what);
    }
    *value = cur().text;
    ++i_;
    return true;
  }

  void skip_options() {
    while (cur().type == Tok::Options) ++i_;
  }

  // The end: nothing, or one ';' and nothing after it.
  bool finish() {
    if (symbol_is(";")) ++i_;
    if (cur().type != Tok::End) {
      if (symbol_is(";") || t_[i_ - 1].text == ";") {
        return fail("a second statement is not accepted");
      }
      return fail("unexpected text " + where());
    }
    return true;
  }

  bool parse_drop() {
    ++i_;
    if (!word_is("table")) return fail("expected TABLE after DROP");
    ++i_;
    out_->kind = SqlKind::Drop;
    if (!name(&out_->table, "a table name")) return false;
    skip_options();
    return finish();
  }

  // A column and its type: name int | double | date | datetime | char(n).
  bool column_def(ColumnDef* column) {
    if (!name(&column->name, "a column name")) return false;
    if (cur().type != Tok::Word) return fail("expected a column type " + where());
    std::string type = lower(cur().text);
    ++i_;
    if (type == "int" || type == "double") {
      column->type = ColumnType::Double;
    } else if (type == "date") {
      column->type = ColumnType::Date;
    } else if (type == "datetime") {
      column->type = ColumnType::Datetime;
    } else if (type == "char") {
      column->type = ColumnType::Char;
      if (!symbol_is("(") || peek().type != Tok::Number || peek(2).text != ")") {
        return fail("char needs a width, as char(40)");
      }
      int width = 0;
      const std::string& digits = peek().text;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), width);
      if (ec != std::errc() || p != digits.data() + digits.size() || width < 1 || width > 32767) {
        return fail("char width '" + digits + "' is not a whole number from 1 to 32767");
      }
      column->width = width;
      i_ += 3;
    } else {
      return fail("column type '" + type + "' is not int, double, char(n), date or datetime");
    }
    return true;
  }

  static std::string column_text(const ColumnDef& column) {
    std::string text = quote_identifier(column.name) + " " + declared_type(column.type);
    if (column.type == ColumnType::Char) text += "(" + std::to_string(column.width) + ")";
    return text;
  }

  // ALTER TABLE table ADD [COLUMN] column type: a table written in parts by writers of which a
  // later one has a column more.
  bool parse_alter() {
    ++i_;
    if (!word_is("table")) return fail("expected TABLE after ALTER");
    ++i_;
    out_->kind = SqlKind::AddColumn;
    if (!name(&out_->table, "a table name")) return false;
    skip_options();
    if (!word_is("add")) return fail("only ADD COLUMN is accepted after ALTER TABLE");
    ++i_;
    if (word_is("column")) ++i_;
    ColumnDef column;
    if (!column_def(&column)) return false;
    out_->sqlite_text =
        "ALTER TABLE " + quote_identifier(out_->table) + " ADD COLUMN " + column_text(column);
    out_->columns.push_back(column);
    return finish();
  }

  bool parse_create() {
    ++i_;
    if (!word_is("table")) return fail("expected TABLE after CREATE");
    ++i_;
    out_->kind = SqlKind::Create;
    if (!name(&out_->table, "a table name")) return false;
    skip_options();
    if (!symbol_is("(")) return fail("expected '(' " + where());
    ++i_;
    std::string text = "CREATE TABLE " + quote_identifier(out_->table) + " (";
    for (;;) {
      ColumnDef column;
      if (!column_def(&column)) return false;
      for (const ColumnDef& c : out_->columns) {
        if (same_word(c.name, column.name)) return fail("column '" + column.name + "' is repeated");
      }
      if (!out_->columns.empty()) text += ", ";
      text += column_text(column);
      out_->columns.push_back(column);
      if (symbol_is(",")) {
        ++i_;
        continue;
      }
      if (symbol_is(")")) {
        ++i_;
        break;
      }
      return fail("expected ',' or ')' " + where());
    }
    out_->sqlite_text = text + ")";
    return finish();
  }

  // A column reference: name, or qualifier.name. Qualifiers are checked once the FROM part
  // has told the table and its alias.
  bool column_ref(std::string* sql, std::string* column) {
    std::string first;
    if (!name(&first, "a column name", true)) return false;
    if (symbol_is(".")) {
      ++i_;
      std::string second;
      if (!name(&second, "a column name", true)) return false;
      qualifiers_.push_back(first);
      *sql = quote_identifier(first) + "." + quote_identifier(second);
      *column = second;
    } else {
      *sql = quote_identifier(first);
      *column = first;
    }
    return true;
  }

  bool select_item(std::string* sql, std::string* column) {
    column->clear();
    if (cur().type == Tok::Number) {
      *sql = cur().text;
      ++i_;
      return true;
    }
    if (symbol_is("*")) return fail("a column list is needed in place of '*'");
    if (cur().type == Tok::Word && peek().type == Tok::Symbol && peek().text == "(") {
      if (!in_list(kFunctions, cur().text)) {
        return fail("function '" + cur().text + "' is not accepted");
      }
      std::string text = lower(cur().text) + "(";
      i_ += 2;
      if (symbol_is("*")) {
        if (lower(t_[i_ - 2].text) != "count") return fail("only count takes '*'");
        text += "*";
        ++i_;
      } else {
        for (bool first = true;; first = false) {
          if (!first) text += ", ";
          if (cur().type == Tok::Number) {
            text += cur().text;
            ++i_;
          } else {
            std::string arg, ignored;
            if (!column_ref(&arg, &ignored)) return false;
            text += arg;
          }
          if (!symbol_is(",")) break;
          ++i_;
        }
      }
      if (!symbol_is(")")) return fail("expected ')' " + where());
      ++i_;
      *sql = text + ")";
      return true;
    }
    return column_ref(sql, column);
  }

  bool parse_select() {
    ++i_;
    out_->kind = SqlKind::Select;
    std::string text = "SELECT ";
    bool table_rows = true;
    if (word_is("distinct")) {
      text += "DISTINCT ";
      table_rows = false;
      ++i_;
    }
    for (bool first = true;; first = false) {
      std::string item, column;
      const bool call = cur().type == Tok::Word && peek().type == Tok::Symbol && peek().text == "(";
      if (!select_item(&item, &column)) return false;
      if (call) table_rows = false;
      if (!first) text += ", ";
      text += item;
      out_->item_columns.push_back(column);
      if (symbol_is(",")) {
        ++i_;
        continue;
      }
      break;
    }
    if (!word_is("from")) return fail("expected ',' or FROM " + where());
    ++i_;
    if (!name(&out_->table, "a table name")) return false;
    const std::string items = text;
    text += " FROM " + quote_identifier(out_->table);
    skip_options();
    std::string alias;
    if (cur().type == Tok::Word && !in_list(kTailKeywords, cur().text)) {
      if (word_is("as")) ++i_;
      if (!name(&alias, "a table alias")) return false;
      text += " AS " + quote_identifier(alias);
      skip_options();
    }
    if (symbol_is(",") || symbol_is("(")) return fail("a statement may name only one table");
    if (!tail(&text)) return false;
    if (!finish()) return false;
    for (const std::string& q : qualifiers_) {
      if (!same_word(q, alias) && !(alias.empty() && same_word(q, out_->table))) {
        return fail("'" + q + "' names another table: a statement may name only one table");
      }
    }
    out_->sqlite_text = text;
    if (table_rows) out_->sqlite_rowid_text = items + ", _rowid_" + text.substr(items.size());
    return true;
  }

  // Filter and ordering: columns, numbers, comparison and arithmetic, IN lists, date literals.
  bool tail(std::string* text) {
    while (cur().type != Tok::End && !symbol_is(";")) {
      const Token& token = cur();
      switch (token.type) {
        case Tok::Word: {
          if ((same_word(token.text, "date") || same_word(token.text, "timestamp")) &&
              peek().type == Tok::String) {
            const bool is_date = same_word(token.text, "date");
            auto value = is_date ? sql_date_value(peek().text) : sql_timestamp_value(peek().text);
            if (!value) {
              return fail(std::string(is_date ? "DATE" : "TIMESTAMP") + " literal '" + peek().text +
                          "' is not a valid " + (is_date ? "date" : "timestamp"));
            }
            *text += " " + number_text(*value);
            i_ += 2;
          } else if (in_list(kTailKeywords, token.text)) {
            *text += " " + zr::host::to_upper_ascii(token.text);
            ++i_;
          } else if (in_list(kRefused, token.text)) {
            return fail("'" + token.text +
                        "' is not accepted: a statement may name only one table");
          } else if (peek().type == Tok::Symbol && peek().text == "(") {
            return fail("function calls are accepted in the column list only");
          } else {
            std::string sql, ignored;
            if (!column_ref(&sql, &ignored)) return false;
            *text += " " + sql;
          }
          break;
        }
        case Tok::Quoted: {
          std::string sql, ignored;
          if (!column_ref(&sql, &ignored)) return false;
          *text += " " + sql;
          break;
        }
        case Tok::Number:
          *text += " " + token.text;
          ++i_;
          break;
        case Tok::String:
          return fail("text literals are not accepted");
        case Tok::Options:
          ++i_;
          break;
        case Tok::Symbol:
          if (token.text == "?") {
            if (out_->has_parameter) return fail("only one parameter is accepted");
            out_->has_parameter = true;
            *text += " ?1";
          } else if (token.text == ".") {
            return fail("unexpected '.'");
          } else {
            *text += " " + token.text;
          }
          ++i_;
          break;
        case Tok::End:
          break;
      }
    }
    return true;
  }

  std::vector<Token> t_;
  size_t i_ = 0;
  SqlStatement* out_;
  std::string* error_;
  std::vector<std::string> qualifiers_;
};

}  // namespace

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

const char* declared_type(ColumnType type) {
  switch (type) {
    case ColumnType::Char:
      return "CHAR";
    case ColumnType::Date:
      return "DATE";
    case ColumnType::Datetime:
      return "DATETIME";
    case ColumnType::Double:
      break;
  }
  return "DOUBLE";
}

bool parse_sql(std::string_view text, SqlStatement* out, std::string* error) {
  *out = SqlStatement();
  std::vector<Token> tokens;
  if (!tokenize(text, &tokens, error)) return false;
  return Parser(std::move(tokens), out, error).parse();
}

}  // namespace zr::zredcm
