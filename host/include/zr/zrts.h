/*
 * Table services: the interface of the host extension "zredcm".
 *
 * The engine loads the extension by name and takes its function table:
 *
 *     ZRExtension* ext = h->zrLoadExtension(h, u"zredcm", 6, 0);
 *     const ZRTS* ts = (const ZRTS*)h->zrExtensionInterface(ext);
 *
 * Work goes through handles of three kinds: an environment (from ZRTSAllocEnv on the table),
 * connections on it (one folder of table files each) and statements on a connection. Every
 * handle carries a primary and a fallback table; the inline functions at the end of this header
 * call an operation on the primary table, else on the fallback, so the engine never calls through
 * the table directly. Every operation takes the table it was found in first.
 *
 * Texts are 16-bit (UTF-16) with a length in characters, or ZRTS_NTS for NUL-terminated ones.
 * Every failed call leaves diagnostic records on its handle (ZRTSGetDiagRec).
 */
#ifndef ZR_ZRTS_H
#define ZR_ZRTS_H

#include <stddef.h>
#include <stdint.h>
#include <zr/zr.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- statuses ------------------------------------------------------------------------ */
#define ZRTS_SUCCESS ((ZRStatus)0)
#define ZRTS_SUCCESS_WITH_INFO ((ZRStatus)0x80FFF801)
#define ZRTS_ERROR ((ZRStatus)0x80FFF802)
#define ZRTS_INVALID_HANDLE ((ZRStatus)0x80FFF803)
#define ZRTS_NO_DATA ((ZRStatus)0x80FFF804)
#define ZRTS_NEED_DATA ((ZRStatus)0x80FFF805)
#define ZRTS_STILL_EXECUTING ((ZRStatus)0x80FFF806)
/* Neither table of the handle has the operation. */
#define ZRTS_NOT_IMPLEMENTED ((ZRStatus)0x80FFF8B7)
/* A function, not a macro that names its argument twice: callers hand it the call itself
 * (ZRTS_SUCCEEDED(ZRTSFreeEnv(h))), and a failed call must not be made a second time. */
static inline int zrts_succeeded_(ZRStatus status) {
  return status == ZRTS_SUCCESS || status == ZRTS_SUCCESS_WITH_INFO;
}
#define ZRTS_SUCCEEDED(status) zrts_succeeded_(status)

/* ---- handle kinds ---------------------------------------------------------------------- */
#define ZRTS_HANDLE_ENV 1
#define ZRTS_HANDLE_ENV_ALT 31
#define ZRTS_HANDLE_CONNECT 2
#define ZRTS_HANDLE_CONNECT_ALT 32
#define ZRTS_HANDLE_STMT 3
#define ZRTS_HANDLE_STMT_ALT 33

/* ---- lengths and attribute value kinds ------------------------------------------------- */
#define ZRTS_NTS (-3)        /* the text is NUL-terminated */
#define ZRTS_IS_POINTER (-4) /* the attribute value is an address */
#define ZRTS_IS_INTEGER (-5) /* the attribute value is a number */
#define ZRTS_IS_LENGTH (-9)  /* the attribute value is a length in bytes */

/* ---- connection attributes (database connections only; native connections accept them) -- */
#define ZRTS_ATTR_AUTOCOMMIT 102
#define ZRTS_ATTR_TXN_ISOLATION 108
#define ZRTS_TXN_READ_UNCOMMITTED 1

/* ---- statement attributes ---------------------------------------------------------------- */
#define ZRTS_ATTR_ROW_STRIDE 5        /* bytes from one bound row to the next */
#define ZRTS_ATTR_CURSOR_TYPE 6       /* accepted, no effect */
#define ZRTS_ATTR_CONCURRENCY 7       /* accepted, no effect */
#define ZRTS_ATTR_ROW_STATUS_PTR 25   /* accepted, no effect */
#define ZRTS_ATTR_ROWS_FETCHED_PTR 26 /* int32_t*: rows delivered by the last fetch */
#define ZRTS_ATTR_ROW_ARRAY_SIZE 27   /* rows per fetch block, or rows of the next bulk add */
#define ZRTS_ATTR_HOST_20018 20018    /* host tuning, accepted, no effect */
#define ZRTS_ATTR_HOST_20023 20023    /* host tuning, accepted, no effect */
#define ZRTS_ATTR_HOST_20301 20301    /* host tuning, accepted, no effect */

