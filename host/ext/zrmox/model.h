// The fitting object of "zrmox": variables of a packed row buffer, one model of effects, the
// weighted cross-product matrix of the rows used, the selection of effects and the estimates.
#ifndef ZR_ZRMOX_MODEL_H
#define ZR_ZRMOX_MODEL_H

#include <zr/zrmox.h>

#include <Eigen/Dense>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct ZRMOXVariableS {
  std::string name;
  int32_t role = 0;
  int32_t type = 0;
  int32_t length = 0;
  int64_t offset = 0;
};

struct ZRMOXModelS {
  std::string name;
};

namespace zr::zrmox {

struct Effect {
  std::string name;
  std::vector<int32_t> class_vars;    // variable indexes, in the record's order
  std::vector<int32_t> numeric_vars;  // likewise
  bool candidate = false;             // flag 1: selection may leave it out
  int32_t first_column = 0;
  int32_t column_count = 0;
  // Observed cells, class_vars.size() level indexes each, in order; empty without class vars.
  std::vector<int32_t> cells;
};

// SSE and rank of the least-squares fit of one set of columns.
struct Subset_Fit {
  double sse = 0;
  int32_t rank = 0;
};

class Fitter : public ZRMOXObjectS {
 public:
  explicit Fitter(const ZRMOXObjectOps* operations) { ops = operations; }

  ZRMOXVariable* add_variable(const ZRMOXVariableRecord& record);
  ZRMOXVariable* find_variable(const char* name, int32_t length);
  ZRMOXModel* create_model(const ZRMOXModelRecord& record);
  ZRStatus add_effect(ZRMOXModel* model, const ZRMOXEffectRecord& record);
  ZRStatus set_data(const unsigned char* rows, int64_t count, int64_t row_size);
  ZRStatus fit(const ZRMOXSelectionRecord* selection);
  ZRStatus query(int32_t code, void* out) const;
  const double* score(const unsigned char* rows, int64_t count, int64_t row_size);

  // For the tests: the effects in the fitted model and the criterion of the last fit.
  const std::vector<char>& selected() const { return in_model_; }
  int32_t rows_used() const { return rows_used_; }

  // The fit of the columns of the effects marked in `in`, taken in model order.
  Subset_Fit evaluate(const std::vector<char>& in, std::vector<double>* estimates) const;

 private:
  int32_t variable_index(const ZRMOXVariable* v) const;
  bool read_number(const unsigned char* row, int32_t var, double* value) const;
  std::string_view read_text(const unsigned char* row, int32_t var) const;
  int32_t level_of(int32_t var, std::string_view text) const;
  int32_t cell_of(const Effect& e, const int32_t* levels) const;
  std::vector<char> select(const ZRMOXSelectionRecord& selection) const;
  double criterion(int32_t code, const Subset_Fit& f) const;
  void clear_data();

  std::deque<ZRMOXVariableS> variables_;  // stable addresses: the handles point into it
  std::unique_ptr<ZRMOXModelS> model_;
  std::vector<Effect> effects_;
  int32_t target_ = -1;
  int32_t weight_ = -1;

  // From zrmoxSetData.
  bool has_data_ = false;
  ZRStatus data_status_ = ZR_OK;  // a fit of these rows fails with it
  int32_t rows_used_ = 0;
  int32_t columns_ = 0;
  std::vector<std::vector<std::string>> levels_;  // per variable, sorted; class variables only
  Eigen::MatrixXd cross_;                         // (columns + 1)^2: X'WX, X'Wy, y'Wy last
  double sse_floor_ = 0;

  // From zrmoxFit.
  bool fitted_ = false;
  std::vector<char> in_model_;
  std::vector<double> estimates_;  // columns, then the root mean squared error
  std::vector<double> scores_;
};

// P(F > f) for an F distribution with (df1, df2) degrees of freedom.
double f_upper_tail(double f, double df1, double df2);

}  // namespace zr::zrmox

#endif
