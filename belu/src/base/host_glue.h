// The exports through which the host binds the module, and small wrappers over host
// services that the rest of the engine uses.
#ifndef BELU_BASE_HOST_GLUE_H
#define BELU_BASE_HOST_GLUE_H

#include <zr/zr.h>

#include <cstddef>
#include <cstdint>

struct Timer_Stamp {
  uint32_t low;
  uint32_t high;
};

extern "C" {

ZR_EXPORT ZRStatus zrextent(ZRHandle* handle);
ZR_EXPORT ZRStatus zrextver(ZRHandle* handle, int64_t* major, int64_t* minor);
ZR_EXPORT void zrvercn1(void** record);

size_t string_length(const char* text);
size_t wide_string_length(const char16_t* text);
ZRStatus get_system_info(ZRSystemInfo* buffer);
int get_thread_status(void);
void set_thread_status(int status);
ZRStatus get_time_of_day(int* hour, int* minute, double* second);
void timer_read(Timer_Stamp* stamp);
double timer_elapsed_seconds(const Timer_Stamp* start, const Timer_Stamp* end);
ZRStatus base_term_io(void);

// Binds a host table without the export (tests and modules that embed the base).
void base_bind_host(ZRHandle* handle);
}

#endif
