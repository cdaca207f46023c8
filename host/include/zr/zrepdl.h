/*
 * The thread-pool extension "zrepdl": a pool of host worker threads that run submitted jobs.
 *
 * A module loads it with zrLoadExtension(h, u"zrepdl", 6, 0), finds ZREPDLInterface through
 * zrExtensionInterface and makes pools with zrepdlCreatePool. A pool carries its own table of
 * operations (like a journal). Every job runs as job(context, argument) on one of the pool's
 * workers, which are host threads: thread-locals, exception frames and shared memory pools
 * work on them as on any host thread. A job that ends by an exception no handler resumed
 * reaches the pool's error callback; the worker lives on and takes the next job.
 */
#ifndef ZR_ZREPDL_H
#define ZR_ZREPDL_H

#include <zr/zr.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZREPDL_E_STOPPED ((ZRStatus)0x80BFE901) /* the pool is being destroyed */

/* A job: its result is kept only for the statistics. */
typedef int (*ZREPDLJobFunction)(void* context, void* argument);
/* Called on the worker when a job ended by an exception with that code. flag is 0 for a job
 * whose exception reached the pool; other values are reserved. */
typedef void (*ZREPDLErrorFunction)(void* context, void* argument, void* reserved, int32_t code,
                                    int32_t flag);

/* The creation record: 128 bytes, zeroed by the caller before it fills what it needs. */
typedef struct ZREPDLAttributes {
  int64_t version;           /* +0: 1 */
  int64_t workers;           /* +8: worker threads, at least 1 */
  int64_t start_workers;     /* +16: 1 starts every worker at creation (0 does the same) */
  ZREPDLJobFunction job;     /* +24 */
  ZREPDLErrorFunction error; /* +32: may be NULL */
  void* context;             /* +40: first argument of job and error */
  uint32_t options;          /* +48: accepted and ignored */
  uint32_t reserved0;        /* +52 */
  int64_t reserved1;         /* +56 */
  int32_t queue_limit;       /* +64: most jobs waiting; a submit beyond it waits for room;
                                0 or below: no limit */
  int32_t reserved2;         /* +68 */
  uint8_t reserved3[56];     /* +72 */
} ZREPDLAttributes;

/* Statistics: 128 bytes, 64-bit counts. */
typedef struct ZREPDLStatistics {
  int64_t workers;   /* +0 */
  int64_t submitted; /* +8: jobs submitted since creation */
  int64_t completed; /* +16: jobs ended since creation or the last zrepdlClearCounts */
  int64_t failed;    /* +24: of those, ended by an exception */
  int64_t reserved0[3];
  int64_t queued; /* +56: jobs waiting for a worker */
  int64_t active; /* +64: workers running a job */
  int64_t idle;   /* +72: workers waiting for a job */
  int64_t reserved1[6];
} ZREPDLStatistics;

typedef struct ZREPDLPoolS ZREPDLPool;

typedef struct ZREPDLPoolOps {
  /* Waits for every submitted job, ends the workers and frees the pool. */
  ZRStatus (*zrepdlDestroyPool)(ZREPDLPool* pool);
  /* Queues a job; 0 when it was queued. */
  ZRStatus (*zrepdlSubmit)(ZREPDLPool* pool, void* argument, int64_t reserved1, int64_t reserved2,
                           ZRJournal* journal);
  /* Returns when every job submitted so far has ended (its error callback included). */
  ZRStatus (*zrepdlWaitJobs)(ZREPDLPool* pool, int64_t reserved1, int64_t reserved2,
                             ZRJournal* journal);
  /* Sets the completed and failed counts back to 0. */
  ZRStatus (*zrepdlClearCounts)(ZREPDLPool* pool);
  ZRStatus (*zrepdlStatistics)(ZREPDLPool* pool, ZREPDLStatistics* statistics);
  /* As zrepdlWaitJobs: 0 when every submitted job has ended. */
  ZRStatus (*zrepdlWaitThreads)(ZREPDLPool* pool, int64_t reserved);
} ZREPDLPoolOps;

struct ZREPDLPoolS {
  const ZREPDLPoolOps* ops;
};

typedef struct ZREPDLInterface {
  uint32_t size; /* bytes of this table */
  /* A pool named name (its workers are named "<name> <n>"), or NULL when the attributes are
   * unusable (no job function) or a worker could not be started. */
  ZREPDLPool* (*zrepdlCreatePool)(ZRExtension* extension, const ZREPDLAttributes* attributes,
                                  int32_t reserved, const char* name);
} ZREPDLInterface;

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(ZREPDLAttributes) == 128, "the creation record is 128 bytes");
static_assert(offsetof(ZREPDLAttributes, job) == 24 && offsetof(ZREPDLAttributes, error) == 32 &&
                  offsetof(ZREPDLAttributes, context) == 40 &&
                  offsetof(ZREPDLAttributes, options) == 48 &&
                  offsetof(ZREPDLAttributes, queue_limit) == 64,
              "creation fields keep their byte offsets");
static_assert(sizeof(ZREPDLStatistics) == 128 && offsetof(ZREPDLStatistics, queued) == 56 &&
                  offsetof(ZREPDLStatistics, active) == 64 &&
                  offsetof(ZREPDLStatistics, idle) == 72,
              "statistics keep their byte offsets");
#endif

#endif /* ZR_ZREPDL_H */
