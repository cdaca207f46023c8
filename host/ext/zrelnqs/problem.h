// One linear programme of the LP solver extension, held in its own ClpSimplex model.
#ifndef ZR_EXT_ZRELNQS_PROBLEM_H
#define ZR_EXT_ZRELNQS_PROBLEM_H

#include <zr/zrelnqs.h>

#include <coin/ClpSimplex.hpp>
#include <coin/CoinMessageHandler.hpp>
#include <memory>
#include <string>
#include <vector>

#include "status.h"

namespace zr::zrelnqs {

struct Sink;

struct Problem : ZRLNQSProblemS {
  std::string name;
  std::unique_ptr<ClpSimplex> model;  // none until loaded
  // The handler the model talks to when no sink is attached: says nothing.
  CoinMessageHandler quiet;
  Sink* sink = nullptr;           // attached sink, or none
  std::vector<Sink*> made_sinks;  // every sink made for this problem and not yet ended
  int32_t algorithm = 0;          // ZRLNQS_INT_ALGORITHM
  bool presolve = false;          // ZRLNQS_INT_PRESOLVE
  int32_t log_level = 1;          // ZRLNQS_INT_LOGLEVEL, for an attached sink
  double time_limit = 0;          // seconds; 0: none
  bool solved = false;            // a solve ran since the last load
  int32_t status = 0;             // its host status
  // An exception left CLP in the middle of the model (an allocation beyond the call's reserve):
  // the model is never used nor freed again.
  bool spoiled = false;

  Problem();
  ~Problem();

  ZRStatus load(int32_t columns, int32_t rows, int32_t nonzeros, int32_t sense,
                const double* objective, const double* lower, const double* upper,
                const char* row_senses, const double* rhs, const int32_t* row_starts,
                const int32_t* column_indexes, const double* values);
  ZRStatus set_int(int32_t code, int32_t value);
  ZRStatus set_double(int32_t code, double value);
  ZRStatus attach(Sink* sink);
  int32_t solve();
  ZRStatus int_attribute(int32_t attribute, int32_t* value) const;
  ZRStatus double_attribute(int32_t attribute, double* value) const;
  ZRStatus vector(int32_t kind, int32_t count, double* values, const int32_t* indexes) const;
  ZRStatus basis(char* column_status, char* row_status) const;
  ZRStatus iis(int32_t* rows, int32_t* columns, char* row_marks, char* column_marks) const;

 private:
  void use_handler();
  bool has_point() const;
};

}  // namespace zr::zrelnqs

#endif
