// A stand-in for the test extension zrtstbelu, for end-to-end runs of the statement TSTBELU:
// it prints the calls it receives and the option texts its instance is run with, and reports
// three failed tests. TST_ECHO=fail-create makes it refuse to create an instance.
#include <zr/zr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testext/tst_main_instance.h"

namespace {

ZRHandle* g_handle = nullptr;

void say(const char* text) {
  std::printf("tst: %s\n", text);
  std::fflush(stdout);
}

const char* shown(const char* text) {
  return text != nullptr ? text : "(none)";
}

int32_t run(Tst_Main_Instance* instance) {
  std::printf("tst: run=[%s] input=[%s] output=[%s] trace=[%s]\n", shown(instance->run),
              shown(instance->input), shown(instance->output), shown(instance->trace));
  std::fflush(stdout);
  return 3;
}

void destroy_instance(Tst_Main_Instance* instance) {
  say("instance destroyed");
  g_handle->zrPoolDestroy(instance->pool);
}

Tst_Main_Instance* create_instance(ZRJournal* journal) {
  const char* mode = std::getenv("TST_ECHO");
  if (mode != nullptr && std::strcmp(mode, "fail-create") == 0) return nullptr;
  static const uint8_t kNoAttributes[24] = {};
  ZRPool* pool = g_handle->zrPoolCreate(g_handle, kNoAttributes, nullptr, "echo instance");
  auto* instance = static_cast<Tst_Main_Instance*>(
      g_handle->zrPoolAlloc(pool, sizeof(Tst_Main_Instance), ZR_POOL_ZERO));
  instance->pool = pool;
  instance->journal = journal;
  instance->destroy = destroy_instance;
  instance->run_operation = run;
  say(journal != nullptr ? "instance created with a journal" : "instance created");
  return instance;
}

int initialize() {
  say("initialized");
  return 0;
}

int destroy_header(Tst_Interface_Header* header) {
  say("released");
  g_handle->zrPoolDestroy(header->pool);
  return 0;
}

}  // namespace

extern "C" {

ZR_EXPORT ZRStatus zrextent(ZRHandle* handle) {
  g_handle = handle;
  return ZR_OK;
}

ZR_EXPORT Tst_Interface_Header* zrtstbelu(ZRHandle* handle, ZRJournal*) {
  static const uint8_t kNoAttributes[24] = {};
  ZRPool* pool = handle->zrPoolCreate(handle, kNoAttributes, nullptr, "echo header");
  auto* header = static_cast<Tst_Interface_Header*>(
      handle->zrPoolAlloc(pool, sizeof(Tst_Interface_Header), ZR_POOL_ZERO));
  std::memcpy(header->tag, "TSTBELU", 8);
  header->pool = pool;
  header->destroy = destroy_header;
  header->create_instance = create_instance;
  header->initialize = initialize;
  return header;
}

}  // extern "C"
