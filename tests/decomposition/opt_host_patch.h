// A copy of the host table bound to the engine for one test, whose extension loader and lock
// service record every call and can be told to fail.
#ifndef BELU_TESTS_DECOMPOSITION_OPT_HOST_PATCH_H
#define BELU_TESTS_DECOMPOSITION_OPT_HOST_PATCH_H

#include <zr/host.h>
#include <zr/zr.h>

#include <string>
#include <vector>

#include "base/host_glue.h"

namespace belu_test {

// Binds a copy of the host's function table to the engine for as long as the object lives, with
// four entries replaced. The replacements are static, as the table holds plain function pointers,
// and reach the object through the one pointer in active(), so no two patches may be alive
// together. Each notes its call first, then either returns null where a failure was asked for or
// forwards to the real table with the real handle.
class Opt_Host_Patch {
 public:
  struct Lock_Call {
    std::string name;
    bool zero_attributes;
  };

  bool fail_extension = false;
  std::string fail_lock;            // name of the lock whose creation fails
  std::vector<std::string> loaded;  // names (and length) asked for
  std::vector<int32_t> loaded_lengths;
  int extension_releases = 0;
  std::vector<Lock_Call> locks_created;
  int locks_destroyed = 0;

  Opt_Host_Patch() {
    real_ = zr::host::handle();
    table_ = *real_;
    table_.zrLoadExtension = load;
    table_.zrExtensionRelease = release;
    table_.zrLockCreate = lock_create;
    table_.zrLockDestroy = lock_destroy;
    // Set before the table is bound, because the replaced entries use this pointer without
    // checking it.
    active() = this;
    base_bind_host(&table_);
  }
  ~Opt_Host_Patch() {
    // The real table goes back first, so the engine no longer reaches the replaced entries once
    // the pointer is null.
    base_bind_host(real_);
    active() = nullptr;
  }
  // Forgets the recorded calls and the failures asked for.
  void clear() {
    fail_extension = false;
    fail_lock.clear();
    loaded.clear();
    loaded_lengths.clear();
    extension_releases = 0;
    locks_created.clear();
    locks_destroyed = 0;
  }
  Opt_Host_Patch(const Opt_Host_Patch&) = delete;
  Opt_Host_Patch& operator=(const Opt_Host_Patch&) = delete;

 private:
  static Opt_Host_Patch*& active() {
    static Opt_Host_Patch* patch = nullptr;
    return patch;
  }
  static ZRExtension* load(ZRHandle*, const char16_t* name, int32_t length, int32_t reserved) {
    Opt_Host_Patch* self = active();
    self->loaded.push_back(zr::host::utf16_to_utf8(std::u16string_view(name, length)));
    self->loaded_lengths.push_back(length);
    if (self->fail_extension) return nullptr;
    return self->real_->zrLoadExtension(self->real_, name, length, reserved);
  }
  static ZRStatus release(ZRExtension* extension) {
    Opt_Host_Patch* self = active();
    self->extension_releases += 1;
    return self->real_->zrExtensionRelease(extension);
  }
  static ZRLock* lock_create(ZRHandle*, const void* attributes, int32_t reserved,
                             const char* name) {
    Opt_Host_Patch* self = active();
    // True when attributes are given and their first 24 bytes are all zero; the loop stops at the
    // first other byte, and null attributes count as not zeroed.
    bool zero = attributes != nullptr;
    for (int i = 0; zero && i < 24; ++i)
      zero = static_cast<const unsigned char*>(attributes)[i] == 0;
    const std::string text = name != nullptr ? name : "";
    // Recorded before the failure check, so a refused creation is in the list too.
    self->locks_created.push_back({text, zero});
    if (text == self->fail_lock) return nullptr;
    return self->real_->zrLockCreate(self->real_, attributes, reserved, name);
  }
  static ZRStatus lock_destroy(ZRLock* lock) {
    Opt_Host_Patch* self = active();
    self->locks_destroyed += 1;
    return self->real_->zrLockDestroy(lock);
  }

  ZRHandle* real_;
  ZRHandle table_;
};

}  // namespace belu_test

#endif
