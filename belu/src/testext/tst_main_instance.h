// What the statement TSTBELU sees of the test extension zrtstbelu: the 128-byte interface
// header that the entry export returns (the engine's layout, with a test instance in place of
// the engine instance) and the test instance that runs the selected tests.
#ifndef BELU_TESTEXT_TST_MAIN_INSTANCE_H
#define BELU_TESTEXT_TST_MAIN_INSTANCE_H

#include <zr/zr.h>

#include <cstddef>
#include <cstdint>

#include "service/runtime/interface_header.h"

struct Tst_Main_Instance {
  ZRPool* pool;  // "tst belu pool": holds the instance
  ZRJournal* journal;
  // The statement's option texts, borrowed from its parse result; NULL when not given.
  const char* run;
  const char* input;
  const char* output;
  const char* trace;
  void (*destroy)(Tst_Main_Instance* instance);
  int32_t (*run_operation)(Tst_Main_Instance* instance);  // the number of failed tests
};

struct Tst_Interface_Header {
  uint8_t reserved0[16];
  int32_t (*release)(Tst_Interface_Header* header);  // filled by the host's loader
  int (*get_interface_version)(void* unused, int64_t* major, int64_t* minor, int64_t* revision);
  int (*get_version)(void* unused, int64_t* major, int64_t* minor, int64_t* revision);
  void* reserved1;
  int (*destroy)(Tst_Interface_Header* header);
  uint8_t reserved2[16];
  char tag[8];  // "TSTBELU" and its NUL
  uint8_t reserved3[24];
  ZRPool* pool;
  Tst_Main_Instance* (*create_instance)(ZRJournal* journal);
  int (*initialize)(void);
};

static_assert(sizeof(Tst_Interface_Header) == sizeof(Interface_Header) &&
                  offsetof(Tst_Interface_Header, release) == offsetof(Interface_Header, release) &&
                  offsetof(Tst_Interface_Header, destroy) == offsetof(Interface_Header, destroy) &&
                  offsetof(Tst_Interface_Header, tag) == offsetof(Interface_Header, tag) &&
                  offsetof(Tst_Interface_Header, pool) == offsetof(Interface_Header, pool) &&
                  offsetof(Tst_Interface_Header, create_instance) ==
                      offsetof(Interface_Header, create_instance) &&
                  offsetof(Tst_Interface_Header, initialize) ==
                      offsetof(Interface_Header, initialize),
              "the test extension's header has the engine's layout");

#endif
