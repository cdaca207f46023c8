// The fitting object: the rows used are read once into a weighted cross-product matrix; every
// set of effects that selection tries is fitted by sweeping its columns in model order, which
// leaves a column dependent on earlier ones unswept (estimate 0) and gives SSE and rank.
#include "model.h"

#include <zr/zrmissing.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace zr::zrmox {

namespace {

// A column whose residual sum of squares falls below this share of its own is aliased.
constexpr double kAliasTolerance = 1e-10;
// A selection step must lower the criterion by more than this.
constexpr double kImprovement = 1e-7;
// An SSE below this share of y'Wy is noise of an exact fit.
constexpr double kSseFloor = 1e-13;
// Applies to variable names and effect names alike, counted in bytes. A variable name needs at
// least one byte, while an effect may have none.
constexpr int32_t kMaxNameLength = 255;

double missing() {
  return zr_missing_value(0);
}

// Goodnight's sweep of a symmetric matrix on pivot k: after sweeping a set of columns, their
// block holds -(X'WX)^-1, their rows against y the estimates and the y entry the SSE.
void sweep(Eigen::MatrixXd& a, Eigen::Index k) {
  // The pivot column is copied first because the rank-one update below overwrites it. The caller
  // must make sure the pivot d is not zero. Sweeping [[4, 8], [8, 20]] on 0 gives the estimate 8/4
  // = 2, the SSE 20 - 64/4 = 4 and the corner -1/4.
  const Eigen::VectorXd c = a.col(k);
  const double d = c(k);
  a.noalias() -= (c / d) * c.transpose();
  // The update has just reduced row and column k to zero, so they are written afterwards; the
  // corner comes last because both assignments touch it.
  a.col(k) = c / d;
  a.row(k) = c.transpose() / d;
  a(k, k) = -1.0 / d;
}

// Works in logarithms so that large degrees of freedom don't overflow the gamma function. The
// arguments are positive here, so the signs are ignored; lgamma_r returns them through a parameter
// instead of the global signgam.
double log_beta(double a, double b) {
  int sign = 0;
  return lgamma_r(a, &sign) + lgamma_r(b, &sign) - lgamma_r(a + b, &sign);
}

// Continued fraction of the incomplete beta function (modified Lentz).
double beta_fraction(double a, double b, double x) {
  constexpr double kTiny = 1e-300;
  double c = 1.0;
  // Lentz's method divides by running numerators and denominators, so each one that comes too
  // close to zero is replaced by kTiny.
  double d = 1.0 - (a + b) * x / (a + 1.0);
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1.0 / d;
  double h = d;
  // Each pass applies two terms of the fraction, the even one and then the odd one. The loop ends
  // when the odd step changes the product by less than 1e-15, or after 500 passes.
  for (int m = 1; m <= 500; ++m) {
    const double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((a + m2 - 1.0) * (a + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    h *= d * c;
    aa = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1.0));
    d = 1.0 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) < 1e-15) break;
  }
  return h;
}

// The regularised incomplete beta function I_x(a, b).
double incomplete_beta(double a, double b, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  // The common factor x^a (1-x)^b / B(a, b), built from logarithms; log1p keeps precision when x
  // is tiny.
  const double front = std::exp(a * std::log(x) + b * std::log1p(-x) - log_beta(a, b));
  // The fraction converges quickly only below this point; above it the symmetry I_x(a, b) = 1 -
  // I_(1-x)(b, a) is used. With a = b = 1 and x = 0.25 the limit is 0.5, so the direct branch
  // runs: 0.1875 * 4/3 = 0.25.
  if (x < (a + 1.0) / (a + b + 2.0)) return front * beta_fraction(a, b, x) / a;
  return 1.0 - front * beta_fraction(b, a, 1.0 - x) / b;
}

// Character fields have a fixed width, padded with blanks or zero bytes. A field of padding alone
// becomes empty, which set_data treats as missing. Rows to be scored pass through the same
// trimming, so their texts compare equal to the stored levels.
std::string_view trim_right(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  return text;
}

}  // namespace

