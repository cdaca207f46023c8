/*
 * The hash-table extension "zreaa": a multimap of 4-byte keys to 4-byte values. Every value
 * inserted under a key is found again, and a walk of one key visits its values in the order
 * they were inserted, the same order on every walk.
 *
 * A module loads it with zrLoadExtension(h, u"zreaa", 5, 0), finds ZREAAInterface through
 * zrExtensionInterface and makes tables with zreaaCreateTable, then zreaaDefineKey and
 * zreaaSetSizes(table, 4, 4) before the first insert. A table carries its own operations; the
 * inline functions below call them. One table is used by one thread at a time.
 */
#ifndef ZR_ZREAA_H
#define ZR_ZREAA_H

#include <zr/zr.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZREAA_E_INVALID ((ZRStatus)0x82BFE101)      /* no table, bad sizes or key */
#define ZREAA_E_NO_OPERATION ((ZRStatus)0x82BFE102) /* the table lacks the operation */
#define ZREAA_E_NOT_READY ((ZRStatus)0x82BFE103)    /* key or sizes not set yet */
#define ZREAA_E_NOMEM ZR_E_NOMEM

typedef struct ZREAATableS ZREAATable;

/* Table record, 40 bytes. */
typedef struct ZREAATableRecord {
  int32_t reserved0[3];
  int32_t key_bytes; /* +12: 4 */
  int32_t reserved1;
  int32_t size_hint; /* +20: expected entries, a hint only (520) */
  int32_t kind;      /* +24: 2, a multimap */
  int32_t load;      /* +28: 10 */
  int64_t reserved2;
} ZREAATableRecord;

/* Key record, 16 bytes. */
typedef struct ZREAAKeyRecord {
  int32_t bytes; /* +0: 4 */
  int32_t type;  /* +4: 3, a 4-byte integer compared by value */
  int64_t reserved;
} ZREAAKeyRecord;

typedef struct ZREAATableOps {
  ZRStatus (*zreaaDefineKey)(ZREAATable* table, const ZREAAKeyRecord* key);
  /* Only 4-byte keys and values are kept. */
  ZRStatus (*zreaaSetSizes)(ZREAATable* table, int32_t key_bytes, int32_t value_bytes);
  /* Adds value under key (both copied). */
  ZRStatus (*zreaaInsert)(ZREAATable* table, const void* value, const void* key, int32_t key_bytes);
  /* *cursor points at the first value stored under key, or is NULL when there is none. The
   * cursor stays valid until the next insert or the table's destruction. */
  ZRStatus (*zreaaFind)(ZREAATable* table, const void* key, int32_t key_bytes, void** cursor);
  /* *next points at the value after cursor under the same key, or is NULL after the last. */
  ZRStatus (*zreaaNext)(ZREAATable* table, const void* cursor, void** next);
  ZRStatus (*zreaaDestroyTable)(ZREAATable* table);
} ZREAATableOps;

struct ZREAATableS {
  const ZREAATableOps* ops;
};

typedef struct ZREAAInterface {
  uint32_t size; /* bytes of this table */
  /* A new empty table, or NULL when the record asks for another kind of table. */
  ZREAATable* (*zreaaCreateTable)(ZRExtension* extension, const ZREAATableRecord* record,
                                  int32_t reserved1, int32_t reserved2);
} ZREAAInterface;

#define ZREAA_HAS_OP(table, op) \
  ((table) != NULL && (table)->ops != NULL && (table)->ops->op != NULL)

static inline ZRStatus zreaaDefineKey(ZREAATable* table, const ZREAAKeyRecord* key) {
  return ZREAA_HAS_OP(table, zreaaDefineKey) ? table->ops->zreaaDefineKey(table, key)
                                             : ZREAA_E_NO_OPERATION;
}
static inline ZRStatus zreaaSetSizes(ZREAATable* table, int32_t key_bytes, int32_t value_bytes) {
  return ZREAA_HAS_OP(table, zreaaSetSizes)
             ? table->ops->zreaaSetSizes(table, key_bytes, value_bytes)
             : ZREAA_E_NO_OPERATION;
}
static inline ZRStatus zreaaInsert(ZREAATable* table, const void* value, const void* key,
                                   int32_t key_bytes) {
  return ZREAA_HAS_OP(table, zreaaInsert) ? table->ops->zreaaInsert(table, value, key, key_bytes)
                                          : ZREAA_E_NO_OPERATION;
}
static inline ZRStatus zreaaFind(ZREAATable* table, const void* key, int32_t key_bytes,
                                 void** cursor) {
  if (cursor != NULL) *cursor = NULL;
  return ZREAA_HAS_OP(table, zreaaFind) ? table->ops->zreaaFind(table, key, key_bytes, cursor)
                                        : ZREAA_E_NO_OPERATION;
}
static inline ZRStatus zreaaNext(ZREAATable* table, const void* cursor, void** next) {
  if (next != NULL) *next = NULL;
  return ZREAA_HAS_OP(table, zreaaNext) ? table->ops->zreaaNext(table, cursor, next)
                                        : ZREAA_E_NO_OPERATION;
}
static inline ZRStatus zreaaDestroyTable(ZREAATable* table) {
  return ZREAA_HAS_OP(table, zreaaDestroyTable) ? table->ops->zreaaDestroyTable(table)
                                                : ZREAA_E_NO_OPERATION;
}

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(ZREAATableRecord) == 40 && offsetof(ZREAATableRecord, key_bytes) == 12 &&
                  offsetof(ZREAATableRecord, size_hint) == 20 &&
                  offsetof(ZREAATableRecord, load) == 28,
              "the table record keeps its byte offsets");
static_assert(sizeof(ZREAAKeyRecord) == 16, "the key record is 16 bytes");
#endif

#endif /* ZR_ZREAA_H */
