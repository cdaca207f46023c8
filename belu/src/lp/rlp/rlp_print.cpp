// Debug output of the randomized LP: the problem's details and its solution under
// "opt_debug_rlp", the LP as text under "writeLP", the occupancy, overbooking and product
// bid-price values. Nothing here changes the model.
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/format.h"
#include "base/string_buffer.h"
#include "lp/rlp/dlp_internal.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_customer_segment.h"

using namespace belu_rlp;

namespace {

// Turns the randomized LP into log text, each printer returning early unless its debug flag is on.
// Columns are named by finding the block an index falls in and undoing that block's layout; the LP
// printer builds its objectives and rows from these names, collecting the terms in a text that is
// logged in pieces. The solution printers fetch one block of values at a time from the solver into
// temporary arrays and index them with the same layouts, so a change of column order must be made
// in both places. The degeneracy report instead loads basis, solution and row activity into the
// LP's own arrays, counts on them and releases them again.
constexpr int32_t kTermsPerLine = 7;

// A text logged at one level, in pieces formatted by the engine's own printf.
class Log_Text {
 public:
  // The level pointer is kept, not its text, so the string must outlive this object; the callers
  // here pass literals or the debug constant. The buffer belongs to the object until the
  // destructor frees it.
  explicit Log_Text(const char* level) : level_(level), buffer_(string_buffer_create()) {}
  ~Log_Text() { string_buffer_free(buffer_); }
  // Copying is forbidden because two objects would then free the same buffer.
  Log_Text(const Log_Text&) = delete;
  Log_Text& operator=(const Log_Text&) = delete;
  // The attribute counts the hidden this pointer as argument 1, which is why the format is
  // argument 2 and the values start at 3.
  __attribute__((format(printf, 2, 3))) void add(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* piece = base_vasprintf(format, args);
    va_end(args);
    string_buffer_append(buffer_, piece);
    // base_free is told the size of the piece, its characters plus the terminator, so the length
    // has to be measured while the piece is still alive.
    base_free(piece, std::strlen(piece) + 1, __FILE__, __LINE__);
  }
  // Logs the text with "%s\n" and starts an empty one.
  void flush() {
    // An empty text still logs a blank line, which is why callers that may have just flushed ask
    // empty() first.
    char* text = string_buffer_to_string(buffer_);
    base_log(level_, "%s\n", text);
    // The size passed here comes from buffer_size, so the reset to 0 has to follow this call; done
    // earlier, it would report a size of 1 for every text.
    base_free(text, static_cast<uint64_t>(buffer_->buffer_size) + 1, __FILE__, __LINE__);
    buffer_->buffer_size = 0;
  }
  bool empty() const { return buffer_->buffer_size == 0; }

 private:
  const char* level_;
  String_Buffer* buffer_;
};

// Gives null when there is no product table or the product has no first grid entry; callers that
// walk the products skip those.
const Belu_Opt_Los_Prod_Demand* first_of(const LP* lp, int32_t p) {
  return lp->productInfo != nullptr ? lp->productInfo[p].first : nullptr;
}

// Both ends belong to the block. A block with end below begin is empty and matches no index, so
// unused column families drop out of the name lookup by themselves.
bool in_block(int32_t k, const LP_Block& b) { return b.begin <= k && k <= b.end; }

// Reads a block's values into a new array (freed by the caller with n); none on failure.
double* read_values(LP* lp, const LP_Block& b, const char* failure) {
  // An empty block gives null without a message, while a failed read logs its message first.
  // Callers treat both alike and leave out the lines that need the values.
  const int32_t n = block_size(b);
  if (n <= 0) return nullptr;
  double* v = lp_alloc<double>(n, "sizeof(double)*n");
  if (read_block(lp, ZRLNQS_VEC_VALUES, b, v) != 0) {
    base_log(kDebugRlp, "%s", failure);
    // Callers recognise a failed read by a null result, so v has to be null after this release.
    lp_release(v, n);
  }
  return v;
}

// With always set, an empty block is printed too, showing begin above end; otherwise it is passed
// over. The tail lets one call add blank lines after its entry, which are lost when that block is
// skipped.
void print_block(const char* name, const LP_Block& b, bool always, const char* tail = "\n") {
  if (!always && b.end < b.begin) return;
  base_log(kDebugRlp, "lp->%s.begin = %d, lp->%s.end = %d%s", name, b.begin, name, b.end, tail);
}

}  // namespace