double f_upper_tail(double f, double df1, double df2) {
  // The negated comparisons also catch NaN. A test without degrees of freedom gives 1, that is, no
  // evidence for the effect.
  if (!(df1 > 0) || !(df2 > 0)) return 1.0;
  if (std::isnan(f)) return 1.0;
  if (f <= 0) return 1.0;
  if (std::isinf(f)) return 0.0;
  // The upper tail is I_x(df2/2, df1/2) at x = df2 / (df2 + df1 f), which avoids subtracting a
  // lower tail close to 1. For f = 3 with 2 and 2 degrees of freedom, x = 2/8 and the result is
  // 0.25.
  return incomplete_beta(df2 / 2.0, df1 / 2.0, df2 / (df2 + df1 * f));
}

// Handles are matched by address, so a null handle or one from another fitter gives -1 without
// being dereferenced.
int32_t Fitter::variable_index(const ZRMOXVariable* v) const {
  for (size_t i = 0; i < variables_.size(); ++i) {
    if (&variables_[i] == v) return static_cast<int32_t>(i);
  }
  return -1;
}

ZRMOXVariable* Fitter::add_variable(const ZRMOXVariableRecord& r) {
  if (r.role < ZRMOX_ROLE_CLASS || r.role > ZRMOX_ROLE_WEIGHT) return nullptr;
  if (r.name == nullptr || r.name_length < 1 || r.name_length > kMaxNameLength) return nullptr;
  if (r.offset < 0) return nullptr;
  // Class variables are text and the other roles are 8-byte doubles; read_text and read_number
  // rely on this and don't check the type again.
  if (r.role == ZRMOX_ROLE_CLASS) {
    if (r.type != ZRMOX_TYPE_CHARACTER || r.length < 1 || r.length > ZRMOX_MAX_TEXT_LENGTH) {
      return nullptr;
    }
  } else if (r.type != ZRMOX_TYPE_NUMERIC || r.length != 8) {
    return nullptr;
  }
  // There can be one target and one weight at most, since each is kept as a single index.
  if ((r.role == ZRMOX_ROLE_TARGET && target_ >= 0) ||
      (r.role == ZRMOX_ROLE_WEIGHT && weight_ >= 0)) {
    return nullptr;
  }
  std::string name(r.name, static_cast<size_t>(r.name_length));
  // Names are compared byte for byte, so names that differ only in case count as different
  // variables.
  if (find_variable(name.data(), r.name_length) != nullptr) return nullptr;
  ZRMOXVariableS& v = variables_.emplace_back();
  v.name = std::move(name);
  v.role = r.role;
  v.type = r.type;
  v.length = r.length;
  v.offset = r.offset;
  const auto index = static_cast<int32_t>(variables_.size() - 1);
  if (r.role == ZRMOX_ROLE_TARGET) target_ = index;
  if (r.role == ZRMOX_ROLE_WEIGHT) weight_ = index;
  // A new variable changes the size of the per-variable tables, so data read earlier and any fit
  // based on it are dropped. The row buffer has to be set again.
  clear_data();
  return &v;
}

ZRMOXVariable* Fitter::find_variable(const char* name, int32_t length) {
  if (name == nullptr || length < 1) return nullptr;
  const std::string_view wanted(name, static_cast<size_t>(length));
  for (auto& v : variables_) {
    if (v.name == wanted) return &v;
  }
  return nullptr;
}

// A fitter holds one model and owns it. A second call returns null and leaves the first model in
// place.
ZRMOXModel* Fitter::create_model(const ZRMOXModelRecord& record) {
  if (model_ != nullptr) return nullptr;
  model_ = std::make_unique<ZRMOXModelS>();
  if (record.name != nullptr) model_->name = record.name;
  return model_.get();
}

