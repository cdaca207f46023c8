// operator new and delete of zr in the test build: each allocation is counted as one of the
// run's, and the one a test names fails as memory that runs out does. As the C++ runtime's own
// operator new does, a block that is not given asks the new_handler and tries again, so that
// the LP solver's handler (which gives back the reserve of a solver call) is proved by the
// hook; without a handler, or when it throws, the plain forms throw std::bad_alloc and the
// nothrow forms return NULL. The LP solver and every C++ container of the host and the engine
// allocate through these.
#include <zr/host.h>

#include <cstdlib>
#include <new>

namespace {

void* counted(std::size_t bytes, std::size_t alignment, bool nothrow) {
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  for (;;) {
    if (void* block = zr::host::counted_malloc(bytes, alignment)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
    if (!nothrow) {
      handler();
      continue;
    }
    try {
      handler();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
}

constexpr std::size_t kPlain = 0;

}  // namespace

void* operator new(std::size_t bytes) {
  return counted(bytes, kPlain, false);
}
void* operator new[](std::size_t bytes) {
  return counted(bytes, kPlain, false);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return counted(bytes, kPlain, true);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return counted(bytes, kPlain, true);
}
void* operator new(std::size_t bytes, std::align_val_t alignment) {
  return counted(bytes, static_cast<std::size_t>(alignment), false);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
  return counted(bytes, static_cast<std::size_t>(alignment), false);
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return counted(bytes, static_cast<std::size_t>(alignment), true);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return counted(bytes, static_cast<std::size_t>(alignment), true);
}

void operator delete(void* block) noexcept {
  zr::host::counted_free(block);
}
void operator delete[](void* block) noexcept {
  zr::host::counted_free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  zr::host::counted_free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  zr::host::counted_free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  zr::host::counted_free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  zr::host::counted_free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  zr::host::counted_free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  zr::host::counted_free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  zr::host::counted_free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  zr::host::counted_free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  zr::host::counted_free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  zr::host::counted_free(block);
}
