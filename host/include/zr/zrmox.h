/*
 * The model-fitting extension "zrmox": weighted least squares of a target on numeric, class and
 * crossed effects, with optional forward, backward or stepwise selection of effects, estimates
 * read back and new rows scored.
 *
 * A module loads it with zrLoadExtension(h, u"zrmox", 5, 0), finds ZRMOXInterface through
 * zrExtensionInterface and makes fitting objects with zrmoxCreate. An object carries its own
 * table of operations; the inline functions below call them and answer ZRMOX_E_NO_OPERATION
 * (or NULL) for an operation the table lacks.
 *
 * Use: declare the variables (columns of a packed row buffer), create the model, add its
 * effects in order, pass the rows (zrmoxSetData), fit, query and score. One object is used by
 * one thread at a time; objects share nothing.
 *
 * The fit:
 * - A row enters the fit when its target, its weight and every numeric value the model uses are
 *   present (not missing, finite), its weight is above 0 and none of its class texts is blank.
 * - Class levels are the texts (trailing blanks removed) seen in the rows used, in byte order.
 *   A crossed effect has one column per observed cell of its class variables (cells in the
 *   order of their levels, the first variable slowest), times the product of its numeric
 *   variables; without class variables it is that product alone. An effect without variables
 *   is a column of ones (the intercept).
 * - Columns are taken in model order; a column linearly dependent on those before it gets the
 *   estimate 0, so after an intercept the last level of a class is the reference.
 * - Criteria (n rows used, p columns not aliased, SSE the weighted residual sum of squares,
 *   floored above 0 so that an exact fit still compares): AIC n ln(SSE/n) + 2p, AICC
 *   n ln(SSE/n) + n(n+p)/(n-p-2), SBC n ln(SSE/n) + p ln(n). A step is taken only when it
 *   lowers the criterion. Criterion none uses the F test of the effect at the entry level (and
 *   the stay level, or the entry level when the stay level is missing).
 * - Forward starts from the effects whose flag is 0 and adds the best candidate (flag 1) while
 *   that improves; backward starts from every effect and removes candidates; stepwise starts
 *   as forward and at each step takes the best single addition or removal.
 *
 * Estimates (query 14): one per column of the full model in model order (0 for an aliased
 * column or an effect not selected), then the root mean squared error.
 */
#ifndef ZR_ZRMOX_H
#define ZR_ZRMOX_H

#include <zr/zr.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- results (ZRStatus; 0 is success) ---- */
#define ZRMOX_E_INVALID ((ZRStatus)0x82BFE001)      /* no object, a bad record or argument */
#define ZRMOX_E_NO_OPERATION ((ZRStatus)0x82BFE002) /* the table lacks the operation */
#define ZRMOX_E_NOT_FITTED ((ZRStatus)0x82BFE003)   /* nothing was fitted (no rows used) */
#define ZRMOX_E_TOO_LARGE ((ZRStatus)0x82BFE004)    /* more columns than ZRMOX_MAX_COLUMNS */
#define ZRMOX_E_NOMEM ZR_E_NOMEM

#define ZRMOX_ROLE_CLASS 0
#define ZRMOX_ROLE_NUMERIC 1
#define ZRMOX_ROLE_TARGET 2
#define ZRMOX_ROLE_WEIGHT 3
#define ZRMOX_TYPE_NUMERIC 1
#define ZRMOX_TYPE_CHARACTER 2

#define ZRMOX_METHOD_FORWARD 0
#define ZRMOX_METHOD_BACKWARD 1
#define ZRMOX_METHOD_STEPWISE 2
#define ZRMOX_CRITERION_NONE 0
#define ZRMOX_CRITERION_AIC 1
#define ZRMOX_CRITERION_AICC 2
#define ZRMOX_CRITERION_SBC 3

#define ZRMOX_QUERY_CAN_SCORE 3       /* uint8_t: 1 when the fit can score */
#define ZRMOX_QUERY_ESTIMATE_COUNT 13 /* int32_t */
#define ZRMOX_QUERY_ESTIMATES 14      /* const double*: owned by the object */

#define ZRMOX_MAX_EFFECT_VARIABLES 30
#define ZRMOX_MAX_TEXT_LENGTH 32767
/* The cross-product matrix is dense: a model beyond this many columns is refused. */
#define ZRMOX_MAX_COLUMNS 2000

typedef struct ZRMOXObjectS ZRMOXObject;
typedef struct ZRMOXVariableS ZRMOXVariable;
typedef struct ZRMOXModelS ZRMOXModel;