ZRStatus Fitter::add_effect(ZRMOXModel* model, const ZRMOXEffectRecord& r) {
  // The handle must be the model this fitter created; the effects themselves are stored in the
  // fitter, in the order they are added, which is also the order of their columns.
  if (model == nullptr || model != model_.get()) return ZRMOX_E_INVALID;
  if (r.variable_count < 0 || r.variable_count > ZRMOX_MAX_EFFECT_VARIABLES) {
    return ZRMOX_E_INVALID;
  }
  if (r.name_length < 0 || r.name_length > kMaxNameLength ||
      (r.name_length > 0 && r.name == nullptr)) {
    return ZRMOX_E_INVALID;
  }
  // The effect is built locally and appended only after every check has passed, so a rejected
  // record changes nothing.
  Effect e;
  e.name.assign(r.name != nullptr ? r.name : "", static_cast<size_t>(r.name_length));
  for (int32_t i = 0; i < r.variable_count; ++i) {
    const int32_t v = variable_index(r.variables[i]);
    if (v < 0) return ZRMOX_E_INVALID;
    const int32_t role = variables_[static_cast<size_t>(v)].role;
    auto& list = role == ZRMOX_ROLE_CLASS ? e.class_vars : e.numeric_vars;
    if (role != ZRMOX_ROLE_CLASS && role != ZRMOX_ROLE_NUMERIC) return ZRMOX_E_INVALID;
    // A variable may occur once per effect, so a square such as x*x can't be expressed by
    // repeating x.
    if (std::find(e.class_vars.begin(), e.class_vars.end(), v) != e.class_vars.end() ||
        std::find(e.numeric_vars.begin(), e.numeric_vars.end(), v) != e.numeric_vars.end()) {
      return ZRMOX_E_INVALID;
    }
    list.push_back(v);
  }
  // The record states how many of its variables are class variables; this must agree with the
  // roles found by lookup.
  if (r.class_count != static_cast<int32_t>(e.class_vars.size())) return ZRMOX_E_INVALID;
  e.candidate = r.flag != 0;
  effects_.push_back(std::move(e));
  clear_data();
  return ZR_OK;
}

// Returns the object to the state before set_data, keeping variables, model and effects. Column
// positions and estimates depend on the effects and the rows together, so they are discarded
// together.
void Fitter::clear_data() {
  has_data_ = false;
  data_status_ = ZR_OK;
  rows_used_ = 0;
  columns_ = 0;
  levels_.clear();
  cross_.resize(0, 0);
  fitted_ = false;
  in_model_.clear();
  estimates_.clear();
}

bool Fitter::read_number(const unsigned char* row, int32_t var, double* value) const {
  // Copied with memcpy because packed rows give no alignment guarantee for a double. The value is
  // written even when the result is false.
  std::memcpy(value, row + variables_[static_cast<size_t>(var)].offset, sizeof(double));
  return std::isfinite(*value);  // the host's missing values are NaNs
}

std::string_view Fitter::read_text(const unsigned char* row, int32_t var) const {
  const ZRMOXVariableS& v = variables_[static_cast<size_t>(var)];
  return trim_right(std::string_view(reinterpret_cast<const char*>(row + v.offset),
                                     static_cast<size_t>(v.length)));
}

int32_t Fitter::level_of(int32_t var, std::string_view text) const {
  const auto& levels = levels_[static_cast<size_t>(var)];
  // Binary search over the sorted levels. With levels A, B, C the text B gives 1, while D runs to
  // the end and gives -1.
  auto it = std::lower_bound(levels.begin(), levels.end(), text,
                             [](const std::string& a, std::string_view b) { return a < b; });
  if (it == levels.end() || *it != text) return -1;
  return static_cast<int32_t>(it - levels.begin());
}

// Binary search over tuples of k level indexes stored back to back; the effect must have class
// variables, as k is a divisor. With cells (0,0), (0,1), (1,0) the tuple (0,1) gives 1 and the
// unobserved (1,1) gives -1.
int32_t Fitter::cell_of(const Effect& e, const int32_t* levels) const {
  const size_t k = e.class_vars.size();
  const size_t count = e.cells.size() / k;
  size_t lo = 0;
  size_t hi = count;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (std::lexicographical_compare(e.cells.begin() + static_cast<ptrdiff_t>(mid * k),
                                     e.cells.begin() + static_cast<ptrdiff_t>((mid + 1) * k),
                                     levels, levels + k)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == count ||
      !std::equal(levels, levels + k, e.cells.begin() + static_cast<ptrdiff_t>(lo * k))) {
    return -1;
  }
  return static_cast<int32_t>(lo);
}

