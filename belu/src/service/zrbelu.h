// The engine extension's entry: the header through which the front end drives the engine.
#ifndef BELU_SERVICE_ZRBELU_H
#define BELU_SERVICE_ZRBELU_H

#include <zr/zr.h>

#include <cstddef>
#include <cstdint>

#include "service/runtime/interface_header.h"

extern "C" {

ZR_EXPORT Interface_Header* zrbelu(ZRHandle* handle);
int zrbelu_get_interface_version(void* unused, int64_t* major, int64_t* minor, int64_t* revision);
int zrbelu_get_version(void* unused, int64_t* major, int64_t* minor, int64_t* revision);
int zrbelu_destroy(Interface_Header* header);
// 0 success, 1 the file extension could not be loaded, 2 no thread-local key.
int zrbelu_initialize(void);
}

#endif
