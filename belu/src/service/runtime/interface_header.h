// What a front end sees of an extension of this system: the 128-byte header that the entry
// export returns (read at fixed byte offsets by the host and the front end) and the engine
// instance it makes. One declaration for the engine and the front ends.
#ifndef BELU_SERVICE_RUNTIME_INTERFACE_HEADER_H
#define BELU_SERVICE_RUNTIME_INTERFACE_HEADER_H

#include <zr/zr.h>

#include <cstddef>
#include <cstdint>

struct Command;
struct Belu_Main_Instance;

struct Interface_Header {
  uint8_t reserved0[16];
  int32_t (*release)(Interface_Header* header);  // filled by the host's loader
  int (*get_interface_version)(void* unused, int64_t* major, int64_t* minor, int64_t* revision);
  int (*get_version)(void* unused, int64_t* major, int64_t* minor, int64_t* revision);
  void* reserved1;
  int (*destroy)(Interface_Header* header);
  uint8_t reserved2[16];
  char tag[8];  // the tag and its NUL; the bytes after it are not written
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
                  offsetof(Interface_Header, tag) == 72 &&
                  offsetof(Interface_Header, pool) == 104 &&
                  offsetof(Interface_Header, create_instance) == 112 &&
                  offsetof(Interface_Header, initialize) == 120,
              "header fields keep their byte offsets");

struct Belu_Main_Instance {
  ZRPool* pool;  // holds the instance, the main context and all run-long data
  ZRJournal* journal;
  void (*destroy)(Belu_Main_Instance* instance);
  int (*run)(Belu_Main_Instance* instance, Command* cmd, void* reserved);
};

#endif