ZRStatus Fitter::set_data(const unsigned char* rows, int64_t count, int64_t row_size) {
  // Clearing comes before the checks, so a rejected call also loses the previous data and fit.
  clear_data();
  if (model_ == nullptr || target_ < 0) return ZRMOX_E_INVALID;
  if (count < 0 || row_size <= 0 || (count > 0 && rows == nullptr)) return ZRMOX_E_INVALID;
  // Row numbers and the count of used rows are kept as int32_t.
  if (count > std::numeric_limits<int32_t>::max()) return ZRMOX_E_INVALID;
  for (const auto& v : variables_) {
    // Written as a subtraction because offset + length could overflow for a very large offset.
    if (v.offset > row_size - v.length) return ZRMOX_E_INVALID;
  }
  has_data_ = true;

  // The variables the model uses: numeric values per row and class texts per row.
  std::vector<int32_t> numeric_used;
  std::vector<int32_t> class_used;
  for (const Effect& e : effects_) {
    numeric_used.insert(numeric_used.end(), e.numeric_vars.begin(), e.numeric_vars.end());
    class_used.insert(class_used.end(), e.class_vars.begin(), e.class_vars.end());
  }
  for (auto* list : {&numeric_used, &class_used}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  // These map a variable index to its position among the variables in use, so the row arrays hold
  // only nn numbers and nc levels per row. Variables in no effect stay at -1.
  std::vector<int32_t> numeric_slot(variables_.size(), -1);
  std::vector<int32_t> class_slot(variables_.size(), -1);
  for (size_t i = 0; i < numeric_used.size(); ++i) {
    numeric_slot[static_cast<size_t>(numeric_used[i])] = static_cast<int32_t>(i);
  }
  for (size_t i = 0; i < class_used.size(); ++i) {
    class_slot[static_cast<size_t>(class_used[i])] = static_cast<int32_t>(i);
  }
  const size_t nn = numeric_used.size();
  const size_t nc = class_used.size();

  // Pass 1: the rows used, their values and their texts as provisional level numbers.
  std::vector<std::unordered_map<std::string, int32_t>> seen(nc);
  std::vector<double> targets;
  std::vector<double> weights;
  std::vector<double> numbers;
  std::vector<int32_t> levels;
  std::vector<double> row_numbers(nn);
  std::vector<std::string_view> row_texts(nc);
  // A row is used only if its target, its weight and every variable of every effect are present,
  // candidates included. All sets tried by selection are therefore fitted to the same rows, which
  // makes their SSE values comparable.
  for (int64_t r = 0; r < count; ++r) {
    const unsigned char* row = rows + r * row_size;
    double y = 0;
    double w = 1;
    if (!read_number(row, target_, &y)) continue;
    // A missing, zero or negative weight drops the row; without a weight variable each row counts
    // as 1.
    if (weight_ >= 0 && (!read_number(row, weight_, &w) || !(w > 0))) continue;
    bool usable = true;
    for (size_t i = 0; i < nn && usable; ++i)
      usable = read_number(row, numeric_used[i], &row_numbers[i]);
    for (size_t i = 0; i < nc && usable; ++i) {
      row_texts[i] = read_text(row, class_used[i]);
      usable = !row_texts[i].empty();
    }
    if (!usable) continue;
    targets.push_back(y);
    weights.push_back(w);
    numbers.insert(numbers.end(), row_numbers.begin(), row_numbers.end());
    for (size_t i = 0; i < nc; ++i) {
      // A new text gets the number of texts seen so far. The texts B, A, B become 0, 1, 0; after
      // sorting, A is 0 and B is 1, so the rows are renumbered to 1, 0, 1.
      auto [it, added] =
          seen[i].try_emplace(std::string(row_texts[i]), static_cast<int32_t>(seen[i].size()));
      levels.push_back(it->second);
    }
  }
  rows_used_ = static_cast<int32_t>(targets.size());
  const size_t n = targets.size();

  // Levels in byte order; the provisional numbers become sorted ones.
  levels_.assign(variables_.size(), {});
  for (size_t i = 0; i < nc; ++i) {
    auto& sorted = levels_[static_cast<size_t>(class_used[i])];
    sorted.reserve(seen[i].size());
    for (const auto& [text, id] : seen[i]) sorted.push_back(text);
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> renumber(seen[i].size());
    for (size_t l = 0; l < sorted.size(); ++l) {
      renumber[static_cast<size_t>(seen[i][sorted[l]])] = static_cast<int32_t>(l);
    }
    for (size_t r = 0; r < n; ++r)
      levels[r * nc + i] = renumber[static_cast<size_t>(levels[r * nc + i])];
  }

  // Cells of each effect and the column layout.
  std::vector<std::vector<int32_t>> row_cell(effects_.size());
  int64_t columns = 0;
  std::vector<int32_t> tuple;
  for (size_t ei = 0; ei < effects_.size(); ++ei) {
    Effect& e = effects_[ei];
    e.cells.clear();
    // The running total is 64-bit and clamped here so that the cast can't overflow when there are
    // too many columns. A clamped position is not used, since such data is refused below.
    e.first_column = static_cast<int32_t>(std::min<int64_t>(columns, ZRMOX_MAX_COLUMNS));
    const size_t k = e.class_vars.size();
    if (k == 0) {
      // An effect without class variables has one column: the product of its numeric variables, or
      // a constant 1 if it has no variables, which is the intercept.
      e.column_count = 1;
    } else {
      std::vector<int32_t> slots(k);
      for (size_t j = 0; j < k; ++j) slots[j] = class_slot[static_cast<size_t>(e.class_vars[j])];
      auto at = [&](size_t r, size_t j) { return levels[r * nc + static_cast<size_t>(slots[j])]; };
      // Sorting row numbers by level tuple brings equal combinations together, so each change of
      // tuple starts a new cell and the cells end up sorted for cell_of. The row tuples (1,0),
      // (0,1), (1,0) give the cells (0,1), (1,0) and the row cells 1, 0, 1.
      std::vector<int32_t> order(n);
      std::iota(order.begin(), order.end(), 0);
      std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        for (size_t j = 0; j < k; ++j) {
          const int32_t la = at(static_cast<size_t>(a), j);
          const int32_t lb = at(static_cast<size_t>(b), j);
          if (la != lb) return la < lb;
        }
        return a < b;
      });
      row_cell[ei].assign(n, 0);
      int32_t cell = -1;
      for (size_t i = 0; i < n; ++i) {
        const auto r = static_cast<size_t>(order[i]);
        bool same = cell >= 0;
        for (size_t j = 0; j < k && same; ++j) {
          same = at(r, j) == e.cells[static_cast<size_t>(cell) * k + j];
        }
        if (!same) {
          ++cell;
          for (size_t j = 0; j < k; ++j) e.cells.push_back(at(r, j));
        }
        row_cell[ei][r] = cell;
      }
      e.column_count = cell + 1;
    }
    columns += e.column_count;
  }
  if (n == 0) return ZR_OK;  // nothing to fit: the fit reports it
  // Checked before the matrix is allocated, as its size grows with the square of the column count.
  // The call still succeeds; fit returns the stored status.
  if (columns > ZRMOX_MAX_COLUMNS) {
    data_status_ = ZRMOX_E_TOO_LARGE;
    return ZR_OK;
  }
  columns_ = static_cast<int32_t>(columns);

  // Pass 2: X'WX, X'Wy and y'Wy from the sparse rows (upper triangle, mirrored after).
  const Eigen::Index yc = columns_;
  cross_ = Eigen::MatrixXd::Zero(columns_ + 1, columns_ + 1);
  // Each effect has at most one nonzero column in a row, so a row costs the square of the number
  // of effects and not of the number of columns.
  std::vector<std::pair<int32_t, double>> x(effects_.size());
  for (size_t r = 0; r < n; ++r) {
    for (size_t ei = 0; ei < effects_.size(); ++ei) {
      const Effect& e = effects_[ei];
      double value = 1.0;
      for (int32_t v : e.numeric_vars)
        value *= numbers[r * nn + static_cast<size_t>(numeric_slot[static_cast<size_t>(v)])];
      x[ei] = {e.first_column + (e.class_vars.empty() ? 0 : row_cell[ei][r]), value};
    }
    const double w = weights[r];
    const double y = targets[r];
    for (const auto& [ci, vi] : x) {
      const double wv = w * vi;
      for (const auto& [cj, vj] : x) {
        // Different effects own different columns, so each pair is added once, in the upper
        // triangle.
        if (ci <= cj) cross_(ci, cj) += wv * vj;
      }
      cross_(ci, yc) += wv * y;
    }
    cross_(yc, yc) += w * y * y;
  }
  cross_.triangularView<Eigen::StrictlyLower>() = cross_.transpose();
  // DBL_MIN keeps the floor positive when every target is 0, so the logarithm in criterion stays
  // finite.
  sse_floor_ = std::max(kSseFloor * cross_(yc, yc), DBL_MIN);
  return ZR_OK;
}