/* ---- value types ---------------------------------------------------------------------- */
/* ZRTSBindCol and ZRTSBindParameter */
#define ZRTS_C_TEXT 3   /* 8-bit text, NUL-terminated on fetch */
#define ZRTS_C_INT 10   /* int32_t */
#define ZRTS_C_DOUBLE 8 /* 8-byte double */
/* ZRTSBindArray */
#define ZRTS_ARRAY_TEXT 1   /* fixed-width text, not terminated */
#define ZRTS_ARRAY_DOUBLE 6 /* 8-byte double (also dates and datetimes) */
#define ZRTS_ARRAY_INT64 8  /* 8-byte integer */

/* ---- SQL types reported by ZRTSDescribeCol and ZRTSColumns ------------------------------- */
#define ZRTS_SQL_CHAR 1
#define ZRTS_SQL_DOUBLE 8
#define ZRTS_SQL_DATE 91
#define ZRTS_SQL_DATETIME 93

/* ---- ZRTSBulkOperations ------------------------------------------------------------------ */
#define ZRTS_BULK_ADD 4 /* add the bound rows to the table of the executed SELECT */

/* ---- indicators ------------------------------------------------------------------------ */
/* -1 is missing; -89 to -62 the host's missing values: -89 "._", -88 ".", -87 ".A" to -62 ".Z".
 * Any other value is the value's length in bytes. */
#define ZRTS_NULL_DATA (-1)
#define ZRTS_MISSING_UNDERSCORE (-89)
#define ZRTS_MISSING (-88)
#define ZRTS_MISSING_A (-87)
#define ZRTS_MISSING_Z (-62)

/* ---- records --------------------------------------------------------------------------- */
/* One column of a row-wise bound block (80 bytes). The addresses are those of row 0; row r is
 * found r * stride bytes further (ZRTS_ATTR_ROW_STRIDE, or the span of the bound addresses). */
typedef struct ZRTS_BIND_ARRAY_STRUCT {
  int32_t column;     /* +0  result column, from 1 */
  int32_t value_type; /* +4  ZRTS_ARRAY_TEXT, ZRTS_ARRAY_DOUBLE, ZRTS_ARRAY_INT64 */
  int32_t flags;      /* +8  set by the caller, not interpreted */
  int32_t reserved1;  /* +12 */
  void* value;        /* +16 */
  int64_t value_size; /* +24 width in bytes: 8 for numbers, the text width */
  int16_t* indicator; /* +32 */
  uint8_t reserved2[36];
  int32_t mode; /* +76 set by the caller, not interpreted */
} ZRTS_BIND_ARRAY_STRUCT;

/* One per bound column: the outcome for the column in the last fetch or bulk add
 * (ZRTS_SUCCESS, or ZRTS_SUCCESS_WITH_INFO when a text was cut to its width). */
typedef struct ZRTSRETURN {
  ZRStatus status;
  int32_t reserved;
} ZRTSRETURN;

/* One table of a publication (ZRTSPublish). */
typedef struct ZRTSPublishTable {
  const char* table;  /* its name, as written */
  const char* staged; /* the staged table file, a name the table services open */
  const char* file;   /* the table file's name in the folder, as the folder spells it */
  int32_t append;     /* 1: its rows are added to the earlier table's; 0: they replace them */
} ZRTSPublishTable;

/* Staged tables put into the table files of one folder in one SQLite transaction: every program
 * that has a table file open keeps it and reads the new rows, and a failure, a kill or a crash
 * leaves the folder with all the earlier tables or all the new ones (what SQLite leaves behind
 * is rolled back by the next reader). The caller fills the first part; the rest tells why a
 * publication failed. */
