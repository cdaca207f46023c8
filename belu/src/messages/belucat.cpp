// The catalog module belucat: the English catalog of group zrbelua. The host's message
// service creates the catalog object and asks it for messages by number; numbers map to
// table indexes through a range table.
#include <zr/zr.h>
#include <zr/zrcat.h>

#include <cstring>

#include "messages/message_table.h"

namespace {

ZRHandle* g_handle = nullptr;

// First number, last number, base index; ended by a triple with a negative base.
struct Range {
  int32_t first;
  int32_t last;
  int32_t base;
};
constexpr Range kRanges[] = {{0, kMessageCount, 0}, {2049, 2049, -1}};

// Walks the ranges that begin at or below n. The range that holds n, or NULL.
const Range* range_of(int32_t n) {
  const Range* passed = nullptr;
  for (const Range& r : kRanges) {
    if (r.first > n) break;
    if (r.base < 0) return nullptr;
    passed = &r;
  }
  if (passed == nullptr || n > passed->last) return nullptr;
  return passed;
}

ZRStatus interface_version(Message_Catalog* catalog, int64_t* a, int64_t* b, int64_t* c) {
  if (catalog == nullptr) return ZRCAT_E_NULL;
  *a = 5;
  *b = 1;
  *c = 1;
  return ZR_OK;
}

ZRStatus catalog_version(Message_Catalog* catalog, int64_t* a, int64_t* b, int64_t* c) {
  if (catalog == nullptr) return ZRCAT_E_NULL;
  *a = 1;
  *b = 1;
  *c = 1;
  return ZR_OK;
}

// The pool holds the catalog itself, so destroying it is the whole tear-down.
ZRStatus destroy(Message_Catalog* catalog) {
  if (catalog == nullptr) return ZRCAT_E_NULL;
  g_handle->zrPoolDestroy(catalog->pool);
  return ZR_OK;
}

ZRStatus get_message(Message_Catalog* catalog, int32_t number, const char16_t** text,
                     const char** signature) {
  if (catalog == nullptr) return ZRCAT_E_NULL;
  const Range* r = range_of(number);
  if (r == nullptr) {
    *text = nullptr;
    return ZRCAT_E_NO_MESSAGE;
  }
  const int32_t index = number - r->first + r->base;
  *text = kMessageTexts[index];
  if (signature != nullptr) *signature = kMessageSignatures[index];
  return ZR_OK;
}

int64_t next_message(Message_Catalog* catalog, int32_t number) {
  if (catalog == nullptr) return static_cast<int64_t>(ZRCAT_E_NULL);
  const Range* r = range_of(number);
  if (r == nullptr) return 0;
  if (number < r->last) return number + 1;
  const Range* following = r + 1;
  return following->base >= 0 ? following->first : 0;
}

ZRStatus unsupported(Message_Catalog* catalog, intptr_t, intptr_t* out) {
  if (catalog == nullptr) return ZRCAT_E_NULL;
  *out = 0;
  return ZRCAT_E_UNSUPPORTED;
}

}  // namespace

extern "C" {

ZR_EXPORT ZRStatus zrextent(ZRHandle* handle) {
  g_handle = handle;
  return ZR_OK;
}

ZR_EXPORT ZRStatus zrextver(ZRHandle* handle, int64_t* major, int64_t* minor) {
  *major = 5;
  *minor = 1;
  g_handle = handle;
  return ZR_OK;
}

ZR_EXPORT int32_t zrvercn1(void** buffer) {
  static const void* const kVersion[26] = {"belu 0.1",
                                           "belu/src/messages",
                                           "belu",
                                           nullptr,
                                           "belu message catalog",
                                           "belucat",
                                           "belu",
                                           "belucat",
                                           "",
                                           "version",
                                           "::"};
  if (buffer != nullptr) std::memcpy(buffer, kVersion, sizeof kVersion);
  return 0;
}

ZR_EXPORT Message_Catalog* belucat(void* context, ZRErrorObject* error) {
  static const uint8_t kNoAttributes[24] = {};
  ZRPool* pool = g_handle->zrPoolCreate(g_handle, kNoAttributes, error, "ZRMsg Pool");
  if (pool == nullptr) return nullptr;
  auto* catalog =
      static_cast<Message_Catalog*>(g_handle->zrPoolAlloc(pool, sizeof(Message_Catalog), 0));
  if (catalog == nullptr) {
    if (error != nullptr) error->report(error, 4, static_cast<uint32_t>(ZRCAT_E_NOMEM));
    g_handle->zrPoolDestroy(pool);
    return nullptr;
  }
  std::memcpy(catalog->tag, ZRCAT_TAG, 4);
  catalog->interface_version = interface_version;
  catalog->catalog_version = catalog_version;
  catalog->context = context;
  catalog->destroy = destroy;
  catalog->pool = pool;
  catalog->get_message = get_message;
  catalog->next_message = next_message;
  catalog->unsupported = unsupported;
  return catalog;
}

}  // extern "C"

ZRHandle* zrGetHandle(void) {
  return g_handle;
}