/* Creation record, 88 bytes. */
typedef struct ZRMOXCreateRecord {
  int32_t version;      /* +0: 77 */
  int32_t reserved0;    /* +4 */
  int32_t name_width;   /* +8: 32 */
  int32_t reserved1[2]; /* +12 */
  int32_t options;      /* +20: 1 */
  uint8_t reserved2[24];
  const char* title; /* +48: may be NULL */
  int64_t reserved3;
  int32_t mode; /* +64: 2 */
  uint8_t reserved4[20];
} ZRMOXCreateRecord;

/* Variable record, 72 bytes: one column of the row buffer. */
typedef struct ZRMOXVariableRecord {
  int32_t role; /* +0: ZRMOX_ROLE_* */
  int32_t reserved0;
  int32_t sequence;    /* +8: 1 for the first variable, counting up */
  int32_t type;        /* +12: ZRMOX_TYPE_*; class variables are character */
  int32_t width;       /* +16: display width */
  int32_t length;      /* +20: bytes in a row: 8 for numeric, the text length for character */
  int32_t name_length; /* +24 */
  int32_t reserved1[3];
  int64_t offset;   /* +40: byte offset in a row */
  const char* name; /* +48: name_length bytes */
  uint8_t reserved2[16];
} ZRMOXVariableRecord;

/* Model record, 56 bytes. */
typedef struct ZRMOXModelRecord {
  const char* name;  /* +0 */
  const char* label; /* +8 */
  int32_t kind;      /* +16: 11 */
  int32_t link;      /* +20: 11 */
  uint8_t reserved[32];
} ZRMOXModelRecord;

/* Effect record, 280 bytes. flag 0: always in the model; 1: a selection candidate. */
typedef struct ZRMOXEffectRecord {
  int64_t reserved0;
  const char* name;       /* +8 */
  int32_t name_length;    /* +16 */
  int32_t variable_count; /* +20: 0 to ZRMOX_MAX_EFFECT_VARIABLES */
  int32_t class_count;    /* +24: how many of them are class variables */
  int32_t reserved1;
  ZRMOXVariable* variables[ZRMOX_MAX_EFFECT_VARIABLES]; /* +32 */
  uint8_t reserved2;                                    /* +272 */
  uint8_t flag;                                         /* +273 */
  uint8_t reserved3[6];
} ZRMOXEffectRecord;

/* Selection record, 40 bytes. */
typedef struct ZRMOXSelectionRecord {
  int32_t method;    /* +0: ZRMOX_METHOD_* */
  int32_t criterion; /* +4: ZRMOX_CRITERION_* */
  int64_t reserved0;
  double entry_level; /* +16: significance to enter (criterion none) */
  double stay_level;  /* +24: significance to stay; missing: the entry level */
  int64_t reserved1;
} ZRMOXSelectionRecord;

typedef struct ZRMOXObjectOps {
  /* A new variable; NULL for a bad record or a name already declared. */
  ZRMOXVariable* (*zrmoxAddVariable)(ZRMOXObject* object, const ZRMOXVariableRecord* record);
  ZRMOXVariable* (*zrmoxFindVariable)(ZRMOXObject* object, const char* name, int32_t length);
  /* The object's one model; NULL when it already has one. */
  ZRMOXModel* (*zrmoxCreateModel)(ZRMOXObject* object, const ZRMOXModelRecord* record);
  ZRStatus (*zrmoxAddEffect)(ZRMOXObject* object, ZRMOXModel* model,
                             const ZRMOXEffectRecord* record);
  /* Reads count rows of row_size bytes each; nothing of the buffer is kept. Every variable
   * must lie inside a row. Replaces rows passed before and any fit. */
  ZRStatus (*zrmoxSetData)(ZRMOXObject* object, const void* rows, int64_t count, int64_t row_size,
                           int32_t reserved);
  /* Fits the rows passed; selection NULL fits every effect. */
  ZRStatus (*zrmoxFit)(ZRMOXObject* object, const ZRMOXSelectionRecord* selection,
                       int32_t reserved);
  ZRStatus (*zrmoxQuery)(ZRMOXObject* object, int32_t code, void* out, int32_t reserved);
  /* One prediction per row, in row order; the host's missing value for a row with a missing
   * numeric value or a class level or cell the fit did not see. Owned by the object, valid
   * until the next score or its destruction. NULL when nothing was fitted. */
  const double* (*zrmoxScore)(ZRMOXObject* object, const void* rows, int64_t count,
                              int64_t row_size);
  /* Frees the object and sets *object to NULL. */
  ZRStatus (*zrmoxDestroy)(ZRMOXObject** object);
} ZRMOXObjectOps;

struct ZRMOXObjectS {
  const ZRMOXObjectOps* ops;
};

