/*
 * The LP solver extension "zrelnqs": linear programmes loaded row by row, solved by the simplex
 * method, their status, objective, values, duals, reduced costs and basis read back.
 *
 * A module loads it with zrLoadExtension(h, u"zrelnqs", 7, 0), finds ZRLNQSInterface through
 * zrExtensionInterface and makes problems with zrlnqsCreateProblem. A problem carries its own
 * table of operations (like a journal); the inline functions below call them.
 *
 * Each problem is independent: problems made from one extension handle may be loaded, solved and
 * read at the same time on different threads. One problem is used by one thread at a time.
 *
 * Conventions of the values read back:
 * - The objective is in the problem's own sense (the maximum of a maximisation).
 * - The dual of row i is d(objective)/d(rhs i) in the problem's own sense: a binding 'L' row of a
 *   maximisation has a dual >= 0, a binding 'G' row of a maximisation a dual <= 0; the signs
 *   turn over for a minimisation.
 * - The reduced cost of column j is c_j - (column j)' * duals.
 * - DBL_MAX (and infinity) is an absent bound: as a column's upper bound, as the rhs of an 'L'
 *   row; -DBL_MAX likewise as a lower bound and as the rhs of a 'G' row.
 */
#ifndef ZR_ZRELNQS_H
#define ZR_ZRELNQS_H

#include <zr/zr.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- results of the operations (ZRStatus; 0 is success) ---- */
#define ZRLNQS_E_INVALID ((ZRStatus)0x80BFEB01) /* no problem, NULL array, bad count or code */
/* NaN, a bound that excludes every value, a row start or column index out of order */
#define ZRLNQS_E_DATA ((ZRStatus)0x80BFEB02)
#define ZRLNQS_E_UNSUPPORTED \
  ((ZRStatus)0x80BFEB03) /* ranges, row counts, reserved pointers, another form */
#define ZRLNQS_E_NOT_LOADED ((ZRStatus)0x80BFEB04)  /* nothing loaded yet */
#define ZRLNQS_E_NOT_SOLVED ((ZRStatus)0x80BFEB05)  /* not solved since the last load */
#define ZRLNQS_E_NO_SOLUTION ((ZRStatus)0x80BFEB06) /* the solve left no point to read */
#define ZRLNQS_E_OPTION ((ZRStatus)0x80BFEB07)      /* unknown option or value out of range */
#define ZRLNQS_E_ATTRIBUTE ((ZRStatus)0x80BFEB08)   /* unknown attribute */
#define ZRLNQS_E_INDEX ((ZRStatus)0x80BFEB09)       /* an index outside the rows or columns */
#define ZRLNQS_E_SOLVER ((ZRStatus)0x80BFEB0A)      /* the solver failed on the way */
#define ZRLNQS_E_NOMEM ZR_E_NOMEM

/* ---- results of zrlnqsSolve ---- */
#define ZRLNQS_SOLVE_RAN 0
#define ZRLNQS_SOLVE_NO_MEMORY 1
#define ZRLNQS_SOLVE_INTERNAL 2
#define ZRLNQS_SOLVE_NOT_LOADED 3

/* ---- creation: zrlnqsCreateProblem(extension, &code, name, 1, 3, 0, 0) ---- */
#define ZRLNQS_VERSION 1
#define ZRLNQS_KIND_LP 3

/* ---- loading ---- */
#define ZRLNQS_MINIMIZE 1
#define ZRLNQS_MAXIMIZE (-1)
#define ZRLNQS_INDEX_BASE_0 0 /* indexes count from 0 */
#define ZRLNQS_ROW_WISE 3     /* the matrix is given row by row */

