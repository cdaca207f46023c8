// The registry of extensions built into the host, found by name like Lua's luaL_Reg tables.
// An extension starts (open) on its first load and stops (close) when its last load is
// released. Entries register from static initialisers of host/ext/*, so the registry is a
// function-local static that exists before the first of them runs.
#include <list>

#include "host_internal.h"

struct ZRExtensionS {
  zr::host::ExtensionEntry entry;
  std::u16string key;  // folded name
  int loads = 0;
  const void* table = nullptr;  // what open() gave
};

namespace zr::host {

namespace {

struct Extension_Registry {
  // Recursive: an extension's open() may load another extension.
  std::recursive_mutex mutex;
  std::list<ZRExtensionS> entries;  // stable addresses: the objects are the handles
};
Extension_Registry& extensions() {
  static Extension_Registry* r = new Extension_Registry;
  return *r;
}

}  // namespace

void register_extension(const ExtensionEntry& entry) {
  if (entry.name == nullptr) return;
  std::u16string wide;
  detail::append_8bit(wide, entry.name, std::char_traits<char>::length(entry.name));
  std::u16string key = detail::fold_name(wide);
  auto& r = extensions();
  std::lock_guard lock(r.mutex);
  for (auto& e : r.entries) {
    if (e.key == key) {
      // Registering again replaces the functions; a running extension keeps its table.
      e.entry = entry;
      return;
    }
  }
  r.entries.push_back(ZRExtensionS{entry, key, 0, nullptr});
}

namespace detail {

ZRExtension* load_extension(ZRHandle*, const char16_t* name, int32_t length, int32_t) {
  std::u16string_view view = name_view(name, length);
  if (view.empty()) return nullptr;
  std::u16string key = fold_name(view);
  auto& r = extensions();
  std::lock_guard lock(r.mutex);
  for (auto& e : r.entries) {
    if (e.key != key) continue;
    if (e.loads == 0) {
      const void* table = e.entry.open != nullptr ? e.entry.open() : nullptr;
      if (table == nullptr) return nullptr;
      e.table = table;
    }
    ++e.loads;
    return &e;
  }
  return nullptr;
}

ZRStatus extension_release(ZRExtension* extension) {
  if (extension == nullptr) return ZR_E_INVALID;
  auto& r = extensions();
  std::lock_guard lock(r.mutex);
  if (extension->loads <= 0) return ZR_E_INVALID;
  if (--extension->loads == 0) {
    if (extension->entry.close != nullptr) extension->entry.close();
    extension->table = nullptr;
  }
  return ZR_OK;
}

const void* registered_interface(const void* object) {
  if (object == nullptr) return nullptr;
  auto& r = extensions();
  std::lock_guard lock(r.mutex);
  for (auto& e : r.entries) {
    if (&e == object) return e.table;
  }
  return nullptr;
}

ZRExtension* extension_of_interface(const void* table) {
  if (table == nullptr) return nullptr;
  auto& r = extensions();
  std::lock_guard lock(r.mutex);
  for (auto& e : r.entries) {
    if (e.table == table) return &e;
  }
  return nullptr;
}

const void* extension_interface(ZRExtension* extension) {
  if (extension == nullptr) return nullptr;
  auto& r = extensions();
  std::lock_guard lock(r.mutex);
  return extension->table;
}

}  // namespace detail
}  // namespace zr::host
