// The engine extension's entry: the header through which the front end drives the engine.
#include "service/zrbelu.h"

#include <cstring>

#include "base/thread_context.h"
#include "service/io/adapter_params.h"
#include "service/runtime/main_instance.h"

extern "C" {

Interface_Header* zrbelu(ZRHandle* handle) {
  if (handle == nullptr) return nullptr;
  unsigned char attributes[24] = {};
  ZRPool* pool = handle->zrPoolCreate(handle, attributes, nullptr, "belu pool");
  if (pool == nullptr) return nullptr;
  auto* header = static_cast<Interface_Header*>(
      handle->zrPoolAlloc(pool, sizeof(Interface_Header), ZR_POOL_ZERO));
  if (header == nullptr) {
    handle->zrPoolDestroy(pool);
    return nullptr;
  }
  std::memcpy(header->tag, "ZRUX", 5);
  header->get_interface_version = zrbelu_get_interface_version;
  header->get_version = zrbelu_get_version;
  header->destroy = zrbelu_destroy;
  header->create_instance = belu_main_instance_create;
  header->initialize = zrbelu_initialize;
  header->pool = pool;
  return header;
}

int zrbelu_get_interface_version(void*, int64_t* major, int64_t* minor, int64_t* revision) {
  *major = 5;
  *minor = 1;
  *revision = 1;
  return 0;
}

int zrbelu_get_version(void*, int64_t* major, int64_t* minor, int64_t* revision) {
  *major = 1;
  *minor = 0;
  *revision = 0;
  return 0;
}

int zrbelu_destroy(Interface_Header* header) {
  ZRHandle* h = zrGetHandle();
  h->zrPoolDestroy(header->pool);
  return 0;
}

int zrbelu_initialize(void) {
  adapter_load_queue_extension();
  return base_init_io();
}

}  // extern "C"
