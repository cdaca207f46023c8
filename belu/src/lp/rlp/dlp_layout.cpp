// The layout of the deterministic LP: its dimensions, switches, column and row blocks, the
// entries of every row, its arrays, and the index functions and read accessors through which
// the LP code reaches columns and the manager's data.
#include <cfloat>
#include <climits>
#include <cstring>

#include "base/reverse_map.h"
#include "decomposition/opt_product_resources.h"
#include "lp/rlp/dlp_internal.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "numeric/normal_dist.h"

using namespace belu_rlp;

namespace {

// Hands out size consecutive indexes from *next and moves *next past them: with *next at 10, size
// 5 gives 10 to 14 and leaves 15. Size 0 gives an end one below the begin, so block_size is 0, no
// index lies inside, and the following block starts at the same place.
LP_Block next_block(int32_t* next, int64_t size) {
  // The sum is formed in 64 bits and checked before it is narrowed to the 32-bit end.
  base_assert(size >= 0 && *next + size <= INT32_MAX ? 1 : 0, "block size", __FILE__, __LINE__,
              "RLP: the LP has more columns or rows than a solver takes");
  LP_Block b{*next, static_cast<int32_t>(*next + size - 1)};
  *next = b.end + 1;
  return b;
}

// Room of the scratch list of stays covering one night: per service length, the stays that
// start at most that many nights before it, and never more than the horizon has nights. A
// configured length far beyond the horizon (a user may configure any positive length) must not
// size it by its square.
int64_t stays_room(const LP* lp) {
  // With 30 nights, 10 lengths and a longest length of 365, the room is 10 x 30 = 300 stays, not
  // 3650.
  const int64_t per_length =
      lp->maxSvcLen < lp->numServicePeriods ? lp->maxSvcLen : lp->numServicePeriods;
  return per_length > 0 ? static_cast<int64_t>(lp->numServiceLengths) * per_length : 0;
}

// Fails for any index when the block is empty, so asking for a column of a switched-off part is
// caught here as well.
void index_check(int32_t idx, const LP_Block& b, const char* condition, const char* message) {
  base_assert(b.begin <= idx && idx <= b.end ? 1 : 0, condition, __FILE__, __LINE__, message);
}

// Builds the condition text from the block's name, so that a failed check names the block and the
// index function.
#define INDEX_CHECK(idx, block, fn)                                                 \
  index_check((idx), lp->block,                                                     \
              "(lp->" #block ".begin <= varIdx) && (varIdx <= lp->" #block ".end)", \
              "Make sure " #fn " stays within bounds")

// Fills the per-product table that control_type_of, getResQty and the show and revenue factors
// read. It needs numProducts and numProdAndGridValues, and has to run before the linkage rows are
// counted.
void product_infos(LP* lp) {
  lp->productInfo = lp_alloc<LP_Product_Info>(lp->numProducts, "sizeof(LP_Product_Info)*P");
  lp->gridProduct = lp_alloc<int32_t>(lp->numProdAndGridValues, "sizeof(int)*K");
  for (int32_t p = 0; p < lp->numProducts; ++p) {
    LP_Product_Info& info = lp->productInfo[p];
    const Rlp_Product* rp = getRlpProduct(lp, p);
    for (int32_t g = 0; g < rp->price_grid_list.size; ++g) {
      // The inverse of first_grid_value_idx, used by getProdAndGridOfIdx: a product 2 with first
      // index 7 and three price points fills entries 7, 8 and 9 with 2.
      lp->gridProduct[rp->first_grid_value_idx + g] = p;
    }
    // The first price point stands for the whole product: its rates, refunds and pair are taken as
    // those of all its price points.
    info.first = rp->price_grid_list.size > 0
                     ? opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(rp->price_grid_list, 0)
                     : nullptr;
    info.effRevenue = 1.0;
    info.showProb = 1.0;
    if (info.first == nullptr) continue;
    const Belu_Opt_Los_Prod_Demand* f = info.first;
    // A no-show can happen just to a booking that was not cancelled, hence the factor 1 -
    // cancel_rate. With cancel rate 0.1 refunded at 50% and no-show rate 0.05 refunded at 100%,
    // the revenue factor is 1 - 0.05 - 0.045 = 0.905 and the show probability is 0.9 x 0.95 =
    // 0.855. Workflow 1 keeps both at 1.
    if (lp->workflow != 1) {
      info.effRevenue = 1.0 - f->cancel_refund_pct / 100.0 * f->cancel_rate -
                        f->noshow_rate * (1.0 - f->cancel_rate) * f->noshow_refund_pct / 100.0;
      info.showProb = (1.0 - f->cancel_rate) * (1.0 - f->noshow_rate);
    }
    const Opt_Product_Resources uses(f->prod_cs != nullptr ? f->prod_cs->product : nullptr);
    info.numUses = uses.count();
    info.useRes = lp_alloc<int32_t>(info.numUses, "sizeof(int)*uses");
    info.useQty = lp_alloc<int32_t>(info.numUses, "sizeof(int)*uses");
    info.useRevPct = lp_alloc<double>(info.numUses, "sizeof(double)*uses");
    info.useAdjPct = lp_alloc<double>(info.numUses, "sizeof(double)*uses");
    for (int32_t i = 0; i < info.numUses; ++i) {
      info.useRes[i] = uses[i].index;
      info.useQty[i] = uses[i].quantity;
    }
    const Belu_Product* product = f->prod_cs != nullptr ? f->prod_cs->product : nullptr;
    // The percentages are matched to the uses by resource index, so the two walks need not run in
    // the same order. An attribute whose resource is not among the uses is passed over.
    opt_for_each_resource_attr(product, [&](Belu_Resource* res, const Prod_Res_Attr* a) {
      for (int32_t i = 0; i < info.numUses; ++i) {
        if (info.useRes[i] != res->index) continue;
        info.useRevPct[i] = a->revenue_pct;
        info.useAdjPct[i] = a->revenue_pct_base;
      }
    });
  }
}

// Gives an empty string, not null, when there is no price point, pair or type, so is_code can read
// its first character without a test.
const char* control_type_of(const LP* lp, int32_t p) {
  const Belu_Opt_Los_Prod_Demand* f = lp->productInfo[p].first;
  if (f == nullptr || f->prod_cs == nullptr || f->prod_cs->control_type == nullptr) return "";
  return f->prod_cs->control_type;
}

// Compares the first two characters, so a longer type with the same beginning matches too. An
// empty type matches nothing, and its second character is not read.
bool is_code(const char* type, const char* code) {
  return type[0] == code[0] && type[0] != 0 && type[1] == code[1];
}

// Linkage rows of linked member p: their number, and (when entries is given) their entries.
int32_t linkage_rows_of(const LP* lp, int32_t p, int32_t* entries) {
  const Rlp_Product* rp = getRlpProduct(lp, p);
  if (rp->type != 0) return 0;
  const char* type = control_type_of(lp, p);
  const int32_t G = rp->price_grid_list.size;
  // A single row over the member's own price points and those of its anchor: 4 and 3 price points
  // make 7 entries.
  if (is_code(type, "NS")) {
    if (entries != nullptr) entries[0] = G + getNumPriceGridValues(lp, rp->anchor_idx);
    return 1;
  }
  // One row of two entries for each price point of the member.
  if (is_code(type, "LY") || is_code(type, "LI")) {
    for (int32_t g = 0; entries != nullptr && g < G; ++g) entries[g] = 2;
    return G;
  }
  // Two rows of two entries for each price point, so 4 price points make 8 rows.
  if (is_code(type, "LS")) {
    for (int32_t g = 0; entries != nullptr && g < 2 * G; ++g) entries[g] = 2;
    return 2 * G;
  }
  return 0;
}

// Visits the pairs that exist and are not excluded, in rising product and then segment index. The
// order is the same on each walk as long as the matrix is unchanged, and the two passes of
// belu_opt_dlp_cancel_rebook_data rely on that.
template <typename F>
void for_each_pair(const LP* lp, F&& f) {
  const Belu_Opt_Manager* m = lp->manager;
  const Belu_Instance* in = m->instance;
  if (in->prod_cs_matrix == nullptr) return;
  for (int32_t p = 0; p < m->num_prod; ++p) {
    for (int32_t s = 0; s < m->num_cs; ++s) {
      Belu_Prod_Cs* pair = in->prod_cs_matrix[p][s];
      if (pair != nullptr && pair->excluded == 0) f(p, s, pair);
    }
  }
}

// start is a night counted from the first period of the horizon and l a length index, not a number
// of nights. With 10 sold, cancel rate 0.1 and no-show rate 0.05, 8.55 are expected to show; a
// product that takes 2 units of a resource adds 17.1 there.
void add_onbooks(LP* lp, const Belu_Prod_Cs* pair, int32_t start, int32_t l, const Sold_Info* o) {
  const double shows = o->sold * (1.0 - o->cancel_rate) * (1.0 - o->noshow_rate);
  const int32_t M = lp->numSS_SL_combinations;
  opt_for_each_resource_attr(pair->product, [&](Belu_Resource* res, const Prod_Res_Attr* a) {
    lp->onBooksByResAndSS_SL[static_cast<int64_t>(res->index) * M + getSsSlIndex(lp, start, l)] +=
        a->quantity * shows;
  });
}

// Gathers the expected units per resource and stay from two sources: the sold lists held per
// horizon night, and the past sold list, whose stays may begin before the horizon and still reach
// into it.
void onbooks_by_stay(LP* lp) {
  const Belu_Instance* in = instance_of(lp);
  REVERSE_MAP* lengths = in->service_key_map;
  for_each_pair(lp, [&](int32_t, int32_t, Belu_Prod_Cs* pair) {
    for (int32_t j = 0; j < lp->numServicePeriods && pair->sold_lists != nullptr; ++j) {
      const Sold_List* list = pair->sold_lists[j];
      for (int32_t i = 0; list != nullptr && i < list->size; ++i) {
        const Sold_Info* o = opt_ref_list_at<Sold_Info>(*list, i);
        if (o == nullptr) continue;
        const int32_t l = reverse_map_get_index(o->service_length, lengths);
        // A length that is not in the map has no stay index, so the entry cannot be placed and is
        // left out; so is a stay that started before the current period.
        if (l < 0 || o->service_start < in->current_period) continue;
        add_onbooks(lp, pair, j, l, o);
      }
    }
    for (int32_t i = 0; i < pair->past_sold_list.size; ++i) {
      const Sold_Info* o = opt_ref_list_at<Sold_Info>(pair->past_sold_list, i);
      if (o == nullptr) continue;
      const int32_t a = o->service_start;
      const int64_t end = static_cast<int64_t>(a) + o->service_length;
      // Keeps stays that start in the current period or later, end after the first night of the
      // horizon and have something sold. The end is computed in 64 bits because a start plus a
      // length can exceed 32.
      if (a < in->current_period || end <= lp->firstServicePeriod || o->sold <= 1e-6) continue;
      // A stay begun earlier is cut to its part inside the horizon: with the horizon starting at
      // 100, a stay of 5 nights from 98 ends before 103 and counts as one of 3 nights from 100. If
      // 3 is not a configured length, the stay is dropped.
      const int32_t start = a > lp->firstServicePeriod ? a : lp->firstServicePeriod;
      const int32_t l = reverse_map_get_index(static_cast<int32_t>(end - start), lengths);
      if (l < 0 || start - lp->firstServicePeriod >= lp->numServicePeriods) continue;
      add_onbooks(lp, pair, start - lp->firstServicePeriod, l, o);
    }
  });
}

}  // namespace

namespace belu_rlp {

// The list is one scratch buffer per LP and each call overwrites it. A caller has to finish with
// its entries before the next call, which includes a call of belu_opt_dlp_row_nonzeros for a
// constrRelateYandZ row, and two threads cannot use it on the same LP.
int32_t fill_stays_covering(LP* lp, int32_t sp) {
  SS_SL_list* list = lp->ssSlList;
  list->count = 0;
  const int64_t room = stays_room(lp);
  for (int32_t l = 0; l < lp->numServiceLengths; ++l) {
    const int32_t len = reverse_map_get_key(l, instance_of(lp)->service_key_map);
    // A stay of len nights covers sp if it starts at most len - 1 nights earlier: for night 3 a
    // length of 3 gives starts 1, 2 and 3, and a length of 5 is cut at night 0 and gives 0 to 3.
    const int32_t first = sp - len + 1 > 0 ? sp - len + 1 : 0;
    for (int32_t ss = first; ss <= sp; ++ss) {
      // A length adds at most the smaller of itself and sp + 1 entries, which is within the share
      // that stays_room reserves for it.
      base_assert(list->count < room ? 1 : 0, "ssSlList->count < room", __FILE__, __LINE__,
                  nullptr);
      list->buffer[list->count++] = {ss, l};
    }
  }
  return list->count;
}

}  // namespace belu_rlp

extern "C" {

// This and the following functions turn model indexes into column numbers by adding an offset to
// the block's begin. The offsets must agree with the block sizes that belu_opt_dlp_setup hands
// out. The check covers the block as a whole, so an index too large in one dimension can still
// land on a column of its neighbour.
int32_t getIdxForVar_x(const LP* lp, int32_t p) {
  const int32_t i = lp->var_x.begin + p;
  INDEX_CHECK(i, var_x, getIdxForVar_x);
  return i;
}
// k numbers the price points of all products in one run, as first_grid_value_idx plus the position
// in the product's grid; the t columns use the same k.
int32_t getIdxForVar_s(const LP* lp, int32_t k) {
  const int32_t i = lp->var_s.begin + k;
  INDEX_CHECK(i, var_s, getIdxForVar_s);
  return i;
}
int32_t getIdxForVar_t(const LP* lp, int32_t k) {
  const int32_t i = lp->var_t.begin + k;
  INDEX_CHECK(i, var_t, getIdxForVar_t);
  return i;
}
// Resource by resource, night by night: with the block starting at 40 and 30 nights, resource 2 on
// night 5 is column 40 + 65 = 105.
int32_t getIdxForVar_v(const LP* lp, int32_t r, int32_t sp) {
  const int32_t i = lp->var_v.begin + r * lp->numServicePeriods + sp;
  INDEX_CHECK(i, var_v, getIdxForVar_v);
  return i;
}
// The scenario varies fastest, so the scenarios of one resource and night lie side by side; with
// one scenario the layout is that of v.
int32_t getIdxForVar_w(const LP* lp, int32_t r, int32_t sp, int32_t n) {
  const int32_t i = lp->var_w.begin + (r * lp->numServicePeriods + sp) * lp->numOvbkScenarios + n;
  INDEX_CHECK(i, var_w, getIdxForVar_w);
  return i;
}
// e is an edge number as edge_of returns it. Its -1 for a pair without an upgrade must be ruled
// out before the call.
int32_t getIdxForVar_y(const LP* lp, int32_t e, int32_t sp) {
  const int32_t i = lp->var_y.begin + e * lp->numServicePeriods + sp;
  INDEX_CHECK(i, var_y, getIdxForVar_y);
  return i;
}
// c is a stay index from getSsSlIndex. The block is empty unless upgrades are kept by service
// length.
int32_t getIdxForVar_z(const LP* lp, int32_t e, int32_t c) {
  const int32_t i = lp->var_z.begin + e * lp->numSS_SL_combinations + c;
  INDEX_CHECK(i, var_z, getIdxForVar_z);
  return i;
}
int32_t getIdxForVar_eta_res_svcpd(const LP* lp, int32_t r, int32_t sp) {
  const int32_t i = lp->var_eta_res_svcpd.begin + r * lp->numServicePeriods + sp;
  INDEX_CHECK(i, var_eta_res_svcpd, getIdxForVar_eta_res_svcpd);
  return i;
}
int32_t getIdxForVar_eta_svcpd(const LP* lp, int32_t sp) {
  const int32_t i = lp->var_eta_svcpd.begin + sp;
  INDEX_CHECK(i, var_eta_svcpd, getIdxForVar_eta_svcpd);
  return i;
}
// The overall goal has one column, so the index is the block's begin and the check fails when the
// goal is off.
int32_t getIdxForVar_eta_overall(const LP* lp) {
  const int32_t i = lp->var_eta.begin;
  INDEX_CHECK(i, var_eta, getIdxForVar_eta_overall);
  return i;
}
int32_t getIdxForVar_gamma_res_svcpd(const LP* lp, int32_t r, int32_t sp) {
  const int32_t i = lp->var_gamma_res_svcpd.begin + r * lp->numServicePeriods + sp;
  INDEX_CHECK(i, var_gamma_res_svcpd, getIdxForVar_gamma_res_svcpd);
  return i;
}
int32_t getIdxForVar_gamma_svcpd(const LP* lp, int32_t sp) {
  const int32_t i = lp->var_gamma_svcpd.begin + sp;
  INDEX_CHECK(i, var_gamma_svcpd, getIdxForVar_gamma_svcpd);
  return i;
}
int32_t getIdxForVar_gamma_overall(const LP* lp) {
  const int32_t i = lp->var_gamma_overall.begin;
  INDEX_CHECK(i, var_gamma_overall, getIdxForVar_gamma_overall);
  return i;
}
// A single column for the whole level, beside the R x S columns of getIdxForVar_gamma_res_svcpd.
int32_t getIdxForVar_GammaResSvcPd(const LP* lp) {
  const int32_t i = lp->var_GammaResSvc.begin;
  INDEX_CHECK(i, var_GammaResSvc, getIdxForVar_GammaResSvcPd);
  return i;
}
int32_t getIdxForVar_GammaSvcPd(const LP* lp) {
  const int32_t i = lp->var_GammaSvc.begin;
  INDEX_CHECK(i, var_GammaSvc, getIdxForVar_GammaSvcPd);
  return i;
}
// j is the position of the entry in cancelRebookData, since each entry has one column.
int32_t getIdxForVar_CancelRebook(const LP* lp, int32_t j) {
  const int32_t i = lp->var_CancelRebook.begin + j;
  INDEX_CHECK(i, var_CancelRebook, getIdxForVar_CancelRebook);
  return i;
}

Rlp_Product* getRlpProduct(const LP* lp, int32_t p) {
  return opt_ref_list_at<Rlp_Product>(lp->manager->rlp_product_list, p);
}

// Splits the stay index back into start night and length index: with 4 lengths, stay 14 is night 3
// and length index 2.
const IntList* getProductsOfResAndStay(const LP* lp, int32_t r, int32_t c) {
  const int32_t NL = lp->numServiceLengths;
  return &lp->manager->Rlp_prod_sets_rsl[r][c / NL][c % NL];
}

const IntList* getProductsOfResAndNight(const LP* lp, int32_t r, int32_t sp) {
  return &lp->manager->Rlp_prod_sets_rs[r][sp];
}

// Warns and notes a finding but leaves the values as they are. The margin of 1e-6 lets rounding
// pass. The check runs on each call of getEffRevenueAndShowProb, so one product can be reported
// more than once.
void checkEffRevenueAndShowProb(const LP* lp, double E, double H) {
  if (E < -1e-6) {
    base_log("WARNING",
             "RLP: negative effective revenue! Check cancel, no-show rates and refund "
             "percentages.");
    belu_instance_note_finding(instance_of(lp), DQ_SEVERITY_WARNING);
  }
  if (H < -1e-6 || H > 1.000001) {
    base_log("WARNING", "RLP: invalid probabilities. Check cancel, no-show rates.");
    belu_instance_note_finding(instance_of(lp), DQ_SEVERITY_WARNING);
  }
}

void getEffRevenueAndShowProb(const LP* lp, int32_t p, double* E, double* H) {
  *E = lp->productInfo[p].effRevenue;
  *H = lp->productInfo[p].showProb;
  checkEffRevenueAndShowProb(lp, *E, *H);
}

const Belu_Opt_Los_Prod_Demand* getPriceGrid(const LP* lp, int32_t p, int32_t g) {
  return opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(getRlpProduct(lp, p)->price_grid_list, g);
}

double getPriceGridDemand(const LP* lp, int32_t p, int32_t g) {
  const double d = getPriceGrid(lp, p, g)->demand;
  // Demand of 0.001 or less, negative values included, counts as none.
  return d > 0.001 ? d : 0.0;
}

double getPriceGridProfit(const LP* lp, int32_t p, int32_t g) {
  const Belu_Opt_Los_Prod_Demand* d = getPriceGrid(lp, p, g);
  return d->los_price - d->rev_adj_rate;
}

double getPriceGridRevAdj(const LP* lp, int32_t p, int32_t g) {
  return getPriceGrid(lp, p, g)->rev_adj_rate;
}

int32_t getNumPriceGridValues(const LP* lp, int32_t p) {
  return getRlpProduct(lp, p)->price_grid_list.size;
}

int32_t getSsSlIndex(const LP* lp, int32_t ss, int32_t l) {
  // The length varies fastest: with 4 lengths, night 3 and length index 2 give stay 14. The
  // product sets, the z columns, the flow-balance rows and the on-the-books array share this
  // numbering, so a change here has to reach them all.
  return ss * lp->numServiceLengths + l;
}

// Returns the length in nights, not its index, while the start stays a night counted from the
// horizon's beginning.
void getSsAndSvcLen(const LP* lp, int32_t c, int32_t* ss, int32_t* len) {
  *ss = c / lp->numServiceLengths;
  *len = reverse_map_get_key(c % lp->numServiceLengths, instance_of(lp)->service_key_map);
}

void getProdAndGridOfIdx(const LP* lp, int32_t k, int32_t* p, int32_t* g) {
  *p = lp->gridProduct[k];
  *g = k - getRlpProduct(lp, *p)->first_grid_value_idx;
}

Belu_Resource* getResource(const LP* lp, int32_t r) {
  return instance_of(lp)->resource_list[r];
}

double getOnbooks(const LP* lp, int32_t r, int32_t sp) {
  // The statistics are held by night first and resource second, the reverse of the argument order
  // here.
  return lp->manager->ovbk_stats[sp][r].sum_s;
}
double getWashedOnbooks(const LP* lp, int32_t r, int32_t sp) {
  return lp->manager->ovbk_stats[sp][r].sum_sq;
}
int32_t getEffCap(const LP* lp, int32_t r, int32_t sp) {
  return getResource(lp, r)->effective_capacity[sp];
}
int32_t getRemCap(const LP* lp, int32_t r, int32_t sp) {
  return getResource(lp, r)->remaining_capacity[sp];
}

// The first setting that applies wins: an override of 0 or more, then the resource's own upper
// bound unless it is -1, then the instance-wide limit. An override of 0 is a real setting and
// allows no overbooking. Workflow 1 gets a limit so large that it does not bind in practice.
int32_t getOvbkLimit(const LP* lp, int32_t r, int32_t sp) {
  if (lp->workflow == 1) return static_cast<int32_t>(kBigM);
  const Belu_Resource* res = getResource(lp, r);
  if (res->ovbk_override[sp] >= 0) return res->ovbk_override[sp];
  if (res->ovbk_upper_bound[sp] != -1) return res->ovbk_upper_bound[sp];
  return instance_of(lp)->max_overbooking_limit;
}

// A limit of 3 with a remaining capacity of -5 gives 5: the bound is lifted to what is already
// oversold, since a lower one could not be met by bookings already taken. A negative limit ends as
// 0.
int32_t getOvbkBound(const LP* lp, int32_t r, int32_t sp) {
  int32_t b = getOvbkLimit(lp, r, sp);
  const int32_t oversold = -getRemCap(lp, r, sp);
  if (oversold > b) b = oversold;
  return b > 0 ? b : 0;
}

int32_t getPropOvbkLimit(const LP* lp, int32_t sp) {
  if (lp->workflow == 1) return static_cast<int32_t>(kBigM);
  const Belu_Instance* in = instance_of(lp);
  // A missing array is treated like -1, which means no bound for the night and falls back to the
  // instance-wide limit. There is no override at this level.
  const int32_t bound = in->ovbk_upper_bound != nullptr ? in->ovbk_upper_bound[sp] : -1;
  return bound != -1 ? bound : in->max_overbooking_limit;
}

// Computed from the rates in any workflow, whereas productInfo's showProb stays at 1 in workflow
// 1; the two are not interchangeable there.
double getShowProb(const LP* lp, int32_t p) {
  const Belu_Opt_Los_Prod_Demand* f = lp->productInfo[p].first;
  return f == nullptr ? 1.0 : (1.0 - f->cancel_rate) * (1.0 - f->noshow_rate);
}

// arrival is an absolute period, not a night index. With the last period at 130, an arrival at 128
// for 5 nights counts 3. The start is not cut, so the arrival has to lie within the horizon.
double getNumNightsInHorizon(const LP* lp, int32_t arrival, int32_t L) {
  int64_t last = static_cast<int64_t>(arrival) + L - 1;
  if (last > lp->lastServicePeriod) last = lp->lastServicePeriod;
  return static_cast<double>(last - arrival + 1);
}

// Gives 0 for a resource the product does not use, so a caller may multiply by it without a test.
int32_t getResQty(const LP* lp, int32_t p, int32_t r) {
  const LP_Product_Info& info = lp->productInfo[p];
  for (int32_t i = 0; i < info.numUses; ++i) {
    if (info.useRes[i] == r) return info.useQty[i];
  }
  return 0;
}

// Collects one entry for each sold record that can rebook. An entry brings one column, and one row
// for each product it can rebook to. The counts are zeroed before the switch is tested, so with
// the switch off the blocks come out empty.
void belu_opt_dlp_cancel_rebook_data(LP* lp) {
  lp->numCancelRebookVars = 0;
  lp->numCancelRebookConstrs = 0;
  lp->cancelRebookDataSize = 0;
  if (lp->cancelRebook == 0) return;
  // A first walk counts the entries, the second fills them.
  for (int32_t pass = 0; pass < 2; ++pass) {
    int32_t n = 0;
    int64_t rows = 0;
    for_each_pair(lp, [&](int32_t prod, int32_t cs, Belu_Prod_Cs* pair) {
      for (int32_t j = 0; j < lp->numServicePeriods && pair->sold_lists != nullptr; ++j) {
        const Sold_List* list = pair->sold_lists[j];
        for (int32_t i = 0; list != nullptr && i < list->size; ++i) {
          const Sold_Info* o = opt_ref_list_at<Sold_Info>(*list, i);
          // Both passes go through this same test; if they differed, the second would fill more or
          // fewer entries than the first made room for. Sold of at least 1 also keeps the division
          // for the refund below defined.
          if (o == nullptr || o->sold < 1 || o->rebook_count <= 0) continue;
          if (pass == 1) {
            CancelRebookDataForRLP& e = lp->cancelRebookData[n];
            e.fromProd = prod;
            e.fromCS = cs;
            e.ssIdx = j;
            e.svcLen = o->service_length;
            e.sold = o->sold;
            e.toRLPProdSize = o->rebook_count;
            // The entry holds its own copy of the target list, which belu_opt_dlp_free_arrays
            // releases entry by entry.
            e.toRLPProd = lp_alloc<int32_t>(o->rebook_count, "sizeof(int)*toRLPProdSize");
            std::memcpy(e.toRLPProd, o->rebook_products,
                        static_cast<size_t>(o->rebook_count) * sizeof(int32_t));
            // The first rebook info supplies the rate and the penalty for all targets of the
            // entry.
            const Cancel_Rebook_Info* ci = o->rebook_infos[0];
            e.rebookRate = ci->cancel_rebook_rate;
            // Revenue 600 for 4 sold is 150 each. A penalty of 20 leaves 130 as an amount (type 2)
            // or 120 as a percentage (type 1).
            e.refund = o->revenue / o->sold;
            if (ci->penalty_type == 2) {
              e.refund -= ci->penalty;
            } else if (ci->penalty_type == 1) {
              e.refund *= (100.0 - ci->penalty) / 100.0;
            } else {
              base_assert(0, "FALSE", __FILE__, __LINE__,
                          "Wrong penalty type in cancel rebook info");
            }
          }
          ++n;
          rows += o->rebook_count;
        }
      }
    });
    // The array can be made only now that the count is known, and it has to exist before the
    // second pass writes to it.
    if (pass == 0) {
      base_assert(rows <= INT32_MAX ? 1 : 0, "rows <= INT32_MAX", __FILE__, __LINE__, nullptr);
      lp->cancelRebookDataSize = n;
      lp->numCancelRebookVars = n;
      lp->numCancelRebookConstrs = static_cast<int32_t>(rows);
      lp->cancelRebookData = lp_alloc<CancelRebookDataForRLP>(
          n, "sizeof(struct CancelRebookDataForRLP) *lp->cancelRebookDataSize");
    }
  }
  lp->cancelRebookRowNonZerosSize = lp->numCancelRebookConstrs;
  lp->cancelRebookRowNonZeros =
      lp_alloc<int32_t>(lp->numCancelRebookConstrs, "sizeof(int)*lp->numCancelRebookConstrs");
  int32_t row = 0;
  // Rows follow the entries and, within an entry, its targets, so belu_opt_dlp_row_nonzeros can
  // look a row up by its offset in the block. A row has one entry per price point of the target
  // and one more.
  for (int32_t j = 0; j < lp->cancelRebookDataSize; ++j) {
    const CancelRebookDataForRLP& e = lp->cancelRebookData[j];
    for (int32_t i = 0; i < e.toRLPProdSize; ++i) {
      lp->cancelRebookRowNonZeros[row++] = getNumPriceGridValues(lp, e.toRLPProd[i]) + 1;
    }
  }
}

// Finds the block that holds the row, turns the offset back into resource, night or stay, and
// counts the entries from the model's tables without building them. Setup sizes the matrix by the
// sum, so whoever writes a row must write as many entries as are counted here.
int32_t belu_opt_dlp_row_nonzeros(int32_t row, LP* lp) {
  const int32_t S = lp->numServicePeriods;
  const int32_t M = lp->numSS_SL_combinations;
  // The blocks do not overlap and an empty one contains no row, so the order of the tests below
  // does not affect the result.
  auto in = [row](const LP_Block& b) { return b.begin <= row && row <= b.end; };
  auto ups = [lp](int32_t r) { return ups_from(lp, r).size + ups_to(lp, r).size; };
  auto night_set = [lp](int32_t r, int32_t sp) {
    return getProductsOfResAndNight(lp, r, sp)->count;
  };
  if (in(lp->constrResCapacity) || in(lp->constrOccAtResAndServicePeriod)) {
    const int32_t i = row - (in(lp->constrResCapacity) ? lp->constrResCapacity.begin
                                                       : lp->constrOccAtResAndServicePeriod.begin);
    // With 30 nights, offset 65 is resource 2 on night 5. If 4 products occupy it and it has 1
    // upgrade source and 2 upgrade targets, the row has 4 + 3 + 1 = 8 entries.
    return night_set(i / S, i % S) + ups(i / S) + 1;
  }
  if (in(lp->constrRelateYandZ)) {
    // These rows run edge by edge, so the remainder by S is the night. The call fills the shared
    // scratch list just to get its length.
    return fill_stays_covering(lp, (row - lp->constrRelateYandZ.begin) % S) + 1;
  }
  if (in(lp->constr_z_flowBalance)) {
    // This block has M stays per resource, not S nights, hence the different divisor.
    const int32_t i = row - lp->constr_z_flowBalance.begin;
    return ups(i / M) + getProductsOfResAndStay(lp, i / M, i % M)->count;
  }
  if (in(lp->constrResLevelUpgradeBound)) {
    return ups((row - lp->constrResLevelUpgradeBound.begin) / S);
  }
  if (in(lp->constrResLevelOvbkBound)) return 1;
  if (in(lp->constrResLevelOvbkBoundWithUpgrades)) {
    return ups((row - lp->constrResLevelOvbkBoundWithUpgrades.begin) / S) + 1;
  }
  if (in(lp->constrPropOvbkBound)) return lp->numResources;
  if (in(lp->constrRelate_s_and_t)) return 2;
  if (in(lp->constrRelate_x_and_s)) {
    return getNumPriceGridValues(lp, row - lp->constrRelate_x_and_s.begin) + 1;
  }
  if (in(lp->constr_t_sum_equal_1)) {
    return getNumPriceGridValues(lp, row - lp->constr_t_sum_equal_1.begin);
  }
  if (in(lp->constrWalk)) {
    // The scenario varies fastest in this block, so it is divided out before the offset is split
    // into resource and night.
    const int32_t i = (row - lp->constrWalk.begin) / lp->numOvbkScenarios;
    return night_set(i / S, i % S) + ups(i / S) + 1;
  }
  if (in(lp->constrOccAtServicePeriod) || in(lp->constrOccOverall)) return lp->numProducts + 1;
  if (in(lp->constrShortfallAtResAndServicePeriod) || in(lp->constrShortfallAtServicePeriod) ||
      in(lp->constrShortfallOverall) || in(lp->constrMaxShortfallAtResAndServicePeriod) ||
      in(lp->constrMaxShortfallAtServicePeriod)) {
    return 2;
  }
  if (in(lp->constrSemiyieldableAndPriceLinkage)) {
    return lp->linkageRowNonZeros[row - lp->constrSemiyieldableAndPriceLinkage.begin];
  }
  if (in(lp->constrCancelRebook)) {
    return lp->cancelRebookRowNonZeros[row - lp->constrCancelRebook.begin];
  }
  // Reached just for a row number outside all blocks, negative ones included.
  base_assert(0, "row in a block", __FILE__, __LINE__, "RLP: a row outside every block");
  return 0;
}

// The steps build on each other: dimensions size the product table, the table feeds the linkage
// rows, the linkage and rebook counts size the row blocks, and the blocks size the columns, rows
// and matrix. Moving a step ahead of its inputs gives blocks of the wrong size.
void belu_opt_dlp_setup(LP* lp) {
  Belu_Opt_Manager* m = lp->manager;
  Belu_Instance* in = m->instance;
  // 1. The record's own fields.
  m->rlp_info->lp = lp;
  lp->isMaster = 1;
  lp->workflow = in->workflow;
  // The sense for the revenue LP; belu_opt_dlp_occupancy_goals switches it to 1 for the shortfall
  // LP.
  lp->objSense = -1;
  lp->loadIndexBase = 0;
  lp->loadForm = 3;
  lp->ranges = nullptr;
  lp->firstServicePeriod = in->opt_start_period;
  lp->lastServicePeriod = in->opt_end_period;
  // 2. Scenarios.
  lp->numOvbkScenarios = in->num_overbooking_scenarios;
  base_assert(lp->numOvbkScenarios == 1 ? 1 : 0, "lp->numOvbkScenarios == 1", __FILE__, __LINE__,
              "We only allow number of overbooking scenarios equal to one.");
  lp->numRlpScenarios = in->num_rlp_scenarios;
  lp->normalUseThreshold = 0.05;
  lp->ovbkScenarioQuantiles =
      lp_alloc<double>(lp->numOvbkScenarios, "sizeof(double)*lp->numOvbkScenarios");
  for (int32_t n = 1; n <= lp->numOvbkScenarios; ++n) {
    const float q = static_cast<float>(n) / static_cast<float>(lp->numOvbkScenarios + 1);
    // The scenarios divide the distribution evenly: 3 would give the quantiles at 0.25, 0.5 and
    // 0.75. A single one is the median, whose normal quantile is 0 and is set directly.
    lp->ovbkScenarioQuantiles[n - 1] =
        lp->numOvbkScenarios == 1 ? 0.0 : prob_normal_quantile(static_cast<double>(q));
  }
  // 3. Dimensions.
  lp->upgradeByServiceLength = in->upgrade_by_service_length;
  // Taken from the manager's edge list, so belu_opt_rlp_init_upgrade_edges has to run before this.
  lp->numOfEdges = m->upgrade_edge_list_size;
  lp->numProducts = m->rlp_product_list.size;
  lp->numResources = m->num_rc;
  lp->numServiceLengths = m->num_los;
  // Both ends belong to the horizon: periods 100 to 129 are 30 nights.
  lp->numServicePeriods = lp->lastServicePeriod - lp->firstServicePeriod + 1;
  lp->maxSvcLen = 0;
  for (int32_t l = 0; l < m->num_los; ++l) {
    const int32_t len = reverse_map_get_key(l, in->service_key_map);
    if (len > lp->maxSvcLen) lp->maxSvcLen = len;
  }
  lp->numSS_SL_combinations = lp->numServiceLengths * lp->numServicePeriods;
  lp->numProdAndGridValues = 0;
  if (lp->numProducts > 0) {
    // The total comes from the last product alone, which relies on first_grid_value_idx running on
    // without gaps in list order: a last product starting at 37 with 3 price points gives 40.
    const Rlp_Product* last = getRlpProduct(lp, lp->numProducts - 1);
    lp->numProdAndGridValues = last->first_grid_value_idx + last->price_grid_list.size;
  }
  const int32_t R = lp->numResources;
  const int32_t S = lp->numServicePeriods;
  // 4. Switches.
  lp->occGoalResSvcPd = lp->occGoalSvcPd = lp->occGoalOverall = lp->cancelRebook = 0;
  // Workflow 1 leaves all four switches at 0, so its goal and rebooking blocks are empty.
  if (lp->workflow != 1) {
    for (int32_t r = 0; r < R && lp->occGoalResSvcPd == 0; ++r) {
      for (int32_t sp = 0; sp < S; ++sp) {
        // One target above 0.01 percent switches the whole level on, for all resources and nights;
        // those without a target get an upper bound at or near 0 from belu_opt_dlp_set_eta_bounds.
        // The break leaves the inner loop, and the outer condition then ends the search.
        if (getResource(lp, r)->occupancy_target[sp] > 0.01) {
          lp->occGoalResSvcPd = 1;
          break;
        }
      }
    }
    for (int32_t sp = 0; sp < S && in->occupancy_target != nullptr; ++sp) {
      if (in->occupancy_target[sp] > 0.01) {
        lp->occGoalSvcPd = 1;
        break;
      }
    }
    lp->occGoalOverall = in->occupancy_target_all > 0.01 ? 1 : 0;
    lp->cancelRebook = in->has_cancel_rebook != 0 ? 1 : 0;
  }
  product_infos(lp);
  // 5. Night statistics from expected demand; the show factor is 1 everywhere.
  for (int32_t r = 0; r < R; ++r) {
    Belu_Resource* res = getResource(lp, r);
    // These arrays hang on the resource but have the length of this LP's horizon. They are made
    // when absent, and belu_opt_dlp_free_arrays releases them and clears the pointers.
    if (res->lp_period_values == nullptr) {
      res->lp_period_values = lp_alloc<double>(S, "sizeof(double)*S");
      res->lp_period_values_2 = lp_alloc<double>(S, "sizeof(double)*S");
    }
    for (int32_t sp = 0; sp < S; ++sp) {
      DLP_Night_Stats rec;
      belu_opt_dlp_night_stats(r, sp, &rec, nullptr, lp);
      belu_opt_dlp_store_night_stats(&rec, m);
    }
  }
  // 6. Linkage rows.
  int64_t linkage = 0;
  for (int32_t p = 0; p < lp->numProducts; ++p) linkage += linkage_rows_of(lp, p, nullptr);
  base_assert(linkage <= INT32_MAX ? 1 : 0, "linkage <= INT32_MAX", __FILE__, __LINE__, nullptr);
  lp->numSemiyieldableAndPriceLinkageConstrs = static_cast<int32_t>(linkage);
  lp->linkageRowNonZerosSize = lp->numSemiyieldableAndPriceLinkageConstrs;
  lp->linkageRowNonZeros =
      lp_alloc<int32_t>(lp->numSemiyieldableAndPriceLinkageConstrs,
                        "sizeof(int)*lp->numSemiyieldableAndPriceLinkageConstrs");
  int32_t at = 0;
  for (int32_t p = 0; p < lp->numProducts; ++p) {
    // at moves on by the rows of each product, so the array follows product order and a row's
    // offset in the block indexes it directly.
    at += linkage_rows_of(lp, p, lp->linkageRowNonZeros + at);
  }
  // 7. Cancel-rebook entries.
  belu_opt_dlp_cancel_rebook_data(lp);
  // 8. Stay scratch list and on-the-books by stay.
  lp->ssSlList = lp_alloc<SS_SL_list>(1, "sizeof(struct SS_SL_list)");
  // Released with the size computed again by stays_room, so the horizon and the service lengths
  // recorded in the LP must not change in between.
  lp->ssSlList->buffer = lp_alloc<SS_SL>(stays_room(lp), "sizeof(struct SS_SL)*stays_room");
  lp->onBooksByResAndSS_SL =
      lp_alloc<double>(static_cast<int64_t>(R) * lp->numSS_SL_combinations,
                       "lp->numResources*lp->numSS_SL_combinations*sizeof(double)");
  onbooks_by_stay(lp);
  // 9. Column and row blocks.
  const int64_t RS = static_cast<int64_t>(R) * S;
  const int32_t P = lp->numProducts;
  const int32_t K = lp->numProdAndGridValues;
  const int64_t ES = static_cast<int64_t>(lp->numOfEdges) * S;
  const int32_t N = lp->numOvbkScenarios;
  int32_t next = 0;
  // Blocks follow one another without gaps: with 10 products and 40 price points, x takes columns
  // 0 to 9, s 10 to 49 and t 50 to 89. A switched-off part gets size 0 here, and its index
  // function then fails its check.
  lp->var_x = next_block(&next, P);
  lp->var_s = next_block(&next, K);
  lp->var_t = next_block(&next, K);
  lp->var_v = next_block(&next, RS);
  lp->var_y = next_block(&next, ES);
  lp->var_w = next_block(&next, N * RS);
  lp->var_z =
      next_block(&next, lp->upgradeByServiceLength == 1
                            ? static_cast<int64_t>(lp->numOfEdges) * lp->numSS_SL_combinations
                            : 0);
  lp->var_eta_res_svcpd = next_block(&next, lp->occGoalResSvcPd ? RS : 0);
  lp->var_eta_svcpd = next_block(&next, lp->occGoalSvcPd ? S : 0);
  lp->var_eta = next_block(&next, lp->occGoalOverall ? 1 : 0);
  lp->var_gamma_res_svcpd = next_block(&next, lp->occGoalResSvcPd ? RS : 0);
  lp->var_gamma_svcpd = next_block(&next, lp->occGoalSvcPd ? S : 0);
  lp->var_gamma_overall = next_block(&next, lp->occGoalOverall ? 1 : 0);
  lp->var_GammaResSvc = next_block(&next, lp->occGoalResSvcPd ? 1 : 0);
  lp->var_GammaSvc = next_block(&next, lp->occGoalSvcPd ? 1 : 0);
  lp->var_CancelRebook = next_block(&next, lp->cancelRebook ? lp->numCancelRebookVars : 0);
  // Holds even when the last block is empty, as its end is then one below the next free index. A
  // block added after it has to take over this role.
  lp->numVars = lp->var_CancelRebook.end + 1;
  // Rows are numbered from 0 again, independently of the columns.
  next = 0;
  const bool ubsl = lp->upgradeByServiceLength == 1;
  lp->constrResCapacity = next_block(&next, RS);
  lp->constrRelateYandZ = next_block(&next, ubsl ? ES : 0);
  lp->constr_z_flowBalance =
      next_block(&next, ubsl ? static_cast<int64_t>(R) * lp->numSS_SL_combinations : 0);
  lp->constrResLevelUpgradeBound = next_block(&next, RS);
  lp->constrResLevelOvbkBound = next_block(&next, RS);
  lp->constrResLevelOvbkBoundWithUpgrades = next_block(&next, RS);
  lp->constrPropOvbkBound = next_block(&next, S);
  lp->constrRelate_s_and_t = next_block(&next, K);
  lp->constrRelate_x_and_s = next_block(&next, P);
  lp->constr_t_sum_equal_1 = next_block(&next, P);
  lp->constrWalk = next_block(&next, N * RS);
  lp->constrOccAtResAndServicePeriod = next_block(&next, lp->occGoalResSvcPd ? RS : 0);
  lp->constrOccAtServicePeriod = next_block(&next, lp->occGoalSvcPd ? S : 0);
  lp->constrOccOverall = next_block(&next, lp->occGoalOverall ? 1 : 0);
  lp->constrShortfallAtResAndServicePeriod = next_block(&next, lp->occGoalResSvcPd ? RS : 0);
  lp->constrShortfallAtServicePeriod = next_block(&next, lp->occGoalSvcPd ? S : 0);
  lp->constrShortfallOverall = next_block(&next, lp->occGoalOverall ? 1 : 0);
  lp->constrMaxShortfallAtResAndServicePeriod = next_block(&next, lp->occGoalResSvcPd ? RS : 0);
  lp->constrMaxShortfallAtServicePeriod = next_block(&next, lp->occGoalSvcPd ? S : 0);
  lp->constrSemiyieldableAndPriceLinkage =
      next_block(&next, lp->numSemiyieldableAndPriceLinkageConstrs);
  lp->constrCancelRebook = next_block(&next, lp->cancelRebook ? lp->numCancelRebookConstrs : 0);
  lp->numConstrs = lp->constrCancelRebook.end + 1;
  // 10. Columns: objective, bounds, occupancy goals.
  lp->obj = lp_alloc<double>(lp->numVars, "lp->numVars*sizeof(double)");
  lp->lb = lp_alloc<double>(lp->numVars, "lp->numVars*sizeof(double)");
  lp->ub = lp_alloc<double>(lp->numVars, "lp->numVars*sizeof(double)");
  // Columns start without an upper bound. This has to come before the eta bounds are set, or it
  // would wipe them out.
  for (int32_t j = 0; j < lp->numVars; ++j) lp->ub[j] = DBL_MAX;
  belu_opt_dlp_set_eta_bounds(lp);
  // 11. Rows and the matrix.
  lp->rowSense = lp_alloc<char>(lp->numConstrs, "lp->numConstrs*sizeof(char)");
  lp->rhs = lp_alloc<double>(lp->numConstrs, "lp->numConstrs*sizeof(double)");
  int64_t nonzeros = 0;
  // The count for a row uses the blocks, the linkage and rebook counts and the scratch list, so
  // all of them must be ready by now. The sum is kept in 64 bits until it has been checked against
  // the 32-bit range.
  for (int32_t i = 0; i < lp->numConstrs; ++i) nonzeros += belu_opt_dlp_row_nonzeros(i, lp);
  base_assert(nonzeros <= INT32_MAX ? 1 : 0, "lp->numNonZeros <= INT32_MAX", __FILE__, __LINE__,
              "RLP: the LP has more non-zeros than a solver takes");
  lp->numNonZeros = static_cast<int32_t>(nonzeros);
  // One slot more than there are rows, so that the end of the last row has a place as well.
  lp->matBeg =
      lp_alloc<int32_t>(static_cast<int64_t>(lp->numConstrs) + 1, "(lp->numConstrs+1)*sizeof(int)");
  lp->matInd = lp_alloc<int32_t>(lp->numNonZeros, "lp->numNonZeros*sizeof(int)");
  lp->matVal = lp_alloc<double>(lp->numNonZeros, "lp->numNonZeros*sizeof(double)");
  lp->matCnt = nullptr;
  lp->loadReserved1 = nullptr;
  lp->loadReserved2 = nullptr;
}

// Each release passes the size the array was made with, worked out again from the LP's dimensions,
// so those must still be the ones set by belu_opt_dlp_setup. lp_release skips null pointers and
// clears what it frees, so arrays that were not made need no test of their own.
void belu_opt_dlp_free_arrays(LP* lp) {
  if (lp->solverProblem != nullptr) belu_opt_dlp_free_problem(lp);
  const int32_t R = lp->numResources;
  const int32_t S = lp->numServicePeriods;
  lp_release(lp->ovbkScenarioQuantiles, lp->numOvbkScenarios);
  lp_release(lp->linkageRowNonZeros, lp->linkageRowNonZerosSize);
  // The target lists are reached through the entries, so they go before the array that holds them;
  // the scratch buffer and the per-product arrays below follow the same rule.
  for (int32_t j = 0; j < lp->cancelRebookDataSize && lp->cancelRebookData != nullptr; ++j) {
    lp_release(lp->cancelRebookData[j].toRLPProd, lp->cancelRebookData[j].toRLPProdSize);
  }
  lp_release(lp->cancelRebookData, lp->cancelRebookDataSize);
  lp_release(lp->cancelRebookRowNonZeros, lp->cancelRebookRowNonZerosSize);
  if (lp->ssSlList != nullptr) {
    lp_release(lp->ssSlList->buffer, stays_room(lp));
    lp_release(lp->ssSlList, 1);
  }
  lp_release(lp->onBooksByResAndSS_SL, static_cast<int64_t>(R) * lp->numSS_SL_combinations);
  lp_release(lp->obj, lp->numVars);
  // Made just when the LP is to be written out, and null otherwise.
  lp_release(lp->objCopy, lp->numVars);
  lp_release(lp->lb, lp->numVars);
  lp_release(lp->ub, lp->numVars);
  lp_release(lp->rowSense, lp->numConstrs);
  lp_release(lp->rhs, lp->numConstrs);
  lp_release(lp->matBeg, static_cast<int64_t>(lp->numConstrs) + 1);
  lp_release(lp->matInd, lp->numNonZeros);
  lp_release(lp->matVal, lp->numNonZeros);
  lp_release(lp->colBasis, lp->numVars);
  lp_release(lp->primalX, lp->numVars);
  lp_release(lp->rowBasis, lp->numConstrs);
  lp_release(lp->rowActivity, lp->numConstrs);
  for (int32_t p = 0; p < lp->numProducts && lp->productInfo != nullptr; ++p) {
    lp_release(lp->productInfo[p].useRes, lp->productInfo[p].numUses);
    lp_release(lp->productInfo[p].useQty, lp->productInfo[p].numUses);
    lp_release(lp->productInfo[p].useRevPct, lp->productInfo[p].numUses);
    lp_release(lp->productInfo[p].useAdjPct, lp->productInfo[p].numUses);
  }
  lp_release(lp->productInfo, lp->numProducts);
  lp_release(lp->gridProduct, lp->numProdAndGridValues);
  // Resources are reached through the manager's instance, so this part is skipped when either is
  // gone. The resources may outlive the LP, and the cleared pointers make the next setup allocate
  // arrays for its own horizon.
  if (lp->manager != nullptr && lp->manager->instance != nullptr) {
    for (int32_t r = 0; r < R; ++r) {
      Belu_Resource* res = getResource(lp, r);
      lp_release(res->lp_period_values, S);
      lp_release(res->lp_period_values_2, S);
    }
    // The manager's link is cleared only if it still points to this LP, so that releasing an older
    // LP does not detach a newer one.
    if (lp->manager->rlp_info != nullptr && lp->manager->rlp_info->lp == lp) {
      lp->manager->rlp_info->lp = nullptr;
    }
  }
}

}  // extern "C"
