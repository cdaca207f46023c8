// The native connection text: "(DRIVER=BASE;LOCKTABLE=SHARE|SHRREAD;CATALOG=y;
// schema=(name=N;primarypath='FOLDER'))", read strictly: each key once, no other keys, the folder
// in single quotes ...
#include "connect_text.h"

#include <cctype>
#include <map>

#include "text_util.h"

namespace zr::zredcm {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// key=value;key=value... where a value is plain, '(group)' or 'quoted' ('' is a quote).
bool parse_items(std::string_view text, std::map<std::string, std::string>* items,
                 std::string* reason) {
  size_t i = 0;
  // Each round consumes one key, its value and an optional ';'. Empty text yields no items and
  // succeeds, and a single ';' at the very end is accepted.
  while (i < text.size()) {
    size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) {
      *reason = "an item has no '='";
      return false;
    }
    // Lowering the key makes DRIVER and driver the same item for the duplicate test; values keep
    // their case, which matters for the folder.
    std::string key = lower(trim(text.substr(i, eq - i)));
    i = eq + 1;
    while (i < text.size() && text[i] == ' ') ++i;
    std::string value;
    if (i < text.size() && text[i] == '(') {
      int depth = 0;
      size_t start = i;
      bool quoted = false;
      for (; i < text.size(); ++i) {
        // Parentheses inside quotes do not count toward the depth. A doubled quote flips the flag
        // twice and so leaves it as it was.
        if (text[i] == '\'') quoted = !quoted;
        if (quoted) continue;
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) break;
      }
      if (i >= text.size()) {
        *reason = "a group is not closed";
        return false;
      }
      // The outer parentheses stay in the value, because group_inner later uses them to recognise
      // a group.
      value = std::string(text.substr(start, i + 1 - start));
      ++i;
    } else if (i < text.size() && text[i] == '\'') {
      if (!read_quoted(text, &i, &value)) {
        *reason = "a quoted value is not closed";
        return false;
      }
      // A plain value cannot begin with a quote, as this branch would have taken it, so the mark
      // is unambiguous. It also makes DRIVER='BASE' fail the comparison with base.
      value = "'" + value;  // marks a quoted value
    } else {
      // A plain value runs to the next ';', so it may itself contain '=' or inner spaces.
      size_t end = text.find(';', i);
      if (end == std::string_view::npos) end = text.size();
      value = std::string(trim(text.substr(i, end - i)));
      i = end;
    }
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size()) {
      if (text[i] != ';') {
        *reason = "unexpected text after the value of '" + key + "'";
        return false;
      }
      ++i;
    }
    // emplace leaves the first value in place when the key exists and reports false, which is how
    // a repeated key is found.
    if (key.empty() || !items->emplace(key, value).second) {
      *reason = key.empty() ? "an item has no name" : "'" + key + "' is given twice";
      return false;
    }
  }
  return true;
}

bool group_inner(std::string_view value, std::string_view* inner) {
  value = trim(value);
  if (value.size() < 2 || value.front() != '(' || value.back() != ')') return false;
  *inner = value.substr(1, value.size() - 2);
  return true;
}

}  // namespace

ConnectTextResult parse_connect_text(std::string_view text, NativeConnection* out,
                                     std::string* reason) {
  std::string_view inner;
  if (!group_inner(text, &inner)) {
    *reason = "the connection text must be one group in parentheses";
    return ConnectTextResult::Invalid;
  }
  std::map<std::string, std::string> items;
  if (!parse_items(inner, &items, reason)) return ConnectTextResult::Invalid;
  auto driver = items.find("driver");
  if (driver == items.end()) {
    *reason = "the connection text names no DRIVER";
    return ConnectTextResult::Invalid;
  }
  const std::string kind = lower(driver->second);
  // Tested before the key check, so a database text with keys of its own is reported as Database
  // and not as Invalid. It must still parse as a list of items.
  if (kind == "odbc" || kind == "sql") {
    *reason =
        "database connections (DRIVER=" + kind +
        ") are not supported: only folders of native table files (DRIVER=BASE) can be connected";
    return ConnectTextResult::Database;
  }
  if (kind != "base") {
    *reason = "DRIVER must be BASE";
    return ConnectTextResult::Invalid;
  }
  // The map is sorted, so with several unknown keys the message names the alphabetically first
  // one.
  for (const auto& [key, value] : items) {
    if (key != "driver" && key != "locktable" && key != "catalog" && key != "schema") {
      *reason = "'" + key + "' is not a key of a native connection text";
      return ConnectTextResult::Invalid;
    }
  }
  auto lock = items.find("locktable");
  // A missing LOCKTABLE becomes an empty mode, which the next test refuses: there is no default.
  const std::string mode = lock == items.end() ? std::string() : lower(lock->second);
  if (mode != "share" && mode != "shrread") {
    *reason = "LOCKTABLE must be SHARE or SHRREAD";
    return ConnectTextResult::Invalid;
  }
  auto schema = items.find("schema");
  // This view points into the string held by items, so items must stay alive and unchanged until
  // the schema group is parsed.
  std::string_view schema_inner;
  if (schema == items.end() || !group_inner(schema->second, &schema_inner)) {
    *reason = "the connection text needs schema=(name=...;primarypath='...')";
    return ConnectTextResult::Invalid;
  }
  std::map<std::string, std::string> schema_items;
  if (!parse_items(schema_inner, &schema_items, reason)) return ConnectTextResult::Invalid;
  for (const auto& [key, value] : schema_items) {
    if (key != "name" && key != "primarypath") {
      *reason = "'" + key + "' is not a key of a schema group";
      return ConnectTextResult::Invalid;
    }
  }
  auto path = schema_items.find("primarypath");
  // The leading quote is the mark set by parse_items; a size of 1 means the quotes held nothing.
  if (path == schema_items.end() || path->second.empty() || path->second[0] != '\'' ||
      path->second.size() == 1) {
    *reason = "primarypath must be a folder in single quotes";
    return ConnectTextResult::Invalid;
  }
  // Drops the mark. The folder is stored before the control character test, so out may be changed
  // even when the result is Invalid; callers must go by the result.
  out->folder = path->second.substr(1);
  for (char c : out->folder) {
    if (static_cast<unsigned char>(c) < 0x20) {
      *reason = "primarypath holds a control character";
      return ConnectTextResult::Invalid;
    }
  }
  // SHARE opens the folder for writing as well, SHRREAD for reading only.
  out->writable = mode == "share";
  return ConnectTextResult::Native;
}

}  // namespace zr::zredcm
