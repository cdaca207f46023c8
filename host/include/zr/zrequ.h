/*
 * The queue extension "zrequ": first-in first-out queues of items (an address and an int value)
 * that one thread fills and another empties, as the input reader's producer and consumer do.
 *
 * A module loads it with zrLoadExtension(h, u"zrequ", 5, 0), finds ZREQUInterface through
 * zrExtensionInterface and makes queues with zrequCreate. A queue carries its own table of
 * operations (like a journal); the inline functions below call them.
 *
 * The side that puts into a queue tells the other side it has ended with zrequReset(queue, -1):
 * the items it put before are still delivered, and once the queue is empty a waiting get
 * returns NULL instead of waiting on. zrequReset(queue, 1) empties the queue and forgets the end,
 * so the queue can serve another round.
 */
#ifndef ZR_ZREQU_H
#define ZR_ZREQU_H

#include <zr/zr.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZREQU_E_FULL ((ZRStatus)0x80BFEA01)    /* no room, and the put was not to wait */
#define ZREQU_E_INVALID ((ZRStatus)0x80BFEA02) /* no queue, a NULL item or an unknown reset */

#define ZREQU_RESET_EMPTY 1 /* drop every item and forget an end */
#define ZREQU_RESET_ENDED (-1)

/* The creation record, zeroed by the caller before it fills what it needs. */
typedef struct ZREQUAttributes {
  int32_t version;  /* 1 */
  int32_t capacity; /* most items held at once; 0 or below: no limit */
  int32_t reserved1;
  int32_t reserved2;
  int32_t options; /* accepted and ignored */
} ZREQUAttributes;

typedef struct ZREQUQueueS ZREQUQueue;

typedef struct ZREQUQueueOps {
  /* Appends an item (not NULL) with its value; 0 when put. A full queue waits for room when
   * wait is 1, else answers ZREQU_E_FULL. */
  ZRStatus (*zrequPut)(ZREQUQueue* queue, int32_t value, void* item, int32_t wait);
  /* Takes the oldest item and stores its value in *value (when value is not NULL). With wait 1
   * an empty queue waits for an item or for the putting side's end; NULL when none came. */
  void* (*zrequGet)(ZREQUQueue* queue, int32_t* value, int32_t wait);
  /* Items in the queue; -1 without a queue. */
  int32_t (*zrequCount)(ZREQUQueue* queue);
  /* ZREQU_RESET_EMPTY or ZREQU_RESET_ENDED; 0 when done. */
  ZRStatus (*zrequReset)(ZREQUQueue* queue, int32_t how);
  /* Frees the queue; no thread may be waiting on it. */
  ZRStatus (*zrequRelease)(ZREQUQueue* queue);
} ZREQUQueueOps;

struct ZREQUQueueS {
  const ZREQUQueueOps* ops;
};

typedef struct ZREQUInterface {
  uint32_t size; /* bytes of this table */
  /* A queue named name, or NULL when the attributes are unusable. */
  ZREQUQueue* (*zrequCreate)(ZRExtension* extension, const ZREQUAttributes* attributes,
                             int32_t reserved, const char* name);
} ZREQUInterface;

static inline ZRStatus zrequPut(ZREQUQueue* queue, int32_t value, void* item, int32_t wait) {
  return queue != NULL ? queue->ops->zrequPut(queue, value, item, wait) : ZREQU_E_INVALID;
}
static inline void* zrequGet(ZREQUQueue* queue, int32_t* value, int32_t wait) {
  return queue != NULL ? queue->ops->zrequGet(queue, value, wait) : NULL;
}
static inline int32_t zrequCount(ZREQUQueue* queue) {
  return queue != NULL ? queue->ops->zrequCount(queue) : -1;
}
static inline ZRStatus zrequReset(ZREQUQueue* queue, int32_t how) {
  return queue != NULL ? queue->ops->zrequReset(queue, how) : ZREQU_E_INVALID;
}
static inline ZRStatus zrequRelease(ZREQUQueue* queue) {
  return queue != NULL ? queue->ops->zrequRelease(queue) : ZREQU_E_INVALID;
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZR_ZREQU_H */
