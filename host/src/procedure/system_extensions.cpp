// The extensions of this system (the engine and the test engine) are modules loaded by name
// like the host's own: the loader calls the module's entry export, which returns the
// extension's interface header, and fills the header's release slot. Releasing the last load
// destroys the header (and the pool that holds it).
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "host_internal.h"
#include "procedure_internal.h"

// The headers the entries return, by the names the modules give them: an entry is called
// through a pointer of its own type (a call through another function type is undefined).
struct Interface_Header;
struct Tst_Interface_Header;

namespace zr::host::procedure {

namespace {

// Where the loader and the extension meet in the header (its first 56 bytes).
struct Header_Slots {
  uint8_t reserved0[16];
  int32_t (*release)(void* header);
  void* versions[2];
  void* reserved1;
  int32_t (*destroy)(void* header);
};
static_assert(offsetof(Header_Slots, release) == 16 && offsetof(Header_Slots, destroy) == 48);

struct Loaded {
  const char* name;
  bool entry_takes_journal;  // the test engine's entry also takes a journal
  void* header;
};

Loaded g_loaded[] = {{"zrbelu", false, nullptr}, {"zrtstbelu", true, nullptr}};

std::mutex& loaded_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// The header's release: gives back one load of the extension it belongs to.
int32_t release_header(void* header) {
  const Loaded* found = nullptr;
  {
    std::lock_guard lock(loaded_mutex());
    for (const Loaded& l : g_loaded) {
      if (l.header == header && header != nullptr) found = &l;
    }
  }
  if (found == nullptr) return ZR_E_INVALID;
  // The registry knows loads by extension handle, found by the header without a load of its
  // own: the release that ends a statement's run must not need memory.
  ZRExtension* extension = zr::host::detail::extension_of_interface(header);
  if (extension == nullptr) return ZR_E_INVALID;
  return zr::host::handle()->zrExtensionRelease(extension);
}

const void* open_extension(Loaded& l) {
  std::string why;
  Module* module = load_module(l.name, &why);
  if (module == nullptr) {
    std::fprintf(stderr, "zr: %s\n", why.c_str());
    return nullptr;
  }
  void* symbol = module_symbol(module, l.name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "zr: module %s has no entry export %s\n", l.name, l.name);
    return nullptr;
  }
  void* header =
      l.entry_takes_journal
          ? static_cast<void*>(reinterpret_cast<Tst_Interface_Header* (*)(ZRHandle*, ZRJournal*)>(
                symbol)(handle(), nullptr))
          : static_cast<void*>(
                reinterpret_cast<Interface_Header* (*)(ZRHandle*)>(symbol)(handle()));
  if (header == nullptr) {
    // The entry makes the header in a pool of its own: without it, it found no memory.
    const std::string limit = detail::address_space_limit_words();
    std::fprintf(stderr,
                 "zr: cannot load module %s from %s: its entry %s found no memory for the "
                 "extension's interface%s%s\n",
                 l.name, detail::module_path(module).c_str(), l.name, limit.empty() ? "" : " ",
                 limit.c_str());
    return nullptr;
  }
  // The module calls its release through its own header's type.
  static_cast<Header_Slots*>(header)->release =
      l.entry_takes_journal ? reinterpret_cast<int32_t (*)(void*)>(
                                  +[](Tst_Interface_Header* h) { return release_header(h); })
                            : reinterpret_cast<int32_t (*)(void*)>(
                                  +[](Interface_Header* h) { return release_header(h); });
  std::lock_guard lock(loaded_mutex());
  l.header = header;
  return header;
}

void close_extension(Loaded& l) {
  void* header = nullptr;
  {
    std::lock_guard lock(loaded_mutex());
    header = l.header;
    l.header = nullptr;
  }
  if (header == nullptr) return;
  const auto destroy = static_cast<Header_Slots*>(header)->destroy;
  if (l.entry_takes_journal) {
    reinterpret_cast<int (*)(Tst_Interface_Header*)>(destroy)(
        static_cast<Tst_Interface_Header*>(header));
  } else {
    reinterpret_cast<int (*)(Interface_Header*)>(destroy)(static_cast<Interface_Header*>(header));
  }
}

struct Registration {
  Registration() {
    register_extension({"zrbelu", [] { return open_extension(g_loaded[0]); },
                        [] { close_extension(g_loaded[0]); }});
    register_extension({"zrtstbelu", [] { return open_extension(g_loaded[1]); },
                        [] { close_extension(g_loaded[1]); }});
  }
} g_registration;

}  // namespace

}  // namespace zr::host::procedure
