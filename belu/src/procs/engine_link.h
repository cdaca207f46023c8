// How a front end drives an extension of this system: the interface header that the
// extension's entry export returns (read at fixed offsets) and the engine instance it makes.
#ifndef BELU_PROCS_ENGINE_LINK_H
#define BELU_PROCS_ENGINE_LINK_H

#include <zr/zr.h>

#include <cstddef>
#include <cstdint>

struct Command;
struct Belu_Main_Instance;

struct Interface_Header {
  uint8_t reserved0[16];
  int32_t (*release)(Interface_Header* header);  // filled by the host's loader
  int32_t (*get_interface_version)(void* unused, int64_t* major, int64_t* minor,
                                   int64_t* revision);
  int32_t (*get_version)(void* unused, int64_t* major, int64_t* minor, int64_t* revision);
  void* reserved1;
  int32_t (*destroy)(Interface_Header* header);
  uint8_t reserved2[16];
  char tag[8];
  uint8_t reserved3[24];
  ZRPool* pool;
  Belu_Main_Instance* (*create_instance)(ZRJournal* journal);
  int (*initialize)(void);
};
static_assert(sizeof(Interface_Header) == 128);
static_assert(offsetof(Interface_Header, release) == 16);
static_assert(offsetof(Interface_Header, destroy) == 48);
static_assert(offsetof(Interface_Header, tag) == 72);
static_assert(offsetof(Interface_Header, pool) == 104);
static_assert(offsetof(Interface_Header, create_instance) == 112);
static_assert(offsetof(Interface_Header, initialize) == 120);

struct Belu_Main_Instance {
  ZRPool* pool;
  ZRJournal* journal;
  void (*destroy)(Belu_Main_Instance* instance);
  int (*run)(Belu_Main_Instance* instance, Command* command, int reserved);
};

#endif
