// Foundation services that only the test extension needs: a named pool for a job, the
// machine's CPU count from the host settings and the calling thread's allocation counter.
// (The debug-list test, base_debug_flag_in_list, lives with the other debug flags.)
#ifndef BELU_TESTEXT_BASE_ADDITIONS_H
#define BELU_TESTEXT_BASE_ADDITIONS_H

#include <zr/zr.h>

#include <cstdint>

extern "C" {

// A pool named name (the host thread's name for NULL), or NULL after a line on standard
// output. The leading arguments and the trace flag are not used.
ZRPool* base_create_pool(void* unused1, void* unused2, const char* name, int trace);

// "host.cpucorecount", else "host.cpucount", else 1; at least 1.
int base_get_cpu_count(void);

// Logs the calling thread's traced allocation bytes under level ("mem" for NULL) and returns
// them.
int base_print_pool_size(const char* level);
}

#endif