Subset_Fit Fitter::evaluate(const std::vector<char>& in, std::vector<double>* estimates) const {
  // Maps positions in the reduced matrix to columns of the full one, with the y column last. The
  // sweeps work on a copy, so selection can try many sets without reading the rows again.
  std::vector<Eigen::Index> index;
  for (size_t ei = 0; ei < effects_.size(); ++ei) {
    if (!in[ei]) continue;
    const Effect& e = effects_[ei];
    for (int32_t c = 0; c < e.column_count; ++c) index.push_back(e.first_column + c);
  }
  const auto m = static_cast<Eigen::Index>(index.size());
  index.push_back(columns_);
  Eigen::MatrixXd a = cross_(index, index);
  std::vector<char> swept(static_cast<size_t>(m), 0);
  Subset_Fit fit;
  for (Eigen::Index k = 0; k < m; ++k) {
    const double original = cross_(index[static_cast<size_t>(k)], index[static_cast<size_t>(k)]);
    // Compares what is left of the column after the earlier sweeps with its original size. With an
    // intercept and a two-level class variable on 2 + 2 rows, the first level keeps 1 of its 2,
    // and the second then falls to 0: it stays unswept and the rank is 2. The test for a positive
    // original skips columns of zeros.
    if (original > 0 && a(k, k) > kAliasTolerance * original) {
      sweep(a, k);
      swept[static_cast<size_t>(k)] = 1;
      ++fit.rank;
    }
  }
  // Rounding can push the SSE of an exact fit slightly below zero.
  fit.sse = std::max(a(m, m), 0.0);
  if (estimates != nullptr) {
    // Sized for all columns, so effects left out and aliased columns have 0 and the positions
    // match first_column.
    estimates->assign(static_cast<size_t>(columns_), 0.0);
    for (Eigen::Index k = 0; k < m; ++k) {
      if (swept[static_cast<size_t>(k)])
        (*estimates)[static_cast<size_t>(index[static_cast<size_t>(k)])] = a(k, m);
    }
  }
  return fit;
}