typedef struct ZRTSPublication {
  int32_t folder;             /* the folder of the table files, an open descriptor */
  const char* shown;          /* the folder as messages name it */
  const char* staging;        /* a folder of the caller's where a file may be made for the
                               * commit, named as the table services open it; NULL: none */
  const ZRTSPublishTable* tables;
  int32_t count;
  int32_t wait_ms;            /* how long, in all, it waits for other programs' locks */
  /* out */
  int32_t held;               /* the table another program held past the wait, or -1 */
  int32_t out_of_memory;      /* memory ran out: nothing was committed */
  int32_t partly;             /* some tables took their rows and the others not (a table file
                               * in write-ahead log mode commits on its own) */
  int32_t* committed;         /* per table, 1 when it took its rows, -1 when what it holds
                               * could not be read after a commit that failed at its end
                               * (may be NULL) */
  char* error;                /* why it failed; for a held table, who holds it and how; with
                               * ZRTS_SUCCESS_WITH_INFO, the step after SQLite's commit point
                               * that failed, every table holding its new rows */
  int32_t error_size;
  int32_t apart;              /* with partly, why some committed apart from the others: one of
                               * ZRTS_APART_* */
} ZRTSPublication;

#define ZRTS_APART_UNKNOWN 0
#define ZRTS_APART_LOG_TABLE 1  /* a table file in write-ahead log mode commits on its own */
#define ZRTS_APART_ONE_BY_ONE 2 /* a folder whose full name is too long for SQLite to commit
                                 * its files together: each table commits on its own */
#define ZRTS_APART_NOT_TABLE 3  /* a file that is no table file is replaced once the others
                                 * are committed */

typedef struct ZRTS ZRTS;

/* The part of a handle the caller may read: its kind and its two tables. */
typedef struct ZRTSHandle {
  int32_t kind;
  const ZRTS* primary;
  const ZRTS* fallback;
} ZRTSHandle;

/* ---- the table ----------------------------------------------------------------------- */
/* Only ever appended to; size tells which operations a table has. A NULL slot means the
 * table lacks the operation. */
struct ZRTS {
  uint32_t size;
  uint32_t version;

