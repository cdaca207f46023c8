// The LP solver extension "zrelnqs": its interface table and each problem's table of
// operations. Problems share nothing, so problems solve side by side on different threads.
#include <zr/host.h>
#include <zr/zrelnqs.h>

#include <new>

#include "message_sink.h"
#include "problem.h"

namespace zr::zrelnqs {

namespace {

Problem* as_problem(ZRLNQSProblem* problem) {
  return static_cast<Problem*>(problem);
}

ZRStatus load_problem(ZRLNQSProblem* handle, int32_t columns, int32_t rows, int32_t nonzeros,
                      int32_t sense, const double* objective, const double* lower,
                      const double* upper, const char* row_senses, const double* rhs,
                      const double* ranges, const int32_t* row_starts, const int32_t* row_counts,
                      const int32_t* column_indexes, const double* values, const void* reserved1,
                      const void* reserved2, int32_t index_base, int32_t form) {
  Problem* p = as_problem(handle);
  if (p == nullptr) return ZRLNQS_E_INVALID;
  if (ranges != nullptr || row_counts != nullptr || reserved1 != nullptr || reserved2 != nullptr ||
      index_base != ZRLNQS_INDEX_BASE_0 || form != ZRLNQS_ROW_WISE) {
    return ZRLNQS_E_UNSUPPORTED;
  }
  try {
    return p->load(columns, rows, nonzeros, sense, objective, lower, upper, row_senses, rhs,
                   row_starts, column_indexes, values);
  } catch (const std::bad_alloc&) {
    return ZRLNQS_E_NOMEM;
  }
}

ZRStatus set_int_option(ZRLNQSProblem* handle, int32_t code, int32_t value) {
  Problem* p = as_problem(handle);
  return p != nullptr ? p->set_int(code, value) : ZRLNQS_E_INVALID;
}

ZRStatus set_double_option(ZRLNQSProblem* handle, int32_t code, double value) {
  Problem* p = as_problem(handle);
  return p != nullptr ? p->set_double(code, value) : ZRLNQS_E_INVALID;
}

ZRLNQSSink* create_message_sink(ZRLNQSProblem* handle, ZRJournal* journal) {
  Problem* p = as_problem(handle);
  if (p == nullptr || journal == nullptr) return nullptr;
  try {
    p->made_sinks.reserve(p->made_sinks.size() + 1);
    auto* sink = new Sink(p, journal);
    p->made_sinks.push_back(sink);
    return sink;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

ZRStatus set_message_sink(ZRLNQSProblem* handle, ZRLNQSSink* sink) {
  Problem* p = as_problem(handle);
  return p != nullptr ? p->attach(static_cast<Sink*>(sink)) : ZRLNQS_E_INVALID;
}

ZRLNQSSink* get_message_sink(ZRLNQSProblem* handle) {
  Problem* p = as_problem(handle);
  return p != nullptr ? p->sink : nullptr;
}

ZRStatus compute_iis(ZRLNQSProblem* handle, int32_t method, int32_t* rows, int32_t* columns,
                     char* row_marks, char* column_marks) {
  Problem* p = as_problem(handle);
  if (p == nullptr || method != 0) return ZRLNQS_E_INVALID;
  return p->iis(rows, columns, row_marks, column_marks);
}

int32_t solve(ZRLNQSProblem* handle) {
  Problem* p = as_problem(handle);
  return p != nullptr ? p->solve() : ZRLNQS_SOLVE_NOT_LOADED;
}

ZRStatus get_int_attr(ZRLNQSProblem* handle, int32_t attribute, int32_t* value) {
  Problem* p = as_problem(handle);
  return p != nullptr ? p->int_attribute(attribute, value) : ZRLNQS_E_INVALID;
}

ZRStatus get_double_attr(ZRLNQSProblem* handle, int32_t attribute, double* value) {
  Problem* p = as_problem(handle);
  return p != nullptr ? p->double_attribute(attribute, value) : ZRLNQS_E_INVALID;
}

ZRStatus get_vector(ZRLNQSProblem* handle, int32_t kind, int32_t count, double* values,
                    const int32_t* indexes) {
  Problem* p = as_problem(handle);
  return p != nullptr ? p->vector(kind, count, values, indexes) : ZRLNQS_E_INVALID;
}

ZRStatus get_basis(ZRLNQSProblem* handle, char* column_status, char* row_status) {
  Problem* p = as_problem(handle);
  return p != nullptr ? p->basis(column_status, row_status) : ZRLNQS_E_INVALID;
}

ZRStatus free_problem(ZRLNQSProblem* handle) {
  Problem* p = as_problem(handle);
  if (p == nullptr) return ZRLNQS_E_INVALID;
  delete p;
  return ZR_OK;
}

const ZRLNQSProblemOps kProblemOps = {
    load_problem,     set_int_option,   set_double_option, create_message_sink,
    set_message_sink, get_message_sink, compute_iis,       solve,
    get_int_attr,     get_double_attr,  get_vector,        get_basis,
    free_problem};

ZRLNQSProblem* create_problem(ZRExtension*, int32_t* code, const char* name, int32_t version,
                              int32_t kind, int32_t reserved1, int32_t reserved2) {
  int32_t ignored = 0;
  int32_t& result = code != nullptr ? *code : ignored;
  if (version != ZRLNQS_VERSION || kind != ZRLNQS_KIND_LP || reserved1 != 0 || reserved2 != 0) {
    result = ZRLNQS_E_INVALID;
    return nullptr;
  }
  Problem* p = nullptr;
  try {
    p = new Problem;
  } catch (const std::bad_alloc&) {
    result = ZRLNQS_E_NOMEM;
    return nullptr;
  }
  p->ops = &kProblemOps;
  p->name = name != nullptr ? name : "";
  result = ZR_OK;
  return p;
}

const ZRLNQSInterface kInterface = {sizeof(ZRLNQSInterface), create_problem};

const void* open_extension() {
  return &kInterface;
}

struct Registration {
  Registration() { zr::host::register_extension({"zrelnqs", open_extension, nullptr}); }
} g_registration;

}  // namespace

}  // namespace zr::zrelnqs