extern "C" {

// Writes the readable name of column k by testing the blocks in turn and splitting the offset from
// the block's begin into its indices. A column outside the tested blocks leaves the buffer
// untouched, so callers start with an empty string.
void belu_opt_rlp_var_name(const LP* lp, int32_t k, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return;
  const int32_t S = lp->numServicePeriods;
  auto name = [&](const char* format, auto... values) {
    base_snprintf(buffer, size, format, values...);
  };
  if (in_block(k, lp->var_x)) {
    name("x[%d]", k - lp->var_x.begin);
  } else if (in_block(k, lp->var_s) || in_block(k, lp->var_t)) {
    // The s and t blocks share one layout, a column per product and price grid value, so a single
    // decoding of the offset serves both and the letter alone differs.
    const bool s = in_block(k, lp->var_s);
    int32_t p = 0, g = 0;
    getProdAndGridOfIdx(lp, k - (s ? lp->var_s.begin : lp->var_t.begin), &p, &g);
    name(s ? "s[%d,%d]" : "t[%d,%d]", p, g);
  } else if (in_block(k, lp->var_v)) {
    const int32_t i = k - lp->var_v.begin;
    // Nights run fastest within a resource: with S = 30, offset 65 is resource 65 / 30 = 2 and
    // night 65 % 30 = 5, giving v[2,5].
    name("v[%d,%d]", i / S, i % S);
  } else if (in_block(k, lp->var_y)) {
    const int32_t i = k - lp->var_y.begin;
    // The y block holds S nights for each upgrade edge, so the quotient picks the edge and the
    // remainder the night. The edge list must keep the order it had when the columns were laid
    // out.
    const Upgrade_Edge& e = lp->manager->upgrade_edge_list[i / S];
    name("y[%d,%d,%d]", e.from, e.to, i % S);
  } else if (in_block(k, lp->var_z)) {
    const int32_t i = k - lp->var_z.begin;
    // Here the inner index is a combination of service start and length instead of a night, so
    // numSS_SL_combinations takes the place of S and the remainder is decoded into the two parts.
    const Upgrade_Edge& e = lp->manager->upgrade_edge_list[i / lp->numSS_SL_combinations];
    int32_t ss = 0, len = 0;
    getSsAndSvcLen(lp, i % lp->numSS_SL_combinations, &ss, &len);
    name("z[%d,%d,%d,%d]", e.from, e.to, ss, len);
  } else if (in_block(k, lp->var_w)) {
    const int32_t i = k - lp->var_w.begin;
    // Scenarios run fastest, then nights, then resources. With S = 30 and 4 scenarios, NS is 120
    // and offset 250 gives resource 2 and night 10 / 4 = 2. The scenario is left out of the name,
    // so offsets 248 to 251 all read w[2,2].
    const int32_t NS = S * lp->numOvbkScenarios;
    name("w[%d,%d]", i / NS, (i % NS) / lp->numOvbkScenarios);
  } else if (in_block(k, lp->var_eta_res_svcpd)) {
    const int32_t i = k - lp->var_eta_res_svcpd.begin;
    name("etaResSvcPd[%d,%d]", i / S, i % S);
  } else if (in_block(k, lp->var_gamma_res_svcpd)) {
    const int32_t i = k - lp->var_gamma_res_svcpd.begin;
    name("gammaResSvcPd[%d,%d]", i / S, i % S);
  } else if (in_block(k, lp->var_eta_svcpd)) {
    name("etaSvcPd[%d]", k - lp->var_eta_svcpd.begin);
  } else if (in_block(k, lp->var_gamma_svcpd)) {
    name("gammaSvcPd[%d]", k - lp->var_gamma_svcpd.begin);
  } else if (in_block(k, lp->var_eta)) {
    // The name carries no index, here and for the other overall and maximum columns, so it
    // identifies a column only while its block holds a single one.
    name("%s", "etaOverall");
  } else if (in_block(k, lp->var_gamma_overall)) {
    name("%s", "gammaOverall");
  } else if (in_block(k, lp->var_GammaResSvc)) {
    name("%s", "GammaResSvcPd");
  } else if (in_block(k, lp->var_GammaSvc)) {
    name("%s", "GammaSvc");
  } else if (in_block(k, lp->var_CancelRebook)) {
    // The offset in the block is also the index into cancelRebookData, one column per entry. The
    // solution printer relies on the same pairing.
    const CancelRebookDataForRLP& e = lp->cancelRebookData[k - lp->var_CancelRebook.begin];
    name("cr[%d,%d,%d,%d]", e.fromProd, e.fromCS, e.ssIdx, e.svcLen);
  }
}

// Logs one row as signed terms, then its sense and right-hand side. The matrix is stored by rows,
// with the terms of a row between matBeg[row] and matBeg[row + 1], so matBeg needs an entry after
// the last row as well.
void belu_opt_rlp_print_constraint(const LP* lp, int32_t row) {
  if (!base_debug_flag_enabled("writeLP")) return;
  Log_Text line("writeLP");
  line.add("CON[%d]:\t", row);
  int32_t terms = 0;
  for (int32_t i = lp->matBeg[row]; i < lp->matBeg[row + 1]; ++i) {
    // Cleared for each term, since the name function writes nothing for a column it does not know
    // and the previous name would otherwise appear again.
    char name[64] = "";
    belu_opt_rlp_var_name(lp, lp->matInd[i], name, sizeof name);
    const double a = lp->matVal[i];
    // Coefficients within 1e-5 of 1 or -1 are shown as a bare sign, so 0.999995 prints the same as
    // 1. The text is meant for reading and does not give back exact values.
    if (a > 1.0 - 1e-5 && a < 1.0 + 1e-5) {
      line.add("+%s ", name);
    } else if (a > -1.0 - 1e-5 && a < -1.0 + 1e-5) {
      line.add("-%s ", name);
    } else {
      // A negative number brings its own sign, so a plus is added only from zero upwards: 2.5
      // prints as "+ 2.5000" and -2.5 as "-2.5000".
      line.add("%s%7.4f %s ", a >= 0 ? "+" : "", a, name);
    }
    // The text is logged after every seventh term. A row of 16 terms takes lines of 7, 7 and 2,
    // the last one also holding the sense and the right-hand side; after exactly 14 terms those
    // two stand on a line of their own.
    if (++terms % kTermsPerLine == 0) line.flush();
  }
  const char sense = lp->rowSense[row];
  // Any sense other than 'E' or 'L' is shown as ">=", the same reading as in the rest of this
  // report, where 'G' is the third sense.
  line.add("%s", sense == 'E' ? "=" : sense == 'L' ? "<=" : ">=");
  line.add("%s%7.4f ", lp->rhs[row] >= 0 ? "+" : "", lp->rhs[row]);
  line.flush();
}

// Logs the objectives first and then the rows, family by family. The objectives list selected
// column families only, so a column missing there may still have a coefficient in lp->obj.
void belu_opt_rlp_print_lp(LP* lp) {
  if (!base_debug_flag_enabled("writeLP")) return;
  base_log("writeLP", "WARNING: ALL LP VALUES HAVE BEEN ROUNDED TO CERTAIN PRECISION\n");
  // Counts a term and logs the text after every seventh. The counter is passed in because each
  // objective keeps its own and must start from zero.
  auto terms = [&](Log_Text& line, int32_t* count) {
    if (++*count % kTermsPerLine == 0) line.flush();
  };
  // Two objectives exist when occupancy goals are set: the shortfall coefficients are taken from
  // objCopy, those of the revenue part from obj. Without objCopy the first part is left out.
  if ((lp->occGoalResSvcPd || lp->occGoalSvcPd || lp->occGoalOverall) && lp->objCopy != nullptr) {
    base_log("writeLP", "SHORT FALL OBJECTIVE:\n");
    Log_Text line("writeLP");
    int32_t n = 0;
    auto term = [&](int32_t j) {
      char name[64] = "";
      belu_opt_rlp_var_name(lp, j, name, sizeof name);
      line.add("+%7.4f %s ", lp->objCopy[j], name);
      terms(line, &n);
    };
    if (lp->occGoalResSvcPd) {
      // Each of the first two goal levels lists its single maximum-shortfall column before the
      // individual shortfalls; the overall level has one gamma and no separate maximum.
      term(lp->var_GammaResSvc.begin);
      for (int32_t j = lp->var_gamma_res_svcpd.begin; j <= lp->var_gamma_res_svcpd.end; ++j) term(j);
    }
    if (lp->occGoalSvcPd) {
      term(lp->var_GammaSvc.begin);
      for (int32_t j = lp->var_gamma_svcpd.begin; j <= lp->var_gamma_svcpd.end; ++j) term(j);
    }
    if (lp->occGoalOverall) term(lp->var_gamma_overall.begin);
    // When the number of terms is a multiple of seven the last line has already been logged, and
    // another flush would add a blank one.
    if (!line.empty()) line.flush();
  }
  base_log("writeLP", "DLP OBJECTIVE:\n");
  {
    Log_Text line("writeLP");
    int32_t n = 0;
    for (int32_t k = 0; k < lp->numProdAndGridValues; ++k) {
      int32_t p = 0, g = 0;
      getProdAndGridOfIdx(lp, k, &p, &g);
      // The plus is fixed text, so a negative coefficient shows as "+-3.0". The column comes from
      // getIdxForVar_s, while k itself counts from the start of the s block.
      line.add("+%4.1f s[%d,%d] ", lp->obj[getIdxForVar_s(lp, k)], p, g);
      terms(line, &n);
    }
    for (int32_t j = lp->var_w.begin; j <= lp->var_w.end; ++j) {
      const int32_t i = j - lp->var_w.begin;
      const int32_t NS = lp->numServicePeriods * lp->numOvbkScenarios;
      const double c = lp->obj[j];
      // A coefficient that is practically zero gets a written minus, so 0 prints as "- 0.0". Other
      // values show just the sign the number has, which means a positive one appears without a
      // plus.
      if (c > -1e-5 && c < 1e-5) {
        line.add("-%4.1f w[%d,%d] ", c, i / NS, (i % NS) / lp->numOvbkScenarios);
      } else {
        line.add("%4.1f w[%d,%d] ", c, i / NS, (i % NS) / lp->numOvbkScenarios);
      }
      terms(line, &n);
    }
    // No flag is tested here: when the model has no cancel-rebook columns, end lies below begin
    // and the loop does not run.
    for (int32_t j = lp->var_CancelRebook.begin; j <= lp->var_CancelRebook.end; ++j) {
      char name[64] = "";
      belu_opt_rlp_var_name(lp, j, name, sizeof name);
      line.add("%4.1f %s ", lp->obj[j], name);
      terms(line, &n);
    }
    if (!line.empty()) line.flush();
  }
  // The title is logged even for an empty block, so a heading with nothing under it means the
  // model holds no such rows.
  auto rows = [&](const char* title, const LP_Block& b) {
    base_log("writeLP", "%s", title);
    for (int32_t i = b.begin; i <= b.end; ++i) belu_opt_rlp_print_constraint(lp, i);
  };
  rows("RESOURCE CAPACITY CONSTRAINTS:\n", lp->constrResCapacity);
  rows("CONSTRAINT FOR RESOURCE LEVEL OVERBOOK BOUND WITH UPGRADES:\n",
       lp->constrResLevelOvbkBoundWithUpgrades);
  rows("RESOURCE LEVEL UPGRADE LIMIT:\n", lp->constrResLevelUpgradeBound);
  // The z columns and the rows tying them to y belong to upgrades by service length, so their
  // headings are left out in the other modes.
  if (lp->upgradeByServiceLength == 1) {
    rows("CONSTRAINT RELATE Y & Z:\n", lp->constrRelateYandZ);
    rows("CONSTRAINT FOR Z FLOW BALANCE:\n", lp->constr_z_flowBalance);
  }
  rows("CONSTRAINT FOR RESOURCE LEVEL OVERBOOK BOUND:\n", lp->constrResLevelOvbkBound);
  rows("CONSTRAINT FOR PROPERTY LEVEL OVERBOOK BOUND:\n", lp->constrPropOvbkBound);
  rows("CONSTRAINT FOR RELATING S AND T:\n", lp->constrRelate_s_and_t);
  rows("CONSTRAINT FOR RELATING X AND S:\n", lp->constrRelate_x_and_s);
  rows("CONSTRAINT T SUM EQUAL TO 1:\n", lp->constr_t_sum_equal_1);
  rows("WALK CONSTRAINTS:\n", lp->constrWalk);
  rows("SEMIYIELDABLE AND PRICE LINKAGE CONSTRAINTS:\n", lp->constrSemiyieldableAndPriceLinkage);
  if (lp->cancelRebook) rows("CANCEL REBOOK CONSTRAINTS:\n", lp->constrCancelRebook);
  if (lp->occGoalResSvcPd) {
    rows("OCCUPANCY CONSTRAINTS AT SERVICE PERIOD AND RES LEVEL:\n",
         lp->constrOccAtResAndServicePeriod);
    rows("SHORTFALL CONSTRAINTS AT SERVICE PERIOD AND RES LEVEL:\n",
         lp->constrShortfallAtResAndServicePeriod);
    rows("MAX SHORTFALL CONSTRAINTS AT SERVICE PERIOD AND RES LEVEL:\n",
         lp->constrMaxShortfallAtResAndServicePeriod);
  }
  if (lp->occGoalSvcPd) {
    rows("OCCUPANCY CONSTRAINTS AT SERVICE PERIOD LEVEL:\n", lp->constrOccAtServicePeriod);
    rows("SHORTFALL CONSTRAINTS AT SERVICE PERIOD LEVEL:\n", lp->constrShortfallAtServicePeriod);
    rows("MAX SHORTFALL CONSTRAINTS AT SERVICE PERIOD LEVEL:\n",
         lp->constrMaxShortfallAtServicePeriod);
  }
  if (lp->occGoalOverall) {
    rows("OCCUPANCY CONSTRAINTS OVERALL:\n", lp->constrOccOverall);
    // These rows follow directly under the overall occupancy heading without a title of their own.
    for (int32_t i = lp->constrShortfallOverall.begin; i <= lp->constrShortfallOverall.end; ++i) {
      belu_opt_rlp_print_constraint(lp, i);
    }
  }
}

// Logs the input as the LP sees it, resources, house limits, products with their grids, and then
// the index range of each block, which is the key for reading raw row and column numbers elsewhere
// in the log.
void belu_opt_rlp_print_problem_details(LP* lp) {
  if (!base_debug_flag_enabled(kDebugRlp)) return;
  const char* L = kDebugRlp;
  base_log(L, "Problem details:\n");
  base_log(L, "\nNumber of products = %d\n", lp->numProducts);
  base_log(L, "Number of resources = %d\n", lp->numResources);
  base_log(L, "Number of service periods = %d\n", lp->numServicePeriods);
  base_log(L, "Number of service lengths = %d\n", lp->numServiceLengths);
  base_log(L, "Number of edges in upgrade graph = %d\n", lp->numOfEdges);
  base_log(L, "\nNumber of overbooking scenarios = %d\n\n", lp->numOvbkScenarios);
  base_log(L, "Number of RLP scenarios = %d\n\n", lp->numRlpScenarios);
  base_log(L, "\nRESOURCE DETAILS:\n");
  for (int32_t r = 0; r < lp->numResources; ++r) {
    const Belu_Resource* res = getResource(lp, r);
    for (int32_t sp = 0; sp < lp->numServicePeriods; ++sp) {
      base_log(L,
               "ResIdx = %d, svcPdIdx = %d, ResId = %d, Onbooks = %3.2f, WashedOnbooks = %3.2f, "
               "EffCap = %d, RemCap = %d, Upgrade Limit = %d, COW = %4.0f, Ovbk Limit = %d, "
               "Ovbk Override = %d\n",
               r, sp, res->id, getOnbooks(lp, r, sp), getWashedOnbooks(lp, r, sp),
               getEffCap(lp, r, sp), getRemCap(lp, r, sp), res->upgrade_upper_bound[sp],
               res->cost_of_walk[sp], getOvbkLimit(lp, r, sp), res->ovbk_override[sp]);
    }
  }
  base_log(L, "\nPROPERTY OVERBOOK LIMITS:\n");
  {
    Log_Text line(L);
    for (int32_t sp = 0; sp < lp->numServicePeriods; ++sp) {
      line.add("  (%d, %d)", sp, getPropOvbkLimit(lp, sp));
      // Five nights go on a line. The flush after the loop logs the remainder, or a blank line
      // when the number of nights is a multiple of five.
      if ((sp + 1) % 5 == 0) line.flush();
    }
    line.flush();
  }
  base_log(L, "Product description:\n");
  for (int32_t p = 0; p < lp->numProducts; ++p) {
    const Belu_Opt_Los_Prod_Demand* f = first_of(lp, p);
    // Products without a grid entry are skipped but keep their index, so gaps in the printed
    // prodIdx are normal.
    if (f == nullptr || f->prod_cs == nullptr) continue;
    base_log(L,
             "prodIdx = %d, prod = %d, cs = %d, SS = %d, SL = %d, CancelRate = %2.2f, "
             "CancelRefundPct = %4.2f, NoshowRate = %2.2f, NoshowRefundPct = %4.2f\n",
             p, f->prod_cs->product->id, f->prod_cs->cs->id, f->arrival_dt, f->los, f->cancel_rate,
             f->cancel_refund_pct, f->noshow_rate, f->noshow_refund_pct);
    const double E = lp->productInfo[p].effRevenue;
    const double H = lp->productInfo[p].showProb;
    for (int32_t g = 0; g < getNumPriceGridValues(lp, p); ++g) {
      const Belu_Opt_Los_Prod_Demand* d = getPriceGrid(lp, p, g);
      // The printed price is net of the revenue adjustment, which then comes back weighted by the
      // show probability. With los_price 110, adjustment 10, E = 0.9 and H = 0.95, profit is 100
      // and effProfit is 90 + 9.5 = 99.5.
      const double profit = d->los_price - d->rev_adj_rate;
      base_log(L, "gridIdx = %d, price = %4.1f, effProfit = %4.1f, demand = %4.1f\n", g, profit,
               E * profit + H * d->rev_adj_rate, d->demand);
    }
    base_log(L, "\n");
  }
  base_log(L, "lp->numProdAndGridValues = %d:\n", lp->numProdAndGridValues);
  base_log(L, "\nLINEAR PROGRAM DETAILS:\n");
  base_log(L, "lp->numVars = %d and lp->numConstrs = %d\n", lp->numVars, lp->numConstrs);
  base_log(L, "lp->numOfNonZeros = %d\n\n\n", lp->numNonZeros);
  // Blocks passed with true are logged even when empty; the others appear only if they hold
  // something, so a missing line for them means the feature is not in the model.
  print_block("constrResCapacity", lp->constrResCapacity, true);
  print_block("constrRelateYandZ", lp->constrRelateYandZ, false);
  print_block("constr_z_flowBalance", lp->constr_z_flowBalance, false);
  print_block("constrResLevelUpgradeBound", lp->constrResLevelUpgradeBound, false);
  print_block("constrResLevelOvbkBound", lp->constrResLevelOvbkBound, true);
  print_block("constrResLevelOvbkBoundWithUpgrades", lp->constrResLevelOvbkBoundWithUpgrades, true);
  print_block("constrPropOvbkBound", lp->constrPropOvbkBound, true);
  print_block("constrRelate_s_and_t", lp->constrRelate_s_and_t, true);
  print_block("constrRelate_x_and_s", lp->constrRelate_x_and_s, true);
  print_block("constr_t_sum_equal_1", lp->constr_t_sum_equal_1, true);
  print_block("constrWalk", lp->constrWalk, true);
  print_block("constrOccAtResAndServicePeriod", lp->constrOccAtResAndServicePeriod, false);
  print_block("constrOccAtServicePeriod", lp->constrOccAtServicePeriod, false);
  print_block("constrOccOverall", lp->constrOccOverall, false);
  print_block("constrShortfallAtResAndServicePeriod", lp->constrShortfallAtResAndServicePeriod,
              false);
  print_block("constrShortfallAtServicePeriod", lp->constrShortfallAtServicePeriod, false);
  print_block("constrShortfallOverall", lp->constrShortfallOverall, false);
  print_block("constrMaxShortfallAtResAndServicePeriod",
              lp->constrMaxShortfallAtResAndServicePeriod, false);
  print_block("constrMaxShortfallAtServicePeriod", lp->constrMaxShortfallAtServicePeriod, false);
  print_block("constrSemiyieldableAndPriceLinkage", lp->constrSemiyieldableAndPriceLinkage, false);
  // The longer tail sets the constraint blocks apart from the variable blocks, and it appears only
  // when there are cancel-rebook rows.
  print_block("constrCancelRebook", lp->constrCancelRebook, false, "\n\n\n");
  print_block("var_x", lp->var_x, true);
  print_block("var_s", lp->var_s, true);
  print_block("var_t", lp->var_t, true);
  print_block("var_y", lp->var_y, true);
  print_block("var_z", lp->var_z, false);
  print_block("var_v", lp->var_v, true);
  print_block("var_w", lp->var_w, true);
  print_block("var_eta_res_svcpd", lp->var_eta_res_svcpd, false);
  print_block("var_eta_svcpd", lp->var_eta_svcpd, false);
  print_block("var_eta", lp->var_eta, false);
  print_block("var_gamma_res_svcpd", lp->var_gamma_res_svcpd, false);
  print_block("var_gamma_svcpd", lp->var_gamma_svcpd, false);
  print_block("var_gamma_overall", lp->var_gamma_overall, false);
  print_block("var_GammaResSvc", lp->var_GammaResSvc, false);
  print_block("var_GammaSvc", lp->var_GammaSvc, false);
  print_block("var_CancelRebook", lp->var_CancelRebook, false);
}

// Reads the value blocks from the solver and logs them section by section. A block that cannot be
// read drops just the sections that use it, and the rest is still printed.
void belu_opt_rlp_print_solution(LP* lp) {
  if (!base_debug_flag_enabled(kDebugRlp)) return;
  const char* L = kDebugRlp;
  const int32_t S = lp->numServicePeriods;
  base_log(L, "\n");
  double* x = read_values(lp, lp->var_x, "UNABLE TO OBTAIN ACCEPTED DEMAND VALUES\n");
  double* s = read_values(lp, lp->var_s, "UNABLE TO OBTAIN OPTIMAL VALUES FOR VARIABLE S\n");
  double* t = read_values(lp, lp->var_t, "UNABLE TO OBTAIN OPTIMAL VALUES FOR VARIABLE T\n");
  if (x != nullptr && s != nullptr && t != nullptr) {
    for (int32_t p = 0; p < lp->numProducts; ++p) {
      const Belu_Opt_Los_Prod_Demand* f = first_of(lp, p);
      if (f == nullptr) continue;
      // Two average prices are formed per product, one weighted by t and one by sales s. Profits
      // of 100 and 80 with t of 0.5 each give 90, while sales of 1 and 3 give (100 + 240) / 4 =
      // 85. Without sales the second is shown as 0 to avoid dividing by zero.
      double by_t = 0.0, by_s = 0.0, sales = 0.0;
      // The arrays start at their block's first column, so first_grid_value_idx + g is used
      // directly, without adding var_s.begin or var_t.begin.
      const int32_t first = getRlpProduct(lp, p)->first_grid_value_idx;
      for (int32_t g = 0; g < getNumPriceGridValues(lp, p); ++g) {
        by_t += getPriceGridProfit(lp, p, g) * t[first + g];
        by_s += getPriceGridProfit(lp, p, g) * s[first + g];
        sales += s[first + g];
      }
      base_log(L,
               "prodIdx = %d, SS = %d, SL = %d, AvgPriceUsingT = %4.2f, AvgPriceUsingS = %4.2f, "
               "Acc. Dmd = %4.2f\n",
               p, f->arrival_dt, f->los, by_t, sales > 1e-6 ? by_s / sales : 0.0, x[p]);
    }
  }
  base_log(L, "\n");
  double* y = read_values(lp, lp->var_y, "UNABLE TO OBTAIN OPTIMAL VALUES FOR VARIABLE Y\n");
  // The null test sits in the loop condition, so a failed read leaves this section empty; the
  // sections below use the same pattern. The index e * S + sp mirrors the layout decoded for the y
  // names.
  for (int32_t e = 0; y != nullptr && e < lp->numOfEdges; ++e) {
    const Upgrade_Edge& edge = lp->manager->upgrade_edge_list[e];
    for (int32_t sp = 0; sp < S; ++sp) {
      base_log(L, "fromResIdx = %d, toResIdx = %d, svcPdIdx = %d, y  = %4.1f\n", edge.from,
               edge.to, sp, y[e * S + sp]);
    }
  }
  if (lp->upgradeByServiceLength == 1) {
    base_log(L, "\n");
    double* z = read_values(lp, lp->var_z, "UNABLE TO OBTAIN OPTIMAL VALUES FOR VARIABLE Z\n");
    const int32_t M = lp->numSS_SL_combinations;
    for (int32_t e = 0; z != nullptr && e < lp->numOfEdges; ++e) {
      const Upgrade_Edge& edge = lp->manager->upgrade_edge_list[e];
      for (int32_t c = 0; c < M; ++c) {
        int32_t ss = 0, len = 0;
        getSsAndSvcLen(lp, c, &ss, &len);
        // The index is computed in 64 bits because edges times combinations can outgrow a 32-bit
        // product.
        base_log(L, "fromResIdx = %d, toResIdx = %d, svcStart = %d, svcLen = %d, z = %4.1f\n",
                 edge.from, edge.to, ss, len, z[static_cast<int64_t>(e) * M + c]);
      }
    }
    // z is used in this section alone and released here, with the block size it was allocated
    // with.
    lp_release(z, block_size(lp->var_z));
  }
  base_log(L, "\n");
  for (int32_t sp = 0; sp < S; ++sp) {
    base_log(L, "svcPdIdx = %d, propertyOvbkLimit = %d\n", sp, getPropOvbkLimit(lp, sp));
  }
  base_log(L, "\n");
  for (int32_t sp = 0; sp < S; ++sp) {
    for (int32_t r = 0; r < lp->numResources; ++r) {
      // rc_data is indexed night first and then resource, the reverse of the order used in the v
      // and w columns.
      base_log(L, "resIdx = %d, svcPdIdx = %d, ovbkValue = %d, ovbkLimit = %d\n", r, sp,
               lp->manager->rc_data[sp][r].overbooking_limit, getOvbkLimit(lp, r, sp));
    }
  }
  base_log(L, "\n");
  for (int32_t k = 0; s != nullptr && t != nullptr && k < lp->numProdAndGridValues; ++k) {
    int32_t p = 0, g = 0;
    getProdAndGridOfIdx(lp, k, &p, &g);
    const Belu_Opt_Los_Prod_Demand* f = first_of(lp, p);
    const Belu_Opt_Los_Prod_Demand* d = getPriceGrid(lp, p, g);
    // SS is counted from the first service period here, whereas the product summary above and the
    // t listing below print the arrival date itself: with a first period of 730, an arrival of 735
    // shows as 5.
    base_log(L,
             "prodIdx = %d, gridIdx = %d, SS = %d, SL = %d, price = %4.2f, sale = %4.2f, t = "
             "%1.2f, dmd = %4.2f\n",
             p, g, f->arrival_dt - lp->firstServicePeriod, f->los, d->price, s[k], t[k],
             getPriceGridDemand(lp, p, g));
  }
  base_log(L, "\n");
  // This listing needs t alone, so it still appears when the s values could not be read, and it
  // adds the running index k for matching against column numbers.
  for (int32_t k = 0; t != nullptr && k < lp->numProdAndGridValues; ++k) {
    int32_t p = 0, g = 0;
    getProdAndGridOfIdx(lp, k, &p, &g);
    const Belu_Opt_Los_Prod_Demand* f = first_of(lp, p);
    base_log(L,
             "prodGridIdx = %d, prodIdx = %d, gridIdx = %d, SS = %d, SL = %d, price = %4.2f, t = "
             "%4.2f\n",
             k, p, g, f->arrival_dt, f->los, getPriceGrid(lp, p, g)->price, t[k]);
  }
  base_log(L, "\n");
  double* v = read_values(lp, lp->var_v, "UNABLE TO OBTAIN OPTIMAL VALUES FOR VARIABLE V\n");
  for (int32_t r = 0; v != nullptr && r < lp->numResources; ++r) {
    for (int32_t sp = 0; sp < S; ++sp) {
      base_log(L, "resIdx = %d, svcPdIdx = %d, effCap = %d, ovbkLimit = %d, v  = %4.1f\n", r, sp,
               getEffCap(lp, r, sp), getOvbkLimit(lp, r, sp), v[r * S + sp]);
    }
  }
  base_log(L, "\n");
  double* w = read_values(lp, lp->var_w, "UNABLE TO OBTAIN OPTIMAL VALUES FOR VARIABLE W\n");
  for (int32_t r = 0; w != nullptr && r < lp->numResources; ++r) {
    for (int32_t sp = 0; sp < S; ++sp) {
      for (int32_t n = 0; n < lp->numOvbkScenarios; ++n) {
        // Scenarios run fastest, as in the names: resource 2, night 2 and scenario 1 with S = 30
        // and 4 scenarios is element 62 * 4 + 1 = 249. This line does show the scenario that the
        // name leaves out.
        base_log(L, "resIdx = %d, svcPdIdx = %d, scenarioIdx = %d, w  = %4.1f\n", r, sp, n,
                 w[(r * S + sp) * lp->numOvbkScenarios + n]);
      }
    }
  }
  if (lp->cancelRebook && lp->numCancelRebookVars > 0) {
    base_log(L, "\n");
    double* cr = read_values(lp, lp->var_CancelRebook,
                             "UNABLE TO OBTAIN OPTIMAL VALUES FOR CANCEL REBOOK VARIABLE\n");
    // cr[j] belongs to cancelRebookData[j], so the number of columns has to match
    // cancelRebookDataSize. The t values are needed too, for the price of the products rebooked
    // to.
    for (int32_t j = 0; cr != nullptr && t != nullptr && j < lp->cancelRebookDataSize; ++j) {
      const CancelRebookDataForRLP& e = lp->cancelRebookData[j];
      for (int32_t i = 0; i < e.toRLPProdSize; ++i) {
        const int32_t q = e.toRLPProd[i];
        // The rebooked price is the t-weighted mix of the target product's grid profits. An entry
        // with three targets logs three lines repeating the same cr[j], so adding up that field
        // over the lines would count it three times.
        double avg = 0.0;
        const int32_t first = getRlpProduct(lp, q)->first_grid_value_idx;
        for (int32_t g = 0; g < getNumPriceGridValues(lp, q); ++g) {
          avg += getPriceGridProfit(lp, q, g) * t[first + g];
        }
        base_log(L,
                 "fromProd = %d, fromCS = %d, ssIdx = %d, svcLen = %d, sold = %d, refund = %f, "
                 "rebookRate = %f, cancelRebookVar = %f, toRLPProdIdx = %d,  avgRebookedPrice = "
                 "%f\n",
                 e.fromProd, e.fromCS, e.ssIdx, e.svcLen, e.sold, e.refund, e.rebookRate, cr[j], q,
                 avg);
      }
    }
    lp_release(cr, block_size(lp->var_CancelRebook));
  }
  base_log(L, "\n");
  // These arrays are held to the end because later sections use them again; t in particular is
  // still needed by the cancel-rebook part.
  lp_release(x, block_size(lp->var_x));
  lp_release(s, block_size(lp->var_s));
  lp_release(t, block_size(lp->var_t));
  lp_release(y, block_size(lp->var_y));
  lp_release(v, block_size(lp->var_v));
  lp_release(w, block_size(lp->var_w));
}

// Logs the attained occupancy and shortfall values for each goal level in use. The levels are
// handled in order, and a failed read ends the whole report, including the levels after it.
void belu_opt_rlp_print_occupancy_values(LP* lp) {
  if (!lp->occGoalResSvcPd && !lp->occGoalSvcPd && !lp->occGoalOverall) return;
  if (!base_debug_flag_enabled(kDebugRlp)) return;
  const char* L = kDebugRlp;
  const int32_t S = lp->numServicePeriods;
  base_log(L, "\n");
  // Reads an eta block and its gamma block together. It yields both arrays or neither: if the
  // second read fails, the first array is released, so the caller can return at once with nothing
  // left to free.
  auto pair = [&](const LP_Block& eb, const LP_Block& gb, const char* fe, const char* fg,
                  double** e, double** g) {
    *e = read_values(lp, eb, fe);
    if (*e == nullptr) return false;
    *g = read_values(lp, gb, fg);
    if (*g == nullptr) {
      lp_release(*e, block_size(eb));
      return false;
    }
    return true;
  };
  // The same two pointers serve the three goal levels in turn, so each level has to release its
  // arrays before the next one reads its own.
  double *eta = nullptr, *gamma = nullptr;
  if (lp->occGoalResSvcPd) {
    if (!pair(lp->var_eta_res_svcpd, lp->var_gamma_res_svcpd,
              "UNABLE TO OBTAIN ETA_RES_SVCPD VALUES\n", "UNABLE TO OBTAIN gamma_RES_SVCPD VALUES\n",
              &eta, &gamma)) {
      return;
    }
    for (int32_t r = 0; r < lp->numResources; ++r) {
      for (int32_t sp = 0; sp < S; ++sp) {
        const int32_t i = r * S + sp;
        // The printed figures move 2 percent of eta over to gamma and leave their sum unchanged:
        // eta = 10 and gamma = 1 are logged as 9.8 and 1.2. They therefore differ from the raw
        // column values.
        base_log(L,
                 "resIdx = %d, resId = %d, svcPdIdx = %d, svcPd = %d, etaResSvcPd = %f, "
                 "gammaResSvcPd = %f\n",
                 r, getResource(lp, r)->id, sp, sp + lp->firstServicePeriod, 0.98 * eta[i],
                 gamma[i] + 0.02 * eta[i]);
      }
    }
    lp_release(eta, block_size(lp->var_eta_res_svcpd));
    lp_release(gamma, block_size(lp->var_gamma_res_svcpd));
  }
  if (lp->occGoalSvcPd) {
    if (!pair(lp->var_eta_svcpd, lp->var_gamma_svcpd, "UNABLE TO OBTAIN ETA_SVCPD VALUES\n",
              "UNABLE TO OBTAIN gamma_SVCPD VALUES\n", &eta, &gamma)) {
      return;
    }
    for (int32_t sp = 0; sp < S; ++sp) {
      base_log(L, "svcPdIdx = %d, svcPd = %d, etaSvcPd = %f, gammaSvcPd = %f\n", sp,
               sp + lp->firstServicePeriod, 0.98 * eta[sp], gamma[sp] + 0.02 * eta[sp]);
    }
    // S stands in for the block size here and must equal it, since read_values allocated one
    // element per column of the block.
    lp_release(eta, S);
    lp_release(gamma, S);
  }
  if (lp->occGoalOverall) {
    if (!pair(lp->var_eta, lp->var_gamma_overall, "UNABLE TO OBTAIN ETA VALUES\n",
              "UNABLE TO OBTAIN gamma_overall VALUES\n", &eta, &gamma)) {
      return;
    }
    // The overall blocks are treated as one column each, hence element 0 and the release size of
    // 1.
    base_log(L, "etaOverall = %f, gamma_overall = %f\n", 0.98 * eta[0], gamma[0] + 0.02 * eta[0]);
    lp_release(eta, 1);
    lp_release(gamma, 1);
  }
  base_log(L, "\n");
}

// Logs overbooking_limit and not vc, so a reduction of vc to the house limit cannot be seen in
// this output.
void belu_opt_rlp_print_ovbk_values(LP* lp) {
  if (!base_debug_flag_enabled(kDebugRlp)) return;
  for (int32_t r = 0; r < lp->numResources; ++r) {
    for (int32_t sp = 0; sp < lp->numServicePeriods; ++sp) {
      base_log(kDebugRlp, "resIdx = %d, svcPdIdx = %d, ovbkValue = %d\n", r, sp,
               lp->manager->rc_data[sp][r].overbooking_limit);
    }
  }
}

void belu_opt_rlp_print_product_bid_price(LP* lp) {
  if (!base_debug_flag_enabled(kDebugRlp)) return;
  for (int32_t p = 0; p < lp->numProducts; ++p) {
    const Belu_Opt_Los_Prod_Demand* f = first_of(lp, p);
    // The product's first entry supplies arrival and length for all its grid lines, and a product
    // without one is passed over by the loop condition.
    for (int32_t g = 0; f != nullptr && g < getNumPriceGridValues(lp, p); ++g) {
      const Belu_Opt_Los_Prod_Demand* d = getPriceGrid(lp, p, g);
      base_log(kDebugRlp, "prodIdx = %d, SS = %d, SL = %d, price = %f, prodBidPrice = %4.2f\n", p,
               f->arrival_dt, f->los, d->price, d->prodBidPrice);
    }
  }
}

}  // extern "C"

