// Module images: lib<name>.so from the module folder, opened with dlopen. A module that
// exports zrextent receives the host table when it loads, as an SQLite extension receives
// its sqlite3_api_routines.
//
// The module folder is lib/belu beside the folder of the running program (bin/zr and
// lib/belu/ of an installed tree; host/zr and lib/belu/ of a build tree), so a build works
// wherever it is put.
#include <dlfcn.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "host_internal.h"

namespace zr::host {

struct Module {
  std::string path;
  void* image = nullptr;
};

namespace {

std::string default_module_dir() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "lib/belu";
  return (program.parent_path().parent_path() / "lib" / "belu").string();
}

struct Module_Registry {
  std::mutex mutex;
  std::string dir = default_module_dir();
  std::map<std::string, std::unique_ptr<Module>> loaded;  // by path; never unloaded
};
Module_Registry& modules() {
  static Module_Registry* r = new Module_Registry;
  return *r;
}

// Whether the dynamic loader's words say it could not map the image or find memory for it, as
// it says when the address space left is too small.
bool out_of_address_space(const char* why) {
  if (why == nullptr) return false;
  for (const char* words : {"failed to map segment", "cannot map", "annot allocate memory",
                            "out of memory", "cannot create shared object descriptor"}) {
    if (std::strstr(why, words) != nullptr) return true;
  }
  return false;
}

}  // namespace

namespace detail {

const std::string& module_path(const Module* module) {
  return module->path;
}

std::string address_space_limit_words() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  return "in the address space that the limit of " + std::to_string(limit.rlim_cur / 1024) +
         " KB (ulimit -v) leaves";
}

}  // namespace detail

void set_module_path(const std::string& dir) {
  auto& r = modules();
  std::lock_guard lock(r.mutex);
  r.dir = dir;
}

Module* load_module(const std::string& name, std::string* error) {
  auto& r = modules();
  std::lock_guard lock(r.mutex);
  std::string path = (r.dir.empty() ? std::string(".") : r.dir) + "/lib" + name + ".so";
  auto it = r.loaded.find(path);
  if (it != r.loaded.end()) return it->second.get();

  void* image = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (image == nullptr) {
    const char* why = dlerror();
    if (error != nullptr) {
      const std::string words = why != nullptr ? why : "unknown error";
      // Under a limit of address space the loader's own words name a segment, not the cause.
      const std::string limit =
          out_of_address_space(why) ? detail::address_space_limit_words() : std::string();
      *error = "cannot load module " + name + " from " + path + ": " +
               (limit.empty() ? words : "its image does not fit " + limit + " (" + words + ")");
    }
    return nullptr;
  }
  using Entry = ZRStatus (*)(ZRHandle*);
  if (auto entry = reinterpret_cast<Entry>(dlsym(image, "zrextent"))) {
    ZRStatus status = entry(handle());
    if (status != ZR_OK) {
      dlclose(image);
      if (error != nullptr) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
        *error = "module " + name + " (" + path + ") refused to start: zrextent returned " + code;
      }
      return nullptr;
    }
  }
  auto module = std::make_unique<Module>();
  module->path = path;
  module->image = image;
  Module* result = module.get();
  r.loaded.emplace(path, std::move(module));
  return result;
}

void* module_symbol(Module* module, const char* symbol) {
  if (module == nullptr || symbol == nullptr) return nullptr;
  return dlsym(module->image, symbol);
}

}  // namespace zr::host