// Lower is better for each criterion. For n = 20 and p = 3 the penalty is 6 by default, 3 ln 20 =
// 8.99 for SBC and 20 * 23 / 15 = 30.67 for AICC. AICC is infinite when too few rows remain, and
// select doesn't pick a set with an infinite value.
double Fitter::criterion(int32_t code, const Subset_Fit& f) const {
  const double n = rows_used_;
  const double p = f.rank;
  const double base = n * std::log(std::max(f.sse, sse_floor_) / n);
  switch (code) {
    case ZRMOX_CRITERION_AICC:
      return n - p - 2 > 0 ? base + n * (n + p) / (n - p - 2)
                           : std::numeric_limits<double>::infinity();
    case ZRMOX_CRITERION_SBC:
      return base + p * std::log(n);
    default:
      return base + 2 * p;
  }
}

std::vector<char> Fitter::select(const ZRMOXSelectionRecord& s) const {
  const size_t count = effects_.size();
  const bool may_add = s.method != ZRMOX_METHOD_BACKWARD;
  const bool may_drop = s.method != ZRMOX_METHOD_FORWARD;
  std::vector<char> in(count);
  for (size_t e = 0; e < count; ++e) {
    // Backward selection starts from the full model, the other methods from the effects that
    // aren't candidates. Those are never toggled afterwards.
    in[e] = s.method == ZRMOX_METHOD_BACKWARD ? 1 : !effects_[e].candidate;
  }
  Subset_Fit current = evaluate(in, nullptr);
  // Every step changes the set; the bound only stops a significance walk that cycles.
  const size_t max_steps = 4 * count + 8;

  if (s.criterion != ZRMOX_CRITERION_NONE) {
    double current_value = criterion(s.criterion, current);
    for (size_t step = 0; step < max_steps; ++step) {
      int64_t best = -1;
      double best_value = std::numeric_limits<double>::infinity();
      Subset_Fit best_fit;
      for (size_t e = 0; e < count; ++e) {
        if (!effects_[e].candidate || (in[e] ? !may_drop : !may_add)) continue;
        // Each trial flips one effect and flips it back after evaluation, so the set is unchanged
        // until the best move is known. The comparison is strict, so a tie goes to the earlier
        // effect.
        in[e] ^= 1;
        const Subset_Fit trial = evaluate(in, nullptr);
        in[e] ^= 1;
        const double value = criterion(s.criterion, trial);
        if (value < best_value) {
          best = static_cast<int64_t>(e);
          best_value = value;
          best_fit = trial;
        }
      }
      if (best < 0 || !(best_value < current_value - kImprovement)) break;
      in[static_cast<size_t>(best)] ^= 1;
      current = best_fit;
      current_value = best_value;
    }
    return in;
  }

  // Significance: F tests of one effect against the model without it.
  const double entry = std::isfinite(s.entry_level) ? s.entry_level : 0.05;
  const double stay = std::isfinite(s.stay_level) ? s.stay_level : entry;
  const double n = rows_used_;
  // With n = 23, SSE 40 at rank 3 with the effect and SSE 60 at rank 2 without it, F = (20 / 1) /
  // (40 / 20) = 10 on 1 and 20 degrees of freedom. The floor avoids a division by zero for an
  // exact fit.
  auto p_value = [&](const Subset_Fit& with, const Subset_Fit& without) {
    const double df1 = with.rank - without.rank;
    const double df2 = n - with.rank;
    if (!(df1 > 0) || !(df2 > 0)) return 1.0;
    const double f = ((without.sse - with.sse) / df1) / (std::max(with.sse, sse_floor_) / df2);
    return f_upper_tail(f, df1, df2);
  };
  for (size_t step = 0; step < max_steps; ++step) {
    bool changed = false;
    if (may_add) {
      int64_t best = -1;
      // Starts above any probability, so even an effect with p = 1 can become the best; worst_p
      // below starts at -1 for the same reason.
      double best_p = 2;
      Subset_Fit best_fit;
      for (size_t e = 0; e < count; ++e) {
        if (!effects_[e].candidate || in[e]) continue;
        in[e] = 1;
        const Subset_Fit trial = evaluate(in, nullptr);
        in[e] = 0;
        if (trial.rank == current.rank) continue;  // nothing new to test
        const double p = p_value(trial, current);
        if (p < best_p) {
          best = static_cast<int64_t>(e);
          best_p = p;
          best_fit = trial;
        }
      }
      if (best >= 0 && best_p < entry) {
        in[static_cast<size_t>(best)] = 1;
        current = best_fit;
        changed = true;
      }
    }
    // Stepwise selection repeats removals until every remaining candidate meets the stay level,
    // and only then tries the next addition. An effect whose removal leaves the rank unchanged has
    // p = 1, so it is among the first to go.
    while (may_drop) {
      int64_t worst = -1;
      double worst_p = -1;
      Subset_Fit worst_fit;
      for (size_t e = 0; e < count; ++e) {
        if (!effects_[e].candidate || !in[e]) continue;
        in[e] = 0;
        const Subset_Fit trial = evaluate(in, nullptr);
        in[e] = 1;
        const double p = p_value(current, trial);
        if (p > worst_p) {
          worst = static_cast<int64_t>(e);
          worst_p = p;
          worst_fit = trial;
        }
      }
      if (worst < 0 || !(worst_p > stay)) break;
      in[static_cast<size_t>(worst)] = 0;
      current = worst_fit;
      changed = true;
      if (s.method == ZRMOX_METHOD_BACKWARD) break;  // one removal per step
    }
    if (!changed) break;
  }
  return in;
}

