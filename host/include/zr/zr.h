/*
 * The host interface: what a module of the host sees of it.
 *
 * Each module is handed one ZRHandle when it is loaded and keeps it in a module global.
 * ZRHandle is a struct of function pointers that is only ever appended to, so a module
 * built against an older header keeps working. Objects that modules may implement
 * themselves (journals) carry their own table of operations; everything else is an opaque
 * object reached through the host table.
 *
 * Texts that cross the interface as "16-bit text" are UTF-16 (char16_t) with an explicit
 * length in characters; 8-bit names of host objects are plain NUL-terminated text.
 */
#ifndef ZR_ZR_H
#define ZR_ZR_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <string>
#include <vector>
extern "C" {
#else
#include <uchar.h>
#endif

#if defined(__GNUC__)
#define ZR_EXPORT __attribute__((visibility("default")))
#else
#define ZR_EXPORT
#endif

typedef int32_t ZRStatus;

/* ---- status codes ------------------------------------------------------------------ */
#define ZR_OK 0
#define ZR_E_NOMEM ((ZRStatus)0x803FC002)        /* out of memory */
#define ZR_E_NOTSET ((ZRStatus)0x803FC009)       /* value not available / other type */
#define ZR_E_WRONGTYPE ((ZRStatus)0x803FC264)    /* stored value has another type */
#define ZR_E_ABSENT ((ZRStatus)0x803FC26A)       /* name not set */
#define ZR_E_INVALID ((ZRStatus)0x803FC00A)      /* invalid argument */
#define ZR_E_NOTFOUND ((ZRStatus)0x803FC00B)     /* named object not found */

/* Offset that turns an exception code into the id of its host message text. */
#define ZR_EXCEPTION_MESSAGE_BASE 0x803FC212u

/* ---- exception codes ----------------------------------------------------------------
 * Codes an exception object can carry. Their texts come from the host message service
 * under id code + ZR_EXCEPTION_MESSAGE_BASE (32-bit wrap).                               */
#define ZR_EXC_CONTROL_BREAK 8       /* the user or the host interrupted the work */
#define ZR_EXC_ABORT 9               /* the thread was asked to abort */
#define ZR_EXC_ASSERTION 10          /* a check of the engine failed */
#define ZR_EXC_ERROR_LOGGED 11       /* the engine logged an error that ends the work */
#define ZR_EXC_OUT_OF_MEMORY 12      /* an allocation failed */

/* ---- thread state ------------------------------------------------------------------ */
#define ZRT_STATE_DONE 1u
#define ZRT_ISDONE(thread) ((zrGetHandle()->zrThreadGetState(thread) & ZRT_STATE_DONE) != 0)

/* ---- pool allocation flags ---------------------------------------------------------- */
#define ZR_POOL_ZERO 0x80000000u

/* ---- journal message types ---------------------------------------------------------- */
#define ZR_JOURNAL_PLAIN 0
#define ZR_JOURNAL_TRACE 1
#define ZR_JOURNAL_WARNING 3
#define ZR_JOURNAL_ERROR 4

/* ---- name-value types --------------------------------------------------------------- */
#define ZR_NV_INT64 3
#define ZR_NV_TEXT16 4

/* ---- system control operations ------------------------------------------------------ */
#define ZR_SC_SYSINFO 16
#define ZR_SC_SYSINFO_FLAGS 0x10200000u
#define ZR_SC_CLOCKPAIR_FLAGS 0x10800000u
#define ZR_SC_SET_STATUS 17
#define ZR_SC_GET_STATUS 33
#define ZR_SC_STATUS_FLAGS 0x10000000u
#define ZR_THREAD_STATUS_ABORT 1

typedef struct ZRHandleS ZRHandle;
typedef struct ZRThreadS ZRThread;
typedef struct ZRPoolS ZRPool;
typedef struct ZRLockS ZRLock;
typedef struct ZREventS ZREvent;
typedef struct ZRExtensionS ZRExtension;
typedef struct ZRExceptionS ZRException;
typedef struct ZRConverterS ZRConverter;
typedef struct ZRJournalS ZRJournal;
typedef struct ZRJournalOps ZRJournalOps;
typedef uintptr_t ZRTLSKey;
typedef void* ZRHandlerToken;

/* A handler receives (exception, data, code). It either resumes into its frame through
 * zrExceptionResume (which does not return) or returns non-zero: the exception was not
 * handled and the thread's current host call ends with failure. */
typedef int (*ZRExceptionHandler)(ZRException* exception, void* data, int32_t code);

/* Called once per text piece of an exception, in order. */
typedef int (*ZRExceptionTextSink)(const char* piece, void* state);

typedef void (*ZRThreadFunction)(void* argument);

/* ---- journals ------------------------------------------------------------------------
 * Operations in this order; a module may make a journal of its own by filling the table. */
struct ZRJournalOps {
  ZRStatus (*zrJournalDestroy)(ZRJournal* journal);
  ZRStatus (*zrJournalFlush)(ZRJournal* journal);
  /* Bounded printf into 16-bit text: %d %i %x %u %lli %lld %f %g %e %c, %s and %hs take
   * 8-bit text, %S and %ls 16-bit text (NUL-terminated, or counted with %.*S). */
  ZRStatus (*zrJournalFormat)(ZRJournal* journal, const char16_t* format, int32_t reserved,
                              char16_t* buffer, int32_t capacity, int32_t* length, va_list args);
  /* count > 0: exactly count characters, literally; count == 0: text is a format. */
  ZRStatus (*zrJournalWrite)(ZRJournal* journal, int32_t type, const char16_t* text,
                             int32_t count, va_list args);
  ZRStatus (*zrJournalGetMessage)(ZRJournal* journal, uint32_t message_id, char16_t* buffer,
                                  int32_t capacity, int32_t* length, va_list args);
  ZRStatus (*zrJournalIssue)(ZRJournal* journal, int32_t severity, uint32_t message_id,
                             va_list args);
};

struct ZRJournalS {
  const ZRJournalOps* ops;
};

typedef struct ZRJournalAttributes {
  ZRExtension* output; /* output extension, or NULL for a journal that only looks up texts */
  int32_t line_size;   /* 1024 */
  int32_t reserved[5];
} ZRJournalAttributes;

/* ---- threads ------------------------------------------------------------------------- */
typedef struct ZRThreadAttributes {
  ZRThreadFunction function;
  void* argument;
  ZREvent* exit_event; /* posted when the function has returned */
  void* reserved[4];
} ZRThreadAttributes;

/* ---- national-language service -------------------------------------------------------- */
#define ZR_ENCODING_LATIN1 29
#define ZR_ENCODING_UTF8 20
typedef struct ZRNLSService {
  ZRConverter* (*zrnlsOpenDecoder)(int32_t encoding_id, int32_t reserved, ZRJournal* journal);
  ZRConverter* (*zrnlsOpenEncoder)(int32_t encoding_id, int32_t reserved, ZRJournal* journal);
  /* Never writes more than target_bytes; an encoder stops at a character that does not fit. */
  ZRStatus (*zrnlsTranscode)(ZRConverter* converter, const void* source, int64_t source_bytes,
                             void* target, int64_t target_bytes, int64_t* written,
                             int32_t flags);
  uint32_t (*zrnlsFoldChar)(uint32_t code_point, int32_t to_upper);
} ZRNLSService;

/* ---- clock ---------------------------------------------------------------------------- */
typedef struct ZRClockService {
  void (*local_time)(uint16_t* hour, uint16_t* minute, uint16_t* second, uint16_t* millisecond);
  void (*read_counter)(uint32_t* low, uint32_t* high);
  uint32_t (*ticks_per_second)(void);
  /* Calls sink for each text piece of the exception, in order. */
  ZRStatus (*exception_text)(ZRException* exception, ZRExceptionTextSink sink, void* state);
} ZRClockService;

/* ---- system information ------------------------------------------------------------------ */
typedef struct ZRProcessorInfo {
  int32_t status;      /* 0 when the record is valid */
  uint8_t bytes[124];  /* byte 119 (from the start of the record), bit 6: hardware random numbers */
} ZRProcessorInfo;

typedef struct ZRSystemInfo {
  int32_t host_name_length;    /* characters */
  char16_t host_name[256];
  int32_t cpu_count;
  int32_t cpu_core_count;
  const ZRProcessorInfo* processor;
} ZRSystemInfo;

/* ---- the host table ----------------------------------------------------------------------- */
struct ZRHandleS {
  uint32_t size; /* bytes of this table, so a module can tell which slots exist */
  uint32_t version;

  /* events */
  ZREvent* (*zrEventCreate)(ZRHandle* h, const void* attributes, int32_t reserved,
                            const char* name);
  ZRStatus (*zrEventPost)(ZREvent* event);
  ZRStatus (*zrEventReset)(ZREvent* event);
  ZRStatus (*zrEventDestroy)(ZREvent* event);

  /* locks */
  ZRLock* (*zrLockCreate)(ZRHandle* h, const void* attributes, int32_t reserved,
                          const char* name);
  ZRStatus (*zrLockAcquire)(ZRLock* lock, int32_t exclusive, int32_t wait);
  ZRStatus (*zrLockRelease)(ZRLock* lock);
  ZRStatus (*zrLockDestroy)(ZRLock* lock);

  /* extensions, found by name in the host's registry */
  ZRExtension* (*zrLoadExtension)(ZRHandle* h, const char16_t* name, int32_t length,
                                  int32_t reserved);
  ZRStatus (*zrExtensionRelease)(ZRExtension* extension);
  /* The extension's own function table (its layout is the extension's header). */
  const void* (*zrExtensionInterface)(ZRExtension* extension);

  /* journals */
  ZRJournal* (*zrJournalCreate)(ZRHandle* h, const ZRJournalAttributes* attributes,
                                int32_t reserved, const char* name);

  /* pools: zero-filled 16-byte aligned blocks, thread-safe, destroy frees everything */
  ZRPool* (*zrPoolCreate)(ZRHandle* h, const void* attributes, void* error, const char* name);
  void* (*zrPoolAlloc)(ZRPool* pool, uint64_t size, uint32_t flags);
  void (*zrPoolFree)(ZRPool* pool, void* block);
  void (*zrPoolDestroy)(ZRPool* pool);

  /* threads */
  ZRThread* (*zrThreadCreate)(ZRHandle* h, const ZRThreadAttributes* attributes,
                              ZRJournal* journal, const char* name);
  ZRStatus (*zrThreadDestroy)(ZRThread* thread); /* waits for the end */
  ZRThread* (*zrGetThreadHandle)(ZRHandle* h);   /* NULL for a thread the host does not know */
  const char* (*zrThreadGetName)(ZRThread* thread);
  uint32_t (*zrThreadGetState)(ZRThread* thread);
  ZRHandlerToken (*zrThreadPushHandler)(ZRThread* thread, ZRExceptionHandler handler,
                                        void* data, int32_t reserved);
  void (*zrThreadPopHandler)(ZRThread* thread, ZRHandlerToken token);
  ZRStatus (*zrThreadSetLocal)(ZRThread* thread, ZRTLSKey key, void* value);
  ZRStatus (*zrThreadGetLocal)(ZRThread* thread, ZRTLSKey key, void** value);
  /* Waits for count events (all, or any when wait_all is 0); milliseconds -1 waits forever.
   * With no events it sleeps for the time-out. */
  ZRStatus (*zrThreadWait)(ZRThread* thread, int32_t count, ZREvent** events, int32_t* posted,
                           uint8_t wait_all, int32_t milliseconds);
  /* Lets the host act on the thread: a pending abort raises ZR_EXC_ABORT here. */
  ZRStatus (*zrThreadPoll)(ZRThread* thread, const void* request);

  /* thread-local keys */
  ZRStatus (*zrTLSCreate)(ZRHandle* h, ZRTLSKey* key, int32_t reserved1, int32_t reserved2);
  ZRStatus (*zrTLSDestroy)(ZRHandle* h, ZRTLSKey key);

  /* name-value settings */
  int32_t (*zrNameValueExists)(ZRHandle* h, const char16_t* name, int32_t length);
  ZRStatus (*zrNameValueGet)(ZRHandle* h, const char16_t* name, int32_t length, int32_t type,
                             void* value, int64_t* bytes);
  ZRStatus (*zrNameValueSet)(ZRHandle* h, const char16_t* name, int32_t length, int32_t scope,
                             int32_t type, const void* value, int64_t bytes, int32_t reserved1,
                             int32_t reserved2);

  /* exceptions: raise delivers to the innermost handler of the current thread */
  void (*zrExceptionRaise)(ZRHandle* h, int32_t code, const char* text);
  void (*zrExceptionResume)(ZRException* exception, void* resume_point);
  int32_t (*zrExceptionCode)(ZRException* exception);

  /* services and well-known objects */
  const ZRNLSService* zrNLSService;
  const ZRClockService* zrClockService;
  ZRJournal* zrDefaultJournal;
  ZRThread* zrDefaultThread;

  /* (16, ZRSystemInfo*, 0x10200000), (16, double[2], 0x10800000): a clock pair whose
   * difference is a reading in seconds, (17, status, 0x10000000), (33, int32_t*, 0x10000000) */
  ZRStatus (*zrSystemControl)(int32_t operation, intptr_t argument, uint32_t flags);
};

/* The module's host table: set by the module's load exports. Each module defines it. */
ZRHandle* zrGetHandle(void);

#ifdef __cplusplus
} /* extern "C" */

namespace zr {

/* Thrown by zrExceptionResume: unwinds to the guarded block whose frame is resume_point. */
struct ZR_EXPORT Resume {
  void* resume_point;
};

/* Thrown when no handler resumed: ends the thread's current host call with failure. */
struct ZR_EXPORT Unwind {
  int32_t code;
};

}  // namespace zr
#endif

#endif /* ZR_ZR_H */
