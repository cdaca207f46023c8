// Points where the test build injects failures, pauses and signals; nothing in a product build.
#include "service/io/test_points.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/exception.h"
#include "base/log.h"
#include "base/memory.h"

extern "C" {

#ifdef BELU_FAULT_INJECTION
// Test builds only: BELU_FAIL_AT_WRITE=N fails the N-th write point of the process (counted
// across threads), so a test can end a run at each of them in turn.
void result_set_write_point(void) {
  static const long fail_at = [] {
    const char* text = std::getenv("BELU_FAIL_AT_WRITE");
    return text != nullptr ? std::atol(text) : 0L;
  }();
  static std::atomic<long> reached{0};
  if (fail_at > 0 && reached.fetch_add(1) + 1 == fail_at) {
    base_log("ERROR", "failure injected at write point %ld\n", fail_at);
  }
}

void result_set_pause_point(const char* point) {
  const char* file = std::getenv("BELU_PAUSE_FILE");
  if (file == nullptr || *file == '\0') return;
  const char* at = std::getenv("BELU_PAUSE_AT");
  if (std::strcmp(at != nullptr && *at != '\0' ? at : "chunk", point) != 0) return;
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::close(fd);
  // A test that never answers ends the wait after two minutes.
  for (int i = 0; i < 12000 && ::access(file, F_OK) == 0; ++i) ::usleep(10000);
}

void result_set_chunk_point(int32_t chunk) {
  const char* text = std::getenv("BELU_FAIL_CHUNK");
  if (text != nullptr && std::atol(text) == chunk) {
    base_assert(0, "chunk != BELU_FAIL_CHUNK", __FILE__, __LINE__, "chunk failure injected");
  }
  // A block larger than any machine gives: memory runs out in the chunk's own work.
  text = std::getenv("BELU_FAIL_CHUNK_MEMORY");
  if (text != nullptr && std::atol(text) == chunk) {
    (void)base_malloc(uint64_t{1} << 62, __FILE__, __LINE__, "a block no machine gives");
  }
}

void result_set_signal_point(void) {
  const char* name = std::getenv("BELU_SIGNAL_IN_PUBLISH");
  if (name == nullptr) return;
  const int signal = std::strcmp(name, "INT") == 0    ? SIGINT
                     : std::strcmp(name, "TERM") == 0 ? SIGTERM
                                                      : 0;
  if (signal != 0) ::raise(signal);
}

// With BELU_COUNT_ALLOCATIONS set, the allocation the run makes next; 0 otherwise.
static unsigned long long next_allocation() {
  static const bool counting = [] {
    const char* text = std::getenv("BELU_COUNT_ALLOCATIONS");
    return text != nullptr && *text != '\0' && std::strcmp(text, "0") != 0;
  }();
  if (!counting) return 0;
  // The host that counts is the program's, found by name: a module links nothing of it.
  using Counted = uint64_t (*)(void);
  static const auto counted = reinterpret_cast<Counted>(dlsym(RTLD_DEFAULT, "zr_allocations_counted"));
  if (counted == nullptr) return 0;
  return static_cast<unsigned long long>(counted()) + 1;
}

void result_set_phase_point(const char* phase) {
  if (const unsigned long long next = next_allocation()) {
    std::fprintf(stderr, "zr: phase '%s' from allocation %llu\n", phase, next);
  }
}

void result_set_publication_point(const char* path, bool begins) {
  if (const unsigned long long next = next_allocation()) {
    std::fprintf(stderr, "zr: publication of '%s' %s allocation %llu\n", path,
                 begins ? "from" : "ended before", next);
  }
}
#else
void result_set_write_point(void) {}
void result_set_phase_point(const char*) {}
void result_set_publication_point(const char*, bool) {}
void result_set_pause_point(const char*) {}
void result_set_chunk_point(int32_t) {}
void result_set_signal_point(void) {}
#endif

}  // extern "C"
