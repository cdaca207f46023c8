// The engine extension's entry: the header through which the front end drives the engine.
#ifndef BELU_SERVICE_ZRBELU_H
#define BELU_SERVICE_ZRBELU_H

#include <zr/zr.h>

#include <cstddef>
#include <cstdint>

struct Belu_Main_Instance;

// Read by the host and the front end at fixed byte offsets; the engine writes only the
// named fields.
struct Interface_Header {
  uint8_t reserved0[16];
  void* release;  // filled by the host loader
  int (*get_interface_version)(void* unused, int64_t* major, int64_t* minor, int64_t* revision);
  int (*get_version)(void* unused, int64_t* major, int64_t* minor, int64_t* revision);
  void* reserved1;
  int (*destroy)(Interface_Header* header);
  uint8_t reserved2[16];
  char tag[8];  // "ZRUX" and its NUL; the last three bytes are not written
  uint8_t reserved3[24];
  ZRPool* pool;
  Belu_Main_Instance* (*create_instance)(ZRJournal* journal);
  int (*initialize)(void);
};

static_assert(sizeof(Interface_Header) == 128, "the header is 128 bytes");
static_assert(offsetof(Interface_Header, release) == 16 &&
                  offsetof(Interface_Header, get_interface_version) == 24 &&
                  offsetof(Interface_Header, get_version) == 32 &&
                  offsetof(Interface_Header, destroy) == 48 &&
                  offsetof(Interface_Header, tag) == 72 && offsetof(Interface_Header, pool) == 104 &&
                  offsetof(Interface_Header, create_instance) == 112 &&
                  offsetof(Interface_Header, initialize) == 120,
              "header fields keep their byte offsets");

extern "C" {

ZR_EXPORT Interface_Header* zrbelu(ZRHandle* handle);
int zrbelu_get_interface_version(void* unused, int64_t* major, int64_t* minor,
                                 int64_t* revision);
int zrbelu_get_version(void* unused, int64_t* major, int64_t* minor, int64_t* revision);
int zrbelu_destroy(Interface_Header* header);
// 0 success, 1 the file extension could not be loaded, 2 no thread-local key.
int zrbelu_initialize(void);
}

#endif
