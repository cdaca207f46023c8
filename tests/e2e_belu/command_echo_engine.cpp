// A stand-in for the engine extension zrbelu, for end-to-end runs of the statement BELU: it
// prints the Command it is run with and the calls it receives. BELU_ECHO_ENGINE=fail-create
// makes it refuse to create an instance, =fail-run makes the run fail.
#include <zr/zr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/command.h"
#include "procs/engine_link.h"

namespace {

// Shared by the whole extension: both exported entry points store the handle here, and creating or
// destroying an instance or the header goes through it, so one of them must have run first.
ZRHandle* g_handle = nullptr;

// Reads the environment on each call; an unset variable matches no mode, so the engine then
// behaves normally.
bool mode_is(const char* mode) {
  const char* value = std::getenv("BELU_ECHO_ENGINE");
  return value != nullptr && std::strcmp(value, mode) == 0;
}

// Flushes after each line, so the text is not left in the stdio buffer if the process ends
// abruptly.
void say(const char* text) {
  std::printf("engine: %s\n", text);
  std::fflush(stdout);
}

// Prints the whole command before choosing its result, so a fail-run still shows what was
// received. The pointers all_instances and reserved are reported only as present or absent.
int run(Belu_Main_Instance*, Command* c, void* reserved) {
  std::printf(
      "engine: run=%s trace=[%s] max_cpu_threads=%d dqmode=%d max_num_instances=%d "
      "workflow=%d current_period=%d opt_start_period=%d opt_end_period=%d opt_write=%d "
      "service_start_mode=%d solver_time_limit=%d sampling_level=%d opemode=%d "
      "all_instances=%s chunks=%d reserved=%d\n",
      c->run, c->trace, c->max_cpu_threads, c->dqmode, c->max_num_instances, c->workflow,
      c->current_period, c->opt_start_period, c->opt_end_period, c->opt_write,
      c->service_start_mode, c->solver_time_limit, c->sampling_level, c->opemode,
      c->all_instances == nullptr ? "none" : "set", static_cast<int>(c->chunk_list.size),
      reserved == nullptr ? 0 : 1);
  for (int32_t i = 0; i < c->instance_list_size; ++i) {
    std::printf("engine: instance %d path=[%s]\n", c->instance_list[i].instance_id,
                c->instance_list[i].instance_path);
  }
  std::fflush(stdout);
  return mode_is("fail-run") ? -1 : 0;
}

void destroy_instance(Belu_Main_Instance* instance) {
  say("instance destroyed");
  g_handle->zrPoolFree(instance->pool, instance);
}

Belu_Main_Instance* create_instance(ZRJournal* journal) {
  // Refuses before the pool is made, so there is nothing to release on this path.
  if (mode_is("fail-create")) return nullptr;
  static const uint8_t kNoAttributes[24] = {};
  ZRPool* pool = g_handle->zrPoolCreate(g_handle, kNoAttributes, nullptr, "echo instance");
  auto* instance = static_cast<Belu_Main_Instance*>(
      g_handle->zrPoolAlloc(pool, sizeof(Belu_Main_Instance), ZR_POOL_ZERO));
  instance->pool = pool;
  instance->journal = journal;
  instance->destroy = [](Belu_Main_Instance* i) {
    // The pool pointer is copied out first because destroy_instance frees the memory that holds
    // it; the pool itself can go only after that.
    ZRPool* p = i->pool;
    destroy_instance(i);
    g_handle->zrPoolDestroy(p);
  };
  instance->run = run;
  say(journal != nullptr ? "instance created with a journal" : "instance created");
  return instance;
}

int initialize() {
  say("initialized");
  return 0;
}

// The header lives in the pool destroyed here, so the caller must not touch it afterwards.
int32_t destroy_header(Interface_Header* header) {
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

ZR_EXPORT Interface_Header* zrbelu(ZRHandle* handle) {
  g_handle = handle;
  static const uint8_t kNoAttributes[24] = {};
  ZRPool* pool = handle->zrPoolCreate(handle, kNoAttributes, nullptr, "echo pool");
  auto* header =
      static_cast<Interface_Header*>(handle->zrPoolAlloc(pool, sizeof(Interface_Header), 0));
  // Five bytes are the four letters and the terminating null. The allocation above did not ask for
  // zeroed memory, so a field added to the header needs its own assignment here.
  std::memcpy(header->tag, "ZRUX", 5);
  header->pool = pool;
  header->destroy = destroy_header;
  header->create_instance = create_instance;
  header->initialize = initialize;
  return header;
}

}  // extern "C"

// Gives null until zrextent or zrbelu has stored a handle.
ZRHandle* zrGetHandle(void) {
  return g_handle;
}