/* ---- options ---- */
#define ZRLNQS_INT_PRESOLVE 100     /* 0 off (the default), 1 on */
#define ZRLNQS_INT_LOGLEVEL 140     /* detail of an attached message sink, 0 to 4; 1 by default */
#define ZRLNQS_INT_ALGORITHM 160    /* 1 primal simplex; 0 and every other value the dual simplex */
#define ZRLNQS_INT_RESERVED1 1110   /* accepted and ignored */
#define ZRLNQS_INT_RESERVED2 100001 /* accepted and ignored */
#define ZRLNQS_INT_RESERVED3 100100 /* accepted and ignored */
#define ZRLNQS_DBL_TIME_LIMIT 120   /* wall-clock seconds of one solve, above 0; infinity: none */

/* ---- attributes ---- */
#define ZRLNQS_ATTR_STATUS 130    /* int: one of the solution statuses below */
#define ZRLNQS_ATTR_OBJECTIVE 150 /* double: objective of the point the solve ended on */

/* ---- solution statuses (attribute 130) ---- */
#define ZRLNQS_STATUS_OPTIMAL 10
#define ZRLNQS_STATUS_OPTIMAL_SCALED 12 /* optimal; small infeasibilities after unscaling */
#define ZRLNQS_STATUS_INFEASIBLE 14
#define ZRLNQS_STATUS_UNBOUNDED 16
#define ZRLNQS_STATUS_INF_OR_UNBD 18
#define ZRLNQS_STATUS_FAILED 22
#define ZRLNQS_STATUS_ABORTED 24
#define ZRLNQS_STATUS_TIME_LIMIT 33 /* stopped at the time limit on a feasible point */
#define ZRLNQS_STATUS_ITERATION_LIMIT 35

/* ---- vectors (zrlnqsGetVector) ---- */
#define ZRLNQS_VEC_VALUES 200 /* column values */
#define ZRLNQS_VEC_DUALS 210  /* row duals */
#define ZRLNQS_VEC_REDUCED_COSTS 1320
#define ZRLNQS_VEC_ROW_ACTIVITY 1330

/* ---- basis bytes (zrlnqsGetBasis) ---- */
#define ZRLNQS_BASIS_AT_LOWER 0
#define ZRLNQS_BASIS_AT_UPPER 1
#define ZRLNQS_BASIS_BASIC 2
#define ZRLNQS_BASIS_FIXED 3 /* non-basic, lower bound = upper bound */
#define ZRLNQS_BASIS_FREE 4  /* non-basic between its bounds */

/* ---- IIS marks (zrlnqsComputeIIS) ---- */
#define ZRLNQS_IIS_NONE 0
#define ZRLNQS_IIS_UPPER 1
#define ZRLNQS_IIS_LOWER 2
#define ZRLNQS_IIS_FIXED 3

typedef struct ZRLNQSProblemS ZRLNQSProblem;
typedef struct ZRLNQSSinkS ZRLNQSSink;

/* A message sink passes the solver's log lines to a journal. */
typedef struct ZRLNQSSinkOps {
  /* Gives up the caller's hold; the sink ends once no problem holds it either. */
  ZRStatus (*zrlnqsReleaseMessageSink)(ZRLNQSSink* sink);
} ZRLNQSSinkOps;

struct ZRLNQSSinkS {
  const ZRLNQSSinkOps* ops;
};