  ZRStatus (*ZRTSAllocEnv)(const ZRTS* ts, ZRTSHandle** environment, int32_t reserved);
  ZRStatus (*ZRTSFreeEnv)(const ZRTS* ts, ZRTSHandle* environment);
  ZRStatus (*ZRTSAllocConnect)(const ZRTS* ts, ZRTSHandle* environment, ZRTSHandle** connection,
                               int32_t reserved);
  ZRStatus (*ZRTSSetConnectAttr)(const ZRTS* ts, ZRTSHandle* connection, int32_t attribute,
                                 intptr_t value, int32_t value_kind);
  /* Native text: (DRIVER=BASE;LOCKTABLE=SHARE|SHRREAD;CATALOG=y;schema=(name=N;primarypath='F'))
   * binds the connection to folder F ('' inside the quotes stands for one quote). SHRREAD
   * connections only read. The text is copied to out (capacity characters with the NUL). */
  ZRStatus (*ZRTSConnectDriver)(const ZRTS* ts, ZRTSHandle* connection, void* window,
                                const char16_t* text, int32_t length, char16_t* out,
                                int32_t capacity, int32_t* out_length, int32_t completion);
  ZRStatus (*ZRTSDisconnect)(const ZRTS* ts, ZRTSHandle* connection);
  ZRStatus (*ZRTSFreeConnect)(const ZRTS* ts, ZRTSHandle* connection);
  ZRStatus (*ZRTSAllocStmt)(const ZRTS* ts, ZRTSHandle* connection, ZRTSHandle** statement,
                            int32_t reserved);
  ZRStatus (*ZRTSSetStmtAttr)(const ZRTS* ts, ZRTSHandle* statement, int32_t attribute,
                              intptr_t value, int32_t value_kind);
  ZRStatus (*ZRTSPrepare)(const ZRTS* ts, ZRTSHandle* statement, const char16_t* sql,
                          int32_t length);
  ZRStatus (*ZRTSExecDirect)(const ZRTS* ts, ZRTSHandle* statement, const char16_t* sql,
                             int32_t length);
  /* The one int parameter of a prepared SELECT: (1, 1, ZRTS_C_INT, 4, 4, 0, &int, 4, &ind). */
  ZRStatus (*ZRTSBindParameter)(const ZRTS* ts, ZRTSHandle* statement, int32_t number,
                                int32_t direction, int32_t value_type, int32_t sql_type,
                                uint64_t column_size, int32_t digits, void* value,
                                int64_t buffer_length, int64_t* indicator);
  ZRStatus (*ZRTSExecute)(const ZRTS* ts, ZRTSHandle* statement);
  /* Columns of a prepared SELECT, from 1; ZRTS_NO_DATA past the last. */
  ZRStatus (*ZRTSDescribeCol)(const ZRTS* ts, ZRTSHandle* statement, int32_t column, char16_t* name,
                              int32_t capacity, int32_t* name_length, int32_t* sql_type,
                              uint64_t* size, int32_t* digits, int32_t* nullable);
  /* A result set with one row per column of the table, in catalogue layout: 3 table name,
   * 4 column name, 5 SQL type, 6 type name, 7 size, 9 decimal digits, 11 nullable (1),
   * 17 position from 1, 18 "YES". A missing table gives no rows. */
  ZRStatus (*ZRTSColumns)(const ZRTS* ts, ZRTSHandle* statement, const char16_t* catalog,
                          int32_t catalog_length, const char16_t* schema, int32_t schema_length,
                          const char16_t* table, int32_t table_length, const char16_t* column,
                          int32_t column_length);
  /* One value per fetch: ZRTS_C_TEXT (length = buffer bytes), ZRTS_C_INT, ZRTS_C_DOUBLE. */
  ZRStatus (*ZRTSBindCol)(const ZRTS* ts, ZRTSHandle* statement, int32_t column, int32_t value_type,
                          void* buffer, int64_t length, int64_t* indicator);
  /* Row-wise block binding; the bindings stay until the statement is freed. */
  ZRStatus (*ZRTSBindArray)(const ZRTS* ts, ZRTSHandle* statement, int32_t count,
                            ZRTS_BIND_ARRAY_STRUCT* bindings, ZRTSRETURN* returns,
                            int32_t reserved);
  /* Next block (ZRTS_ATTR_ROW_ARRAY_SIZE rows) into the bound block, or the next row into
   * ZRTSBindCol bindings; ZRTS_NO_DATA only when no row came. */
  ZRStatus (*ZRTSFetch)(const ZRTS* ts, ZRTSHandle* statement);
  ZRStatus (*ZRTSBulkOperations)(const ZRTS* ts, ZRTSHandle* statement, int32_t operation);
  ZRStatus (*ZRTSFreeStmt)(const ZRTS* ts, ZRTSHandle* statement);
  /* Record from 1: state (5 characters and a NUL), native code (the SQLite result code, or
   * 0), message; ZRTS_NO_DATA after the last. */
  ZRStatus (*ZRTSGetDiagRec)(const ZRTS* ts, ZRTSHandle* handle, int32_t record, char16_t* state,
                             int32_t* native, char16_t* text, int32_t capacity, int32_t* length);
  /* Puts staged tables into a folder's table files (ZRTSPublication); ZRTS_SUCCESS once
   * committed, ZRTS_SUCCESS_WITH_INFO once committed though a step after SQLite's commit point
   * failed (error says which), ZRTS_ERROR with the publication's out fields set, ZR_E_NOMEM
   * when memory ran out before anything was committed. Takes no handle: it needs no connection of the caller's. */
  ZRStatus (*ZRTSPublish)(const ZRTS* ts, ZRTSPublication* publication);
};