namespace {

// A column is degenerate when it is in the basis and yet sits on one of its bounds. An upper bound
// of DBL_MAX means there is none and is not compared. The 1e-14 tolerance accepts practically
// exact hits only.
bool degenerate_column(const LP* lp, int32_t j) {
  if (lp->colBasis[j] != ZRLNQS_BASIS_BASIC) return false;
  const double x = lp->primalX[j];
  if (std::fabs(x - lp->lb[j]) < 1e-14) return true;
  return lp->ub[j] < DBL_MAX && std::fabs(x - lp->ub[j]) < 1e-14;
}

// Fills rows with the rows of a block (at most its first limit rows); their number.
int32_t block_rows(const LP_Block& b, int32_t limit, int32_t* rows) {
  // The limit keeps the write inside the caller's array; an empty block gives 0 and leaves the
  // array alone.
  int32_t n = 0;
  for (int32_t i = b.begin; i <= b.end && n < limit; ++i) rows[n++] = i;
  return n;
}

}  // namespace

extern "C" {

// Counts the listed rows whose slack is basic with value zero. rowBasis and rowActivity must have
// been loaded from the solver for the current solution before the call.
int32_t belu_opt_rlp_count_degenerate_slacks(const LP* lp, int32_t count, const int32_t* rows) {
  int32_t degenerate = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t row = rows[i];
    if (lp->rowBasis[row] != ZRLNQS_BASIS_BASIC) continue;
    const double above = lp->rowActivity[row] - lp->rhs[row];
    const double below = lp->rhs[row] - lp->rowActivity[row];
    const char sense = lp->rowSense[row];
    // For 'G' and 'L' the slack is one difference, and a slightly negative one also counts as
    // zero; other senses need both differences below the tolerance, so activity must equal the
    // right-hand side. A 'G' row with right-hand side 5 counts at activity 5 but not at 7.
    const bool zero = sense == 'G'   ? above < 1e-14
                      : sense == 'L' ? below < 1e-14
                                     : above < 1e-14 && below < 1e-14;
    if (zero) degenerate += 1;
  }
  return degenerate;
}

