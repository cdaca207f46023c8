// Small text helpers shared by the table services' parsers.
#ifndef ZR_ZREDCM_TEXT_UTIL_H
#define ZR_ZREDCM_TEXT_UTIL_H

#include <iosfwd>
#include <string>
#include <string_view>

namespace zr::zredcm {

// ASCII lower case; names and keywords of the table services are ASCII.
std::string lower(std::string_view s);

// Reads a quoted text that starts at text[*i] == '\'', where '' stands for one quote. On
// success *i is just past the closing quote; false when the quote is never closed.
bool read_quoted(std::string_view text, size_t* i, std::string* value);

// A value as messages quote it: in quotes, control characters as '?', and a long one cut to
// its first characters with its length in bytes, so one bad value cannot flood a message. The
// cut never splits a UTF-8 character; a byte that is not UTF-8 counts as one.
std::string shown_value(std::string_view value);

// A text with the bytes that are not UTF-8 written as \xHH (a terminal would show each as the
// same replacement mark, whatever it was); valid UTF-8 passes unchanged, so a text already
// escaped is left as it is. For the messages of zr import and zr export, whose files may be
// in any encoding.
std::string escape_non_utf8(std::string_view text);
// The same written to out as it goes, allocating nothing: for what is said when memory ran out.
void write_escaped_non_utf8(std::ostream& out, std::string_view text);

}  // namespace zr::zredcm

#endif