/* ---- dispatch -------------------------------------------------------------------------- */
#define ZRTS_HAS_(table, op)                                                       \
  ((table) != NULL && offsetof(ZRTS, op) + sizeof((table)->op) <= (table)->size && \
   (table)->op != NULL)

#define ZRTS_KIND_IS_(handle, k) ((handle)->kind == (k) || (handle)->kind == (k) + 30)

#define ZRTS_DISPATCH_(handle, ok, op, ...)                           \
  do {                                                                \
    if ((handle) == NULL || !(ok)) return ZRTS_INVALID_HANDLE;        \
    if (ZRTS_HAS_((handle)->primary, op))                             \
      return (handle)->primary->op((handle)->primary, __VA_ARGS__);   \
    if (ZRTS_HAS_((handle)->fallback, op))                            \
      return (handle)->fallback->op((handle)->fallback, __VA_ARGS__); \
    return ZRTS_NOT_IMPLEMENTED;                                      \
  } while (0)

#define ZRTS_ON_ENV_(h, op, ...) \
  ZRTS_DISPATCH_(h, ZRTS_KIND_IS_(h, ZRTS_HANDLE_ENV), op, __VA_ARGS__)
#define ZRTS_ON_CONNECT_(h, op, ...) \
  ZRTS_DISPATCH_(h, ZRTS_KIND_IS_(h, ZRTS_HANDLE_CONNECT), op, __VA_ARGS__)
#define ZRTS_ON_STMT_(h, op, ...) \
  ZRTS_DISPATCH_(h, ZRTS_KIND_IS_(h, ZRTS_HANDLE_STMT), op, __VA_ARGS__)

