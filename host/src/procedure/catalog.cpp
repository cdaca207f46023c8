// The catalog message service: ids of a catalog group are a group base plus the message
// number; the group's catalog module is loaded by name on first use, and its message is
// formatted with the caller's arguments as the message's signature lists them.
#include <zr/zrcat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "procedure_internal.h"

namespace zr::host {

namespace {

struct Catalog_Group {
  uint32_t base;
  const char* module;  // also the name of its entry export
  Message_Catalog* catalog;
  bool tried;
};

// Numbers 0 to 2048 above a base belong to its group.
constexpr uint32_t kGroupSpan = 2048;

std::mutex& groups_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
Catalog_Group g_groups[] = {{0x88FFC800u, "belucat", nullptr, false}};

// Catalogs live until the process ends; their pools are given back then.
void destroy_catalogs() {
  std::lock_guard lock(groups_mutex());
  for (Catalog_Group& group : g_groups) {
    if (group.catalog != nullptr) group.catalog->destroy(group.catalog);
    group.catalog = nullptr;
  }
}

Message_Catalog* catalog_of(Catalog_Group& group) {
  std::lock_guard lock(groups_mutex());
  if (!group.tried) {
    group.tried = true;
    static const bool registered = std::atexit(destroy_catalogs) == 0;
    (void)registered;
    std::string why;
    Module* module = load_module(group.module, &why);
    auto entry = reinterpret_cast<ZRCatalogEntry>(module_symbol(module, group.module));
    Message_Catalog* c = entry != nullptr ? entry(nullptr, nullptr) : nullptr;
    if (c != nullptr && std::memcmp(c->tag, ZRCAT_TAG, 4) == 0) {
      group.catalog = c;
    } else if (!why.empty()) {
      std::fprintf(stderr, "zr: %s\n", why.c_str());
    }
  }
  return group.catalog;
}

// A conversion of a catalog text: flags, width and precision, then its letter.
struct Conversion {
  std::string flags;
  std::string width;
  std::string precision;  // digits, "*" or empty
  bool has_precision = false;
  char16_t letter = 0;
};

// Parses the conversion at text[i] == '%'; returns the index after it, or npos when it is not
// one this service formats.
size_t parse_conversion(std::u16string_view text, size_t i, Conversion* c) {
  ++i;
  while (i < text.size() &&
         std::u16string_view(u"-+ #0").find(text[i]) != std::u16string_view::npos) {
    c->flags.push_back(static_cast<char>(text[i++]));
  }
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
    c->width.push_back(static_cast<char>(text[i++]));
  if (i < text.size() && text[i] == u'.') {
    c->has_precision = true;
    ++i;
    if (i < text.size() && text[i] == u'*') {
      c->precision.assign(1, '*');
      ++i;
    } else {
      while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        c->precision.push_back(static_cast<char>(text[i++]));
      }
    }
  }
  if (i >= text.size()) return std::u16string_view::npos;
  c->letter = text[i];
  if (std::u16string_view(u"disvgfe").find(c->letter) == std::u16string_view::npos) {
    return std::u16string_view::npos;
  }
  return i + 1;
}

// A number through the C library, with a format built only from the parsed pieces.
template <typename T>
void append_number(std::u16string& out, const Conversion& c, const char* length, char letter,
                   T value) {
  std::string f = "%" + c.flags + c.width;
  if (c.has_precision && c.precision != "*") f += "." + (c.precision.empty() ? "0" : c.precision);
  f += length;
  f.push_back(letter);
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, f.c_str(), value);
  out += zr::host::utf8_to_utf16(buffer);
}

void append_text(std::u16string& out, const Conversion& c, const char16_t* text, int64_t limit) {
  if (text == nullptr) text = u"(null)";
  size_t n = 0;
  while ((limit < 0 || static_cast<int64_t>(n) < limit) && text[n] != u'\0') ++n;
  size_t width = c.width.empty() ? 0 : static_cast<size_t>(std::stoul(c.width));
  const bool left = c.flags.find('-') != std::string::npos;
  if (!left && width > n) out.append(width - n, u' ');
  out.append(text, n);
  if (left && width > n) out.append(width - n, u' ');
}

// Formats text with args as signature describes them. A conversion whose signature letter
// does not fit it, or that has no letter left, is copied as it stands and takes no argument,
// so a faulty catalog entry can never read an argument as the wrong type.
void format_signed(std::u16string& out, std::u16string_view text, const char* signature,
                   va_list& args) {
  size_t next = 0;
  const size_t letters = signature != nullptr ? std::strlen(signature) : 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != u'%') {
      out.push_back(text[i++]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == u'%') {
      out.push_back(u'%');
      i += 2;
      continue;
    }
    Conversion c;
    const size_t end = parse_conversion(text, i, &c);
    if (end == std::u16string_view::npos) {
      out.push_back(text[i++]);
      continue;
    }
    const char* rest = signature != nullptr && next < letters ? signature + next : "";
    bool done = false;
    if (c.precision == "*") {
      if ((c.letter == u's' || c.letter == u'v') && std::strncmp(rest, "fs*", 3) == 0) {
        const int64_t length = va_arg(args, int64_t);
        const char16_t* value = va_arg(args, const char16_t*);
        append_text(out, c, value, length < 0 ? 0 : length);
        next += 3;
        done = true;
      }
    } else if ((c.letter == u'd' || c.letter == u'i') && rest[0] == 'i') {
      append_number(out, c, "ll", 'd', static_cast<long long>(va_arg(args, int64_t)));
      next += 1;
      done = true;
    } else if ((c.letter == u's' || c.letter == u'v') && rest[0] == 's') {
      const char16_t* value = va_arg(args, const char16_t*);
      append_text(out, c, value, c.has_precision ? std::stoll("0" + c.precision) : -1);
      next += 1;
      done = true;
    } else if ((c.letter == u'g' || c.letter == u'f' || c.letter == u'e') && rest[0] == 'd') {
      append_number(out, c, "", static_cast<char>(c.letter), va_arg(args, double));
      next += 1;
      done = true;
    }
    if (!done) out.append(text.substr(i, end - i));
    i = end;
  }
}

}  // namespace

ZRStatus catalog_format(uint32_t id, std::u16string& out, va_list incoming) {
  for (Catalog_Group& group : g_groups) {
    if (id < group.base || id - group.base > kGroupSpan) continue;
    Message_Catalog* catalog = catalog_of(group);
    if (catalog == nullptr) return ZR_E_NOTFOUND;
    const char16_t* text = nullptr;
    const char* signature = nullptr;
    ZRStatus status =
        catalog->get_message(catalog, static_cast<int32_t>(id - group.base), &text, &signature);
    if (status != ZR_OK || text == nullptr) return status != ZR_OK ? status : ZR_E_NOTFOUND;
    va_list args;
    va_copy(args, incoming);
    format_signed(out, text, signature, args);
    va_end(args);
    return ZR_OK;
  }
  return ZR_E_NOTFOUND;
}

ZRStatus catalog_format_v(uint32_t id, std::u16string* out, ...) {
  va_list args;
  va_start(args, out);
  ZRStatus status = catalog_format(id, *out, args);
  va_end(args);
  return status;
}

}  // namespace zr::host