// Measures how many basic variables sit at zero slack or at a bound, per constraint family and in
// total. It needs a solved problem, since basis, values and activities are fetched from the solver
// first.
void belu_opt_rlp_report_degeneracy(LP* lp) {
  if (!base_debug_flag_enabled("deg_rlp")) return;
  const char* L = "deg_rlp";
  // The products are formed in 64 bits, and size becomes the largest of the row counts per
  // resource and night, per resource and combination, per grid value and per overbooking scenario,
  // so that one row array can serve each family.
  const int64_t RS = static_cast<int64_t>(lp->numResources) * lp->numServicePeriods;
  const int64_t RM = static_cast<int64_t>(lp->numResources) * lp->numSS_SL_combinations;
  int64_t size = RS > RM ? RS : RM;
  if (lp->numProdAndGridValues > size) size = lp->numProdAndGridValues;
  if (lp->numOvbkScenarios * RS > size) size = lp->numOvbkScenarios * RS;
  // Arrays left from an earlier use are given back before new ones are stored in the same fields.
  // They are released again at the end, so the fields hold data only while this report runs.
  lp_release(lp->colBasis, lp->numVars);
  lp_release(lp->primalX, lp->numVars);
  lp_release(lp->rowBasis, lp->numConstrs);
  lp_release(lp->rowActivity, lp->numConstrs);
  lp->colBasis = lp_alloc<char>(lp->numVars, "lp->numVars*sizeof(char)");
  lp->primalX = lp_alloc<double>(lp->numVars, "lp->numVars*sizeof(double)");
  lp->rowBasis = lp_alloc<char>(lp->numConstrs, "lp->numConstrs*sizeof(char)");
  lp->rowActivity = lp_alloc<double>(lp->numConstrs, "lp->numConstrs*sizeof(double)");
  int32_t* rows = lp_alloc<int32_t>(size, "sizeof(int)*MAX_SIZE");
  if (zrlnqsGetBasis(lp->solverProblem, lp->colBasis, lp->rowBasis) != 0) {
    base_log(kDebugRlp, "Unable to get primal basis.\n");
  }
  if (read_vector(lp, ZRLNQS_VEC_VALUES, lp->numVars, lp->primalX, nullptr) != 0) {
    base_log(kDebugRlp, "Unable to get primal solution x.\n");
  }
  if (read_vector(lp, ZRLNQS_VEC_ROW_ACTIVITY, lp->numConstrs, lp->rowActivity, nullptr) != 0) {
    base_log(kDebugRlp, "Unable to get row activity.\n");
  }
  int32_t total = 0, interested = 0;
  const int32_t limit = static_cast<int32_t>(size);
  auto slacks = [&](const char* title, const LP_Block& b, int32_t most) {
    // Rows beyond the limit are left out, and the rate is taken over the n rows looked at. An
    // empty family logs nothing and adds nothing to the totals.
    const int32_t n = block_rows(b, most < limit ? most : limit, rows);
    if (n <= 0) return;
    const int32_t d = belu_opt_rlp_count_degenerate_slacks(lp, n, rows);
    base_log(L, "%s", title);
    base_log(L, "# of degenerate slack variables = %d, # of constraints = %d, degeneracy rate is %f\n",
             d, n, static_cast<double>(d) / n);
    total += d;
    interested += n;
  };
  slacks("resource capacity constraints \n", lp->constrResCapacity, limit);
  slacks("walk constraints \n", lp->constrWalk, limit);
  slacks("flow balance constraints \n", lp->constr_z_flowBalance, limit);
  slacks("occupancy constraint at resource and service period level \n",
         lp->constrOccAtResAndServicePeriod, limit);
  slacks("occupancy constraint at service period level \n", lp->constrOccAtServicePeriod, limit);
  slacks("overall occupancy constraint \n", lp->constrOccOverall, limit);
  // The v entries are columns of the model and not slacks, so they are tested against their own
  // bounds instead of through the row basis, and then join the same totals.
  const int32_t nv = block_size(lp->var_v);
  if (nv > 0) {
    int32_t d = 0;
    for (int32_t j = lp->var_v.begin; j <= lp->var_v.end; ++j) d += degenerate_column(lp, j) ? 1 : 0;
    base_log(L, "v variable \n");
    base_log(L,
             "# of degenerate structure variables= %d, # of variables = %d, degeneracy rate is %f\n",
             d, nv, static_cast<double>(d) / nv);
    total += d;
    interested += nv;
  }
  slacks("resource overbook bound with upgrades constraints \n",
         lp->constrResLevelOvbkBoundWithUpgrades, limit);
  slacks("resource upgrade bound constraints \n", lp->constrResLevelUpgradeBound, limit);
  slacks("resource overbook bound constraints \n", lp->constrResLevelOvbkBound, limit);
  slacks("property overbook bound constraint \n", lp->constrPropOvbkBound, limit);
  if (lp->occGoalResSvcPd) {
    slacks("resource service period  occupancy constraint \n", lp->constrOccAtResAndServicePeriod,
           limit);
  }
  if (lp->occGoalSvcPd) {
    slacks("service_period occupancy constraint \n", lp->constrOccAtServicePeriod, limit);
  }
  // At most one row is examined here, whatever the size of the block.
  if (lp->occGoalOverall) slacks("overall occupancy constraint \n", lp->constrOccOverall, 1);
  base_log(L, "TOTAL \n");
  // With no rows or columns examined the rate is given as 0, which avoids a division by zero.
  base_log(L, "# of degenerate variables = %d, # of variables interested = %d, degeneracy rate is %f\n",
           total, interested, interested > 0 ? static_cast<double>(total) / interested : 0.0);
  lp_release(rows, size);
  lp_release(lp->colBasis, lp->numVars);
  lp_release(lp->primalX, lp->numVars);
  lp_release(lp->rowBasis, lp->numConstrs);
  lp_release(lp->rowActivity, lp->numConstrs);
}

}  // extern "C"
