/*
 * Message catalogs: the object a catalog module hands the host's message service.
 *
 * A catalog module exports an entry named after itself, (context, error object) -> catalog.
 * The service asks the catalog for message n of its group and formats the text with the
 * caller's arguments, one per letter of the message's signature:
 *   "i"   an integer, passed as a 64-bit value     (%d)
 *   "s"   a 16-bit text, NUL-terminated            (%s, and %v for a variable or table name)
 *   "d"   a double                                 (%g, %f)
 *   "fs*" a length passed as a 64-bit value, then a 16-bit text   (%.*s)
 */
#ifndef ZR_ZRCAT_H
#define ZR_ZRCAT_H

#include <stdarg.h>
#include <stdint.h>
#include <zr/zr.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZRCAT_TAG "nevo"
#define ZRCAT_E_NOMEM ((ZRStatus)0x803FC002)
#define ZRCAT_E_UNSUPPORTED ((ZRStatus)0x803FC004)
#define ZRCAT_E_NULL ((ZRStatus)0x803FC009)
#define ZRCAT_E_NO_MESSAGE ((ZRStatus)0x803FC0DD)

/* An error object that a creator reports failures to (its eighth word). */
typedef struct ZRErrorObject ZRErrorObject;
struct ZRErrorObject {
  void* reserved[7];
  void (*report)(ZRErrorObject* self, int32_t severity, uint32_t code, ...);
};

typedef struct Message_Catalog Message_Catalog;
struct Message_Catalog {
  char tag[8]; /* ZRCAT_TAG in its first four bytes */
  void* reserved1[2];
  ZRStatus (*interface_version)(Message_Catalog* catalog, int64_t* major, int64_t* minor,
                                int64_t* revision);
  ZRStatus (*catalog_version)(Message_Catalog* catalog, int64_t* major, int64_t* minor,
                              int64_t* revision);
  void* context;
  ZRStatus (*destroy)(Message_Catalog* catalog);
  void* reserved2[2];
  ZRPool* pool;
  ZRStatus (*get_message)(Message_Catalog* catalog, int32_t number, const char16_t** text,
                          const char** signature);
  int64_t (*next_message)(Message_Catalog* catalog, int32_t number);
  ZRStatus (*unsupported)(Message_Catalog* catalog, intptr_t argument, intptr_t* out);
};

#ifdef __cplusplus
static_assert(sizeof(Message_Catalog) == 104, "a catalog is thirteen 8-byte words");
#endif

typedef Message_Catalog* (*ZRCatalogEntry)(void* context, ZRErrorObject* error);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZR_ZRCAT_H */
