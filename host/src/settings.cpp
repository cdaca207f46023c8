// The host's name-value settings store (zr --set NAME=VALUE, zrNameValue*). Names are
// case-insensitive. Two families of names answer from outside the store when not set in it:
// "OSENV.X" reads the environment variable X, and "host.cpucount" / "host.cpucorecount" the
// machine.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>

#include "host_internal.h"

namespace zr::host {

namespace {

struct Value {
  int32_t type = 0;  // ZR_NV_INT64, ZR_NV_TEXT16, 0 none, -1 both (an integer from OSENV.)
  int64_t integer = 0;
  std::u16string text;
};

struct Store {
  std::shared_mutex mutex;
  std::map<std::u16string, Value> values;                // by folded name
  std::set<std::pair<std::u16string, int32_t>> refused;  // (folded name, type)
};
Store& store() {
  static Store* s = new Store;
  return *s;
}

std::u16string key_of(std::string_view name) {
  std::u16string wide;
  detail::append_8bit(wide, name.data(), name.size());
  return detail::fold_name(wide);
}

std::optional<int64_t> parse_int(std::string_view text) {
  std::string s(text);
  if (s.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || end == s.c_str()) return std::nullopt;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return std::nullopt;
  return static_cast<int64_t>(v);
}

// A value that is not in the store but comes from the environment or the machine.
std::optional<Value> outside_value(const std::u16string& key, std::u16string_view name) {
  static const std::u16string kOsenv = u"OSENV.";
  if (key.size() > kOsenv.size() && key.compare(0, kOsenv.size(), kOsenv) == 0) {
    // The variable's own spelling: environment names are case-sensitive.
    std::string var = utf16_to_utf8(name.substr(kOsenv.size()));
    const char* env = std::getenv(var.c_str());
    if (env == nullptr) return std::nullopt;
    Value v;
    v.type = ZR_NV_TEXT16;
    v.text = utf8_to_utf16(env);
    if (auto n = parse_int(env)) v.integer = *n, v.type = -1;  // both types
    return v;
  }
  if (key == u"HOST.CPUCOUNT" || key == u"HOST.CPUCORECOUNT") {
    unsigned n = std::thread::hardware_concurrency();
    Value v;
    v.type = ZR_NV_INT64;
    v.integer = n != 0 ? n : 1;
    return v;
  }
  return std::nullopt;
}

bool holds(const Value& v, int32_t type) {
  return v.type == type || (v.type == -1 && (type == ZR_NV_INT64 || type == ZR_NV_TEXT16));
}

}  // namespace

void set_setting_int(std::string_view name, int64_t value) {
  auto& s = store();
  std::unique_lock lock(s.mutex);
  Value& v = s.values[key_of(name)];
  v.type = ZR_NV_INT64;
  v.integer = value;
  v.text.clear();
}

void set_setting_text(std::string_view name, std::u16string_view value) {
  auto& s = store();
  std::unique_lock lock(s.mutex);
  Value& v = s.values[key_of(name)];
  v.type = ZR_NV_TEXT16;
  v.integer = 0;
  v.text = value;
}

void clear_setting(std::string_view name) {
  auto& s = store();
  std::unique_lock lock(s.mutex);
  std::u16string key = key_of(name);
  s.values.erase(key);
  for (auto it = s.refused.begin(); it != s.refused.end();) {
    it = it->first == key ? s.refused.erase(it) : std::next(it);
  }
}

void refuse_setting_type(std::string_view name, int32_t type) {
  auto& s = store();
  std::unique_lock lock(s.mutex);
  s.refused.insert({key_of(name), type});
}

namespace detail {

int32_t name_value_exists(ZRHandle*, const char16_t* name, int32_t length) {
  std::u16string_view view = name_view(name, length);
  if (view.empty()) return 0;
  std::u16string key = fold_name(view);
  auto& s = store();
  {
    std::shared_lock lock(s.mutex);
    if (s.values.count(key) != 0) return 1;
  }
  return outside_value(key, view).has_value() ? 1 : 0;
}

ZRStatus name_value_get(ZRHandle*, const char16_t* name, int32_t length, int32_t type, void* value,
                        int64_t* bytes) {
  std::u16string_view view = name_view(name, length);
  if (view.empty() || value == nullptr) return ZR_E_INVALID;
  if (type != ZR_NV_INT64 && type != ZR_NV_TEXT16) return ZR_E_INVALID;
  std::u16string key = fold_name(view);
  Value v;
  {
    auto& s = store();
    std::shared_lock lock(s.mutex);
    if (s.refused.count({key, type}) != 0) return ZR_E_NOTSET;
    auto it = s.values.find(key);
    if (it != s.values.end()) v = it->second;
  }
  if (v.type == 0) {
    auto outside = outside_value(key, view);
    if (!outside) return ZR_E_ABSENT;
    v = *outside;
  }
  if (!holds(v, type)) return ZR_E_WRONGTYPE;
  if (type == ZR_NV_INT64) {
    std::memcpy(value, &v.integer, sizeof v.integer);
    if (bytes != nullptr) *bytes = sizeof v.integer;
    return ZR_OK;
  }
  // Text: *bytes gives the buffer's size in bytes. A longer text is cut to the buffer (and
  // *bytes then tells the bytes delivered, not the whole value's); a NUL follows when there
  // is room for one.
  int64_t room = bytes != nullptr ? *bytes : 0;
  if (room < 0) room = 0;
  size_t fit = static_cast<size_t>(room) / sizeof(char16_t);
  size_t n = v.text.size() < fit ? v.text.size() : fit;
  auto* out = static_cast<char16_t*>(value);
  std::memcpy(out, v.text.data(), n * sizeof(char16_t));
  if (n < fit) out[n] = u'\0';
  if (bytes != nullptr) *bytes = static_cast<int64_t>(n * sizeof(char16_t));
  return ZR_OK;
}

// A set replaces the value whatever type it had; only a refused type is turned away.
ZRStatus name_value_set(ZRHandle*, const char16_t* name, int32_t length, int32_t, int32_t type,
                        const void* value, int64_t bytes, int32_t, int32_t) {
  std::u16string_view view = name_view(name, length);
  if (view.empty() || value == nullptr) return ZR_E_INVALID;
  if (type != ZR_NV_INT64 && type != ZR_NV_TEXT16) return ZR_E_INVALID;
  std::u16string key = fold_name(view);
  auto& s = store();
  std::unique_lock lock(s.mutex);
  if (s.refused.count({key, type}) != 0) return ZR_E_NOTSET;
  Value v;
  v.type = type;
  if (type == ZR_NV_INT64) {
    std::memcpy(&v.integer, value, sizeof v.integer);
  } else {
    if (bytes < 0) return ZR_E_INVALID;
    v.text.assign(static_cast<const char16_t*>(value),
                  static_cast<size_t>(bytes) / sizeof(char16_t));
  }
  s.values[key] = std::move(v);
  return ZR_OK;
}

}  // namespace detail
}  // namespace zr::host