static inline ZRStatus ZRTSAllocEnv(const ZRTS* ts, ZRTSHandle** environment, int32_t reserved) {
  if (!ZRTS_HAS_(ts, ZRTSAllocEnv)) return ts == NULL ? ZRTS_INVALID_HANDLE : ZRTS_NOT_IMPLEMENTED;
  return ts->ZRTSAllocEnv(ts, environment, reserved);
}
static inline ZRStatus ZRTSFreeEnv(ZRTSHandle* environment) {
  ZRTS_ON_ENV_(environment, ZRTSFreeEnv, environment);
}
static inline ZRStatus ZRTSAllocConnect(ZRTSHandle* environment, ZRTSHandle** connection,
                                        int32_t reserved) {
  ZRTS_ON_ENV_(environment, ZRTSAllocConnect, environment, connection, reserved);
}
static inline ZRStatus ZRTSSetConnectAttr(ZRTSHandle* connection, int32_t attribute, intptr_t value,
                                          int32_t value_kind) {
  ZRTS_ON_CONNECT_(connection, ZRTSSetConnectAttr, connection, attribute, value, value_kind);
}
static inline ZRStatus ZRTSConnectDriver(ZRTSHandle* connection, void* window, const char16_t* text,
                                         int32_t length, char16_t* out, int32_t capacity,
                                         int32_t* out_length, int32_t completion) {
  ZRTS_ON_CONNECT_(connection, ZRTSConnectDriver, connection, window, text, length, out, capacity,
                   out_length, completion);
}
static inline ZRStatus ZRTSDisconnect(ZRTSHandle* connection) {
  ZRTS_ON_CONNECT_(connection, ZRTSDisconnect, connection);
}
static inline ZRStatus ZRTSFreeConnect(ZRTSHandle* connection) {
  ZRTS_ON_CONNECT_(connection, ZRTSFreeConnect, connection);
}
static inline ZRStatus ZRTSAllocStmt(ZRTSHandle* connection, ZRTSHandle** statement,
                                     int32_t reserved) {
  ZRTS_ON_CONNECT_(connection, ZRTSAllocStmt, connection, statement, reserved);
}
static inline ZRStatus ZRTSSetStmtAttr(ZRTSHandle* statement, int32_t attribute, intptr_t value,
                                       int32_t value_kind) {
  ZRTS_ON_STMT_(statement, ZRTSSetStmtAttr, statement, attribute, value, value_kind);
}
static inline ZRStatus ZRTSPrepare(ZRTSHandle* statement, const char16_t* sql, int32_t length) {
  ZRTS_ON_STMT_(statement, ZRTSPrepare, statement, sql, length);
}
static inline ZRStatus ZRTSExecDirect(ZRTSHandle* statement, const char16_t* sql, int32_t length) {
  ZRTS_ON_STMT_(statement, ZRTSExecDirect, statement, sql, length);
}
static inline ZRStatus ZRTSBindParameter(ZRTSHandle* statement, int32_t number, int32_t direction,
                                         int32_t value_type, int32_t sql_type, uint64_t column_size,
                                         int32_t digits, void* value, int64_t buffer_length,
                                         int64_t* indicator) {
  ZRTS_ON_STMT_(statement, ZRTSBindParameter, statement, number, direction, value_type, sql_type,
                column_size, digits, value, buffer_length, indicator);
}
static inline ZRStatus ZRTSExecute(ZRTSHandle* statement) {
  ZRTS_ON_STMT_(statement, ZRTSExecute, statement);
}
static inline ZRStatus ZRTSDescribeCol(ZRTSHandle* statement, int32_t column, char16_t* name,
                                       int32_t capacity, int32_t* name_length, int32_t* sql_type,
                                       uint64_t* size, int32_t* digits, int32_t* nullable) {
  ZRTS_ON_STMT_(statement, ZRTSDescribeCol, statement, column, name, capacity, name_length,
                sql_type, size, digits, nullable);
}
static inline ZRStatus ZRTSColumns(ZRTSHandle* statement, const char16_t* catalog,
                                   int32_t catalog_length, const char16_t* schema,
                                   int32_t schema_length, const char16_t* table,
                                   int32_t table_length, const char16_t* column,
                                   int32_t column_length) {
  ZRTS_ON_STMT_(statement, ZRTSColumns, statement, catalog, catalog_length, schema, schema_length,
                table, table_length, column, column_length);
}
static inline ZRStatus ZRTSBindCol(ZRTSHandle* statement, int32_t column, int32_t value_type,
                                   void* buffer, int64_t length, int64_t* indicator) {
  ZRTS_ON_STMT_(statement, ZRTSBindCol, statement, column, value_type, buffer, length, indicator);
}
static inline ZRStatus ZRTSBindArray(ZRTSHandle* statement, int32_t count,
                                     ZRTS_BIND_ARRAY_STRUCT* bindings, ZRTSRETURN* returns,
                                     int32_t reserved) {
  ZRTS_ON_STMT_(statement, ZRTSBindArray, statement, count, bindings, returns, reserved);
}
static inline ZRStatus ZRTSFetch(ZRTSHandle* statement) {
  ZRTS_ON_STMT_(statement, ZRTSFetch, statement);
}
static inline ZRStatus ZRTSBulkOperations(ZRTSHandle* statement, int32_t operation) {
  ZRTS_ON_STMT_(statement, ZRTSBulkOperations, statement, operation);
}
static inline ZRStatus ZRTSFreeStmt(ZRTSHandle* statement) {
  ZRTS_ON_STMT_(statement, ZRTSFreeStmt, statement);
}
static inline ZRStatus ZRTSGetDiagRec(ZRTSHandle* handle, int32_t record, char16_t* state,
                                      int32_t* native, char16_t* text, int32_t capacity,
                                      int32_t* length) {
  ZRTS_DISPATCH_(handle,
                 ZRTS_KIND_IS_(handle, ZRTS_HANDLE_ENV) ||
                     ZRTS_KIND_IS_(handle, ZRTS_HANDLE_CONNECT) ||
                     ZRTS_KIND_IS_(handle, ZRTS_HANDLE_STMT),
                 ZRTSGetDiagRec, handle, record, state, native, text, capacity, length);
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZR_ZRTS_H */
