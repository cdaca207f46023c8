// The test extension's entry and its test instance.
#ifndef BELU_TESTEXT_ZRTSTBELU_H
#define BELU_TESTEXT_ZRTSTBELU_H

#include <zr/zr.h>

#include <cstdint>

#include "testext/tst_main_instance.h"

extern "C" {

// The entry export: the header through which TSTBELU drives the tests, or NULL. journal may
// be NULL.
ZR_EXPORT Tst_Interface_Header* zrtstbelu(ZRHandle* handle, ZRJournal* journal);
int zrtstbelu_destroy(Tst_Interface_Header* header);
// 0 success, 1 the file extension could not be loaded, 2 no thread-local key.
int zrtstbelu_initialize(void);

// The instance holds the calling thread's base context from create to destroy.
Tst_Main_Instance* tst_main_instance_create(ZRJournal* journal);
void tst_main_instance_destroy(Tst_Main_Instance* instance);
// Runs the registered tests that the instance's run text selects; the number that failed.
int32_t tst_main_instance_run(Tst_Main_Instance* instance);
}

#endif