typedef struct ZRMOXInterface {
  uint32_t size; /* bytes of this table */
  /* A new fitting object; NULL when the record is not version 77. */
  ZRMOXObject* (*zrmoxCreate)(ZRExtension* extension, const ZRMOXCreateRecord* record,
                              int32_t reserved);
} ZRMOXInterface;

#define ZRMOX_HAS_OP(object, op) \
  ((object) != NULL && (object)->ops != NULL && (object)->ops->op != NULL)

static inline ZRMOXVariable* zrmoxAddVariable(ZRMOXObject* object,
                                              const ZRMOXVariableRecord* record) {
  return ZRMOX_HAS_OP(object, zrmoxAddVariable) ? object->ops->zrmoxAddVariable(object, record)
                                                : NULL;
}
static inline ZRMOXVariable* zrmoxFindVariable(ZRMOXObject* object, const char* name,
                                               int32_t length) {
  return ZRMOX_HAS_OP(object, zrmoxFindVariable)
             ? object->ops->zrmoxFindVariable(object, name, length)
             : NULL;
}
static inline ZRMOXModel* zrmoxCreateModel(ZRMOXObject* object, const ZRMOXModelRecord* record) {
  return ZRMOX_HAS_OP(object, zrmoxCreateModel) ? object->ops->zrmoxCreateModel(object, record)
                                                : NULL;
}
static inline ZRStatus zrmoxAddEffect(ZRMOXObject* object, ZRMOXModel* model,
                                      const ZRMOXEffectRecord* record) {
  return ZRMOX_HAS_OP(object, zrmoxAddEffect) ? object->ops->zrmoxAddEffect(object, model, record)
                                              : ZRMOX_E_NO_OPERATION;
}
static inline ZRStatus zrmoxSetData(ZRMOXObject* object, const void* rows, int64_t count,
                                    int64_t row_size, int32_t reserved) {
  return ZRMOX_HAS_OP(object, zrmoxSetData)
             ? object->ops->zrmoxSetData(object, rows, count, row_size, reserved)
             : ZRMOX_E_NO_OPERATION;
}
static inline ZRStatus zrmoxFit(ZRMOXObject* object, const ZRMOXSelectionRecord* selection,
                                int32_t reserved) {
  return ZRMOX_HAS_OP(object, zrmoxFit) ? object->ops->zrmoxFit(object, selection, reserved)
                                        : ZRMOX_E_NO_OPERATION;
}
static inline ZRStatus zrmoxQuery(ZRMOXObject* object, int32_t code, void* out, int32_t reserved) {
  return ZRMOX_HAS_OP(object, zrmoxQuery) ? object->ops->zrmoxQuery(object, code, out, reserved)
                                          : ZRMOX_E_NO_OPERATION;
}
static inline const double* zrmoxScore(ZRMOXObject* object, const void* rows, int64_t count,
                                       int64_t row_size) {
  return ZRMOX_HAS_OP(object, zrmoxScore) ? object->ops->zrmoxScore(object, rows, count, row_size)
                                          : NULL;
}
static inline ZRStatus zrmoxDestroy(ZRMOXObject** object) {
  if (object == NULL || !ZRMOX_HAS_OP(*object, zrmoxDestroy)) return ZRMOX_E_NO_OPERATION;
  return (*object)->ops->zrmoxDestroy(object);
}

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(ZRMOXCreateRecord) == 88 && offsetof(ZRMOXCreateRecord, title) == 48 &&
                  offsetof(ZRMOXCreateRecord, mode) == 64 &&
                  offsetof(ZRMOXCreateRecord, options) == 20,
              "the creation record keeps its byte offsets");
static_assert(sizeof(ZRMOXVariableRecord) == 72 && offsetof(ZRMOXVariableRecord, offset) == 40 &&
                  offsetof(ZRMOXVariableRecord, name) == 48 &&
                  offsetof(ZRMOXVariableRecord, name_length) == 24,
              "the variable record keeps its byte offsets");
static_assert(sizeof(ZRMOXModelRecord) == 56 && offsetof(ZRMOXModelRecord, kind) == 16,
              "the model record keeps its byte offsets");
static_assert(sizeof(ZRMOXEffectRecord) == 280 && offsetof(ZRMOXEffectRecord, variables) == 32 &&
                  offsetof(ZRMOXEffectRecord, flag) == 273,
              "the effect record keeps its byte offsets");
static_assert(sizeof(ZRMOXSelectionRecord) == 40 &&
                  offsetof(ZRMOXSelectionRecord, entry_level) == 16 &&
                  offsetof(ZRMOXSelectionRecord, stay_level) == 24,
              "the selection record keeps its byte offsets");
#endif

#endif /* ZR_ZRMOX_H */