ZRStatus Fitter::fit(const ZRMOXSelectionRecord* selection) {
  // The old fit is dropped before the selection is checked, so after any failure query reports no
  // fit and score returns null.
  fitted_ = false;
  in_model_.clear();
  estimates_.clear();
  if (selection != nullptr &&
      (selection->method < ZRMOX_METHOD_FORWARD || selection->method > ZRMOX_METHOD_STEPWISE ||
       selection->criterion < ZRMOX_CRITERION_NONE || selection->criterion > ZRMOX_CRITERION_SBC)) {
    return ZRMOX_E_INVALID;
  }
  if (!has_data_) return ZRMOX_E_NOT_FITTED;
  if (data_status_ != ZR_OK) return data_status_;
  if (rows_used_ == 0) return ZRMOX_E_NOT_FITTED;
  // Without a selection record all effects enter, candidates too.
  std::vector<char> in =
      selection != nullptr ? select(*selection) : std::vector<char>(effects_.size(), 1);
  std::vector<double> estimates;
  const Subset_Fit f = evaluate(in, &estimates);
  const double df = static_cast<double>(rows_used_) - f.rank;
  // The root mean squared error follows the column estimates, so there are columns_ + 1 values.
  // SSE 32 from 10 rows at rank 2 gives sqrt(32 / 8) = 2; with no degrees of freedom left it is 0.
  estimates.push_back(df > 0 ? std::sqrt(f.sse / df) : 0.0);
  estimates_ = std::move(estimates);
  in_model_ = std::move(in);
  fitted_ = true;
  return ZR_OK;
}