typedef struct ZRLNQSProblemOps {
  /* Loads (or replaces) the programme: columns, rows and non-zeros; sense 1 minimises, -1
   * maximises; objective, lower and upper per column; row senses 'L', 'G', 'E' and rhs per
   * row; row i holds the entries row_starts[i] to row_starts[i+1]-1 of column_indexes and
   * values. ranges, row_counts and the two reserved pointers must be NULL, index_base 0 and
   * form ZRLNQS_ROW_WISE. Duplicate columns in a row add up. Nothing is kept of the arrays.
   * DBL_MAX or infinity is an open bound; a cost or coefficient of 1e25 or more in magnitude,
   * or a finite bound or rhs that large, is refused with ZRLNQS_E_DATA. */
  ZRStatus (*zrlnqsLoadProblem)(ZRLNQSProblem* problem, int32_t columns, int32_t rows,
                                int32_t nonzeros, int32_t sense, const double* objective,
                                const double* lower, const double* upper, const char* row_senses,
                                const double* rhs, const double* ranges, const int32_t* row_starts,
                                const int32_t* row_counts, const int32_t* column_indexes,
                                const double* values, const void* reserved1, const void* reserved2,
                                int32_t index_base, int32_t form);
  ZRStatus (*zrlnqsSetIntOption)(ZRLNQSProblem* problem, int32_t code, int32_t value);
  ZRStatus (*zrlnqsSetDoubleOption)(ZRLNQSProblem* problem, int32_t code, double value);
  /* A sink writing the solver's lines to journal (NULL when journal is NULL); not attached. */
  ZRLNQSSink* (*zrlnqsCreateMessageSink)(ZRLNQSProblem* problem, ZRJournal* journal);
  /* Attaches a sink (the problem holds it until detached or freed); NULL detaches. */
  ZRStatus (*zrlnqsSetMessageSink)(ZRLNQSProblem* problem, ZRLNQSSink* sink);
  ZRLNQSSink* (*zrlnqsGetMessageSink)(ZRLNQSProblem* problem);
  /* An irreducible infeasible set of the loaded programme, found by deletion: one mark per
   * row and column (ZRLNQS_IIS_*), and the numbers of marked rows and columns. A feasible
   * programme marks nothing. method must be 0. Leaves the problem's own solve untouched. */
  ZRStatus (*zrlnqsComputeIIS)(ZRLNQSProblem* problem, int32_t method, int32_t* rows,
                               int32_t* columns, char* row_marks, char* column_marks);
  /* ZRLNQS_SOLVE_*: whether the solver ran; the outcome is the status attribute. */
  int32_t (*zrlnqsSolve)(ZRLNQSProblem* problem);
  ZRStatus (*zrlnqsGetIntAttr)(ZRLNQSProblem* problem, int32_t attribute, int32_t* value);
  /* The objective can be read after a solve that ended optimal or at the time limit. */
  ZRStatus (*zrlnqsGetDoubleAttr)(ZRLNQSProblem* problem, int32_t attribute, double* value);
  /* values[i] = entry indexes[i] (entry i when indexes is NULL) of the vector, i < count.
   * Readable after a solve that ended optimal or at the time limit; nothing is written when
   * an index is out of range. */
  ZRStatus (*zrlnqsGetVector)(ZRLNQSProblem* problem, int32_t kind, int32_t count, double* values,
                              const int32_t* indexes);
  /* One byte per column and per row (ZRLNQS_BASIS_*), after any solve; either may be NULL. */
  ZRStatus (*zrlnqsGetBasis)(ZRLNQSProblem* problem, char* column_status, char* row_status);
  /* Frees the problem and gives up its hold on an attached sink. */
  ZRStatus (*zrlnqsFreeProblem)(ZRLNQSProblem* problem);
} ZRLNQSProblemOps;

struct ZRLNQSProblemS {
  const ZRLNQSProblemOps* ops;
};

typedef struct ZRLNQSInterface {
  uint32_t size; /* bytes of this table */
  /* A new empty problem; *code is 0, or why there is none (version must be ZRLNQS_VERSION and
   * kind ZRLNQS_KIND_LP, the reserved values 0). name becomes the problem's name in the solver. */
  ZRLNQSProblem* (*zrlnqsCreateProblem)(ZRExtension* extension, int32_t* code, const char* name,
                                        int32_t version, int32_t kind, int32_t reserved1,
                                        int32_t reserved2);
} ZRLNQSInterface;

