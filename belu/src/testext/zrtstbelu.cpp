// The test extension's entry and its test instance.
#include "testext/zrtstbelu.h"

#include <cstring>

#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/thread_context.h"
#include "service/zrbelu.h"
#include "testext/tst_runner.h"

const char* tst_run_name = nullptr;
const char* tst_input_path = nullptr;
const char* tst_output_path = nullptr;

extern "C" {

Tst_Interface_Header* zrtstbelu(ZRHandle* handle, ZRJournal* journal) {
  if (handle == nullptr) return nullptr;
  const unsigned char attributes[24] = {};
  ZRPool* pool = handle->zrPoolCreate(handle, attributes, nullptr, "tst belu pool");
  if (pool == nullptr) return nullptr;
  base_journal_write_text("hello1", journal, pool);
  auto* header = static_cast<Tst_Interface_Header*>(
      handle->zrPoolAlloc(pool, sizeof(Tst_Interface_Header), ZR_POOL_ZERO));
  if (header == nullptr) {
    handle->zrPoolDestroy(pool);
    return nullptr;
  }
  base_journal_write_text("hello2", journal, pool);
  std::memcpy(header->tag, "TSTBELU", 8);
  // Interface and extension versions are the engine's.
  header->get_interface_version = zrbelu_get_interface_version;
  header->get_version = zrbelu_get_version;
  header->destroy = zrtstbelu_destroy;
  header->create_instance = tst_main_instance_create;
  header->initialize = zrtstbelu_initialize;
  header->pool = pool;
  return header;
}

int zrtstbelu_destroy(Tst_Interface_Header* header) {
  zrGetHandle()->zrPoolDestroy(header->pool);
  return 0;
}

int zrtstbelu_initialize(void) {
  return base_init_io();
}

Tst_Main_Instance* tst_main_instance_create(ZRJournal* journal) {
  ZRPool* pool = base_create_memory_pool(nullptr, nullptr, "tst belu pool");
  if (pool == nullptr) return nullptr;
  auto* instance = static_cast<Tst_Main_Instance*>(base_pool_malloc(
      pool, sizeof(Tst_Main_Instance), __FILE__, __LINE__, "sizeof(Tst_Main_Instance)"));
  if (instance == nullptr) {
    base_destroy_memory_pool(pool);
    return nullptr;
  }
  instance->pool = pool;
  instance->journal = journal;
  instance->destroy = tst_main_instance_destroy;
  instance->run_operation = tst_main_instance_run;
  base_init(pool, journal, 0, nullptr);
  return instance;
}

void tst_main_instance_destroy(Tst_Main_Instance* instance) {
  base_term();
  if (instance == nullptr) return;
  base_destroy_memory_pool(instance->pool);
  // Pairs with the initialise operation, as the engine's instance does.
  base_term_io();
}

int32_t tst_main_instance_run(Tst_Main_Instance* instance) {
  tst_input_path = instance->input;
  tst_output_path = instance->output;
  base_set_debug_flags(instance->trace);
  tst_run_name = instance->run;
  tst_registry_build(tst_registered_tests);
  const int32_t failed = tst_run_tests();
  tst_registry_free();
  return failed;
}

}  // extern "C"