// The code decides what type out must point to: a byte, an int32_t or a pointer to const double.
ZRStatus Fitter::query(int32_t code, void* out) const {
  if (out == nullptr) return ZRMOX_E_INVALID;
  switch (code) {
    case ZRMOX_QUERY_CAN_SCORE:
      *static_cast<uint8_t*>(out) = fitted_ ? 1 : 0;
      return ZR_OK;
    case ZRMOX_QUERY_ESTIMATE_COUNT:
      if (!fitted_) return ZRMOX_E_NOT_FITTED;
      *static_cast<int32_t*>(out) = static_cast<int32_t>(estimates_.size());
      return ZR_OK;
    case ZRMOX_QUERY_ESTIMATES:
      // The caller receives a pointer into the fitter's own storage, not a copy; it becomes stale
      // with the next fit or any call that clears the data.
      if (!fitted_) return ZRMOX_E_NOT_FITTED;
      *static_cast<const double**>(out) = estimates_.data();
      return ZR_OK;
    default:
      return ZRMOX_E_INVALID;
  }
}

const double* Fitter::score(const unsigned char* rows, int64_t count, int64_t row_size) {
  if (!fitted_ || count < 0 || row_size <= 0 || (count > 0 && rows == nullptr)) return nullptr;
  // Only variables of effects in the fitted model must lie within the row, so the buffer needs
  // neither the target nor the weight, nor variables that selection left out.
  for (size_t ei = 0; ei < effects_.size(); ++ei) {
    if (!in_model_[ei]) continue;
    for (const auto* list : {&effects_[ei].class_vars, &effects_[ei].numeric_vars}) {
      for (int32_t v : *list) {
        const ZRMOXVariableS& var = variables_[static_cast<size_t>(v)];
        if (var.offset > row_size - var.length) return nullptr;
      }
    }
  }
  // Every row starts as missing and is overwritten only if it can be scored. The returned array
  // belongs to the fitter and is reused by the next call.
  scores_.assign(static_cast<size_t>(count), missing());
  scores_.reserve(1);  // a pointer even for no rows
  std::vector<int32_t> tuple;
  for (int64_t r = 0; r < count; ++r) {
    const unsigned char* row = rows + r * row_size;
    double prediction = 0;
    bool scorable = true;
    for (size_t ei = 0; ei < effects_.size() && scorable; ++ei) {
      if (!in_model_[ei]) continue;
      const Effect& e = effects_[ei];
      double value = 1.0;
      for (int32_t v : e.numeric_vars) {
        double x = 0;
        scorable = scorable && read_number(row, v, &x);
        value *= x;
      }
      int32_t column = e.first_column;
      if (!e.class_vars.empty()) {
        tuple.clear();
        for (int32_t v : e.class_vars) tuple.push_back(level_of(v, read_text(row, v)));
        // A level not seen in the fitted rows, or a combination of known levels that never
        // occurred there, has no estimate, so the row stays missing.
        const bool seen = std::find(tuple.begin(), tuple.end(), -1) == tuple.end();
        const int32_t cell = seen ? cell_of(e, tuple.data()) : -1;
        scorable = scorable && cell >= 0;
        // Keeps the column within the effect when no cell was found; the estimate is then not
        // read, as scorable is already false.
        column += std::max(cell, 0);
      }
      if (scorable) prediction += estimates_[static_cast<size_t>(column)] * value;
    }
    if (scorable) scores_[static_cast<size_t>(r)] = prediction;
  }
  return scores_.data();
}

}  // namespace zr::zrmox