static inline ZRStatus zrlnqsLoadProblem(ZRLNQSProblem* problem, int32_t columns, int32_t rows,
                                         int32_t nonzeros, int32_t sense, const double* objective,
                                         const double* lower, const double* upper,
                                         const char* row_senses, const double* rhs,
                                         const double* ranges, const int32_t* row_starts,
                                         const int32_t* row_counts, const int32_t* column_indexes,
                                         const double* values, const void* reserved1,
                                         const void* reserved2, int32_t index_base, int32_t form) {
  return problem != NULL ? problem->ops->zrlnqsLoadProblem(
                               problem, columns, rows, nonzeros, sense, objective, lower, upper,
                               row_senses, rhs, ranges, row_starts, row_counts, column_indexes,
                               values, reserved1, reserved2, index_base, form)
                         : ZRLNQS_E_INVALID;
}
static inline ZRStatus zrlnqsSetIntOption(ZRLNQSProblem* problem, int32_t code, int32_t value) {
  return problem != NULL ? problem->ops->zrlnqsSetIntOption(problem, code, value)
                         : ZRLNQS_E_INVALID;
}
static inline ZRStatus zrlnqsSetDoubleOption(ZRLNQSProblem* problem, int32_t code, double value) {
  return problem != NULL ? problem->ops->zrlnqsSetDoubleOption(problem, code, value)
                         : ZRLNQS_E_INVALID;
}
static inline ZRLNQSSink* zrlnqsCreateMessageSink(ZRLNQSProblem* problem, ZRJournal* journal) {
  return problem != NULL ? problem->ops->zrlnqsCreateMessageSink(problem, journal) : NULL;
}
static inline ZRStatus zrlnqsSetMessageSink(ZRLNQSProblem* problem, ZRLNQSSink* sink) {
  return problem != NULL ? problem->ops->zrlnqsSetMessageSink(problem, sink) : ZRLNQS_E_INVALID;
}
static inline ZRLNQSSink* zrlnqsGetMessageSink(ZRLNQSProblem* problem) {
  return problem != NULL ? problem->ops->zrlnqsGetMessageSink(problem) : NULL;
}
static inline ZRStatus zrlnqsReleaseMessageSink(ZRLNQSSink* sink) {
  return sink != NULL ? sink->ops->zrlnqsReleaseMessageSink(sink) : ZRLNQS_E_INVALID;
}
static inline ZRStatus zrlnqsComputeIIS(ZRLNQSProblem* problem, int32_t method, int32_t* rows,
                                        int32_t* columns, char* row_marks, char* column_marks) {
  return problem != NULL ? problem->ops->zrlnqsComputeIIS(problem, method, rows, columns, row_marks,
                                                          column_marks)
                         : ZRLNQS_E_INVALID;
}
static inline int32_t zrlnqsSolve(ZRLNQSProblem* problem) {
  return problem != NULL ? problem->ops->zrlnqsSolve(problem) : ZRLNQS_SOLVE_NOT_LOADED;
}
static inline ZRStatus zrlnqsGetIntAttr(ZRLNQSProblem* problem, int32_t attribute, int32_t* value) {
  return problem != NULL ? problem->ops->zrlnqsGetIntAttr(problem, attribute, value)
                         : ZRLNQS_E_INVALID;
}
static inline ZRStatus zrlnqsGetDoubleAttr(ZRLNQSProblem* problem, int32_t attribute,
                                           double* value) {
  return problem != NULL ? problem->ops->zrlnqsGetDoubleAttr(problem, attribute, value)
                         : ZRLNQS_E_INVALID;
}
static inline ZRStatus zrlnqsGetVector(ZRLNQSProblem* problem, int32_t kind, int32_t count,
                                       double* values, const int32_t* indexes) {
  return problem != NULL ? problem->ops->zrlnqsGetVector(problem, kind, count, values, indexes)
                         : ZRLNQS_E_INVALID;
}
static inline ZRStatus zrlnqsGetBasis(ZRLNQSProblem* problem, char* column_status,
                                      char* row_status) {
  return problem != NULL ? problem->ops->zrlnqsGetBasis(problem, column_status, row_status)
                         : ZRLNQS_E_INVALID;
}
static inline ZRStatus zrlnqsFreeProblem(ZRLNQSProblem* problem) {
  return problem != NULL ? problem->ops->zrlnqsFreeProblem(problem) : ZRLNQS_E_INVALID;
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZR_ZRELNQS_H */
