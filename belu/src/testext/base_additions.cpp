// Foundation services that only the test extension needs: a named pool for a job, the machine's CPU
// count from the host settings and the calling thread's allocation counter.
#include "testext/base_additions.h"

#include <climits>
#include <iterator>

#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"

namespace {

// The setting as an 8-byte integer (the host writes all eight bytes), or false when it is
// absent or unreadable.
template <size_t N>
bool read_count(ZRHandle* h, const char16_t (&name)[N], int64_t* value) {
  const int32_t length = static_cast<int32_t>(N - 1);
  if (h->zrNameValueExists(h, name, length) == 0) return false;
  int64_t bytes = sizeof(*value);
  return h->zrNameValueGet(h, name, length, ZR_NV_INT64, value, &bytes) == ZR_OK;
}

}  // namespace

extern "C" {

ZRPool* base_create_pool(void* unused1, void* unused2, const char* name, int /*trace*/) {
  return base_create_memory_pool(unused1, unused2, name);
}

int base_get_cpu_count(void) {
  ZRHandle* h = zrGetHandle();
  int64_t count = 1;
  if (!read_count(h, u"host.cpucorecount", &count) && !read_count(h, u"host.cpucount", &count)) {
    count = 1;
  }
  // A count the machine cannot have still leaves one CPU to work with.
  if (count < 1) return 1;
  if (count > INT_MAX) return INT_MAX;
  return static_cast<int>(count);
}

int base_print_pool_size(const char* level) {
  Base_Thread_Local* ctx = base_get_thread_local();
  if (ctx == nullptr) return 0;
  const uint64_t bytes = ctx->alloc_bytes;
  base_log(level != nullptr ? level : "mem", "MEMory pool '%s': size=%.3f MB\n", ctx->name,
           static_cast<double>(bytes) / 1048576.0);
  return static_cast<int>(bytes);
}

}  // extern "C"
