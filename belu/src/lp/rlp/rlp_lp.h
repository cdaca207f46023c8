// The deterministic LP of the randomized-LP workflow (workflow 2): the LP record with its
// column and row blocks, its layout, model, occupancy goals, solve and read-out, the product
// bid prices, the copy a simulation solves, and the workflow's task graph and preparation.
//
// Columns are numbered x, s, t, v, y, w, z, eta, gamma, Gamma, cancel-rebook; an empty block
// is {previous end + 1, previous end}. Notation: R resources, S nights, P RLP products, K grid
// values (price points of all RLP products), E upgrade edges, NL service lengths, M = NL x S
// stay combinations (c = ss x NL + l), N overbooking scenarios (always 1).
#ifndef BELU_LP_RLP_RLP_LP_H
#define BELU_LP_RLP_RLP_LP_H

#include <zr/zrelnqs.h>

#include <cstdint>

struct Belu_Opt_Manager;
struct Belu_Resource;
struct Belu_Opt_Los_Prod_Demand;
struct Rlp_Product;
struct IntList;
struct Multi_Instance;
struct Task_Manager;
struct Command;
struct Output_Adapter_Params;
struct Rlp_Simulations;

struct LP_Block {
  int32_t begin;
  int32_t end;
};

struct SS_SL {
  int32_t ss;  // night index of the stay's start
  int32_t l;   // service-length index
};

struct SS_SL_list {
  SS_SL* buffer;  // maxSvcLen x maxSvcLen x 2 entries
  int32_t count;
};

// One booking on hand whose guests may cancel and rebook into RLP products.
struct CancelRebookDataForRLP {
  int32_t fromProd;  // product index
  int32_t fromCS;    // customer-segment index
  int32_t ssIdx;     // night of the stay's start
  int32_t svcLen;    // service length
  int32_t* toRLPProd;
  int32_t toRLPProdSize;
  double refund;
  double rebookRate;
  int32_t sold;
};

// What the model reads of one RLP product again and again, gathered once by the layout:
// its first price point, effective revenue factor and show probability, and the resources of
// its product with their quantities (ascending resource index).
struct LP_Product_Info {
  const Belu_Opt_Los_Prod_Demand* first;  // none for a product without price points
  double effRevenue;
  double showProb;
  int32_t numUses;
  int32_t* useRes;
  int32_t* useQty;
  double* useRevPct;  // the resource's share of the product's revenue, percent
  double* useAdjPct;  // its share of the revenue adjustment, percent
};

struct LP {
  Belu_Opt_Manager* manager;
  int32_t solverRc;
  ZRExtension* solverExtension;
  ZRLNQSProblem* solverProblem;
  int32_t numResources;
  int32_t numServicePeriods;
  int32_t firstServicePeriod;
  int32_t lastServicePeriod;
  int32_t numSS_SL_combinations;
  int32_t numOfEdges;
  int32_t numServiceLengths;
  int32_t numProducts;
  int32_t maxSvcLen;
  int32_t numProdAndGridValues;
  int32_t numVars;
  int32_t numConstrs;
  int32_t numNonZeros;
  int32_t numOvbkScenarios;
  int32_t numRlpScenarios;
  double normalUseThreshold;
  double* ovbkScenarioQuantiles;
  int32_t upgradeByServiceLength;
  int32_t occGoalResSvcPd;
  int32_t occGoalSvcPd;
  int32_t occGoalOverall;
  int32_t cancelRebook;
  LP_Block var_x, var_s, var_t, var_v, var_y, var_z, var_w;
  LP_Block var_eta_res_svcpd, var_eta_svcpd, var_eta;
  LP_Block var_gamma_res_svcpd, var_gamma_svcpd, var_gamma_overall;
  LP_Block var_GammaResSvc, var_GammaSvc, var_CancelRebook;
  LP_Block constrResCapacity, constrRelateYandZ, constr_z_flowBalance;
  LP_Block constrResLevelUpgradeBound, constrResLevelOvbkBound;
  LP_Block constrResLevelOvbkBoundWithUpgrades, constrPropOvbkBound;
  LP_Block constrRelate_s_and_t, constrRelate_x_and_s, constr_t_sum_equal_1, constrWalk;
  LP_Block constrOccAtResAndServicePeriod, constrOccAtServicePeriod, constrOccOverall;
  LP_Block constrShortfallAtResAndServicePeriod, constrShortfallAtServicePeriod;
  LP_Block constrShortfallOverall;
  LP_Block constrMaxShortfallAtResAndServicePeriod, constrMaxShortfallAtServicePeriod;
  LP_Block constrSemiyieldableAndPriceLinkage, constrCancelRebook;
  double* onBooksByResAndSS_SL;  // [R x M]
  int32_t numSemiyieldableAndPriceLinkageConstrs;
  int32_t numCancelRebookVars;
  int32_t numCancelRebookConstrs;
  int32_t linkageRowNonZerosSize;
  int32_t* linkageRowNonZeros;
  int32_t cancelRebookRowNonZerosSize;
  int32_t* cancelRebookRowNonZeros;
  int32_t objSense;  // -1 maximise; 1 while the shortfall LP is solved
  double* obj;
  double* objCopy;  // the shortfall objective, kept under writeLP
  double* lb;
  double* ub;
  char* rowSense;
  double* rhs;
  double* ranges;  // always none
  int32_t* matBeg;
  int32_t* matCnt;  // always none
  int32_t* matInd;
  double* matVal;
  void* loadReserved1;
  void* loadReserved2;
  int32_t loadIndexBase;  // 0
  int32_t loadForm;       // 3, row by row
  double objValue;
  int32_t solStatus;
  SS_SL_list* ssSlList;
  int32_t workflow;
  CancelRebookDataForRLP* cancelRebookData;
  int32_t cancelRebookDataSize;
  char* colBasis;
  char* rowBasis;
  double* rowActivity;
  double* primalX;
  // Filled by the layout, shared read-only by the copies.
  LP_Product_Info* productInfo;  // [P]
  int32_t* gridProduct;          // [K]: the RLP product of each grid value
  int32_t isCopy;                // 1 for a simulation's copy
  int32_t isMaster;              // 1 for the LP whose objective goes to the manager's rlp_info
  // The master's: each simulation's draws and contribution until they are used.
  Rlp_Simulations* simulations;
};

// A simulation's task argument: the master LP and the simulation's index.
struct Simulation_Context {
  LP* lp;
  int32_t index;
};

extern "C" {

// ---- layout ----
void belu_opt_dlp_setup(LP* lp);
void belu_opt_dlp_cancel_rebook_data(LP* lp);
int32_t belu_opt_dlp_row_nonzeros(int32_t row, LP* lp);
// Frees every array of the record (not the record) and its solver problem, if any; a failed
// free of the problem logs ERROR2 and sets the non-fatal error state.
void belu_opt_dlp_free_arrays(LP* lp);

// ---- index functions (each asserts that the column lies in its block) ----
int32_t getIdxForVar_x(const LP* lp, int32_t p);
int32_t getIdxForVar_s(const LP* lp, int32_t k);
int32_t getIdxForVar_t(const LP* lp, int32_t k);
int32_t getIdxForVar_v(const LP* lp, int32_t r, int32_t sp);
int32_t getIdxForVar_w(const LP* lp, int32_t r, int32_t sp, int32_t n);
int32_t getIdxForVar_y(const LP* lp, int32_t e, int32_t sp);
int32_t getIdxForVar_z(const LP* lp, int32_t e, int32_t c);
int32_t getIdxForVar_eta_res_svcpd(const LP* lp, int32_t r, int32_t sp);
int32_t getIdxForVar_eta_svcpd(const LP* lp, int32_t sp);
int32_t getIdxForVar_eta_overall(const LP* lp);
int32_t getIdxForVar_gamma_res_svcpd(const LP* lp, int32_t r, int32_t sp);
int32_t getIdxForVar_gamma_svcpd(const LP* lp, int32_t sp);
int32_t getIdxForVar_gamma_overall(const LP* lp);
int32_t getIdxForVar_GammaResSvcPd(const LP* lp);
int32_t getIdxForVar_GammaSvcPd(const LP* lp);
int32_t getIdxForVar_CancelRebook(const LP* lp, int32_t j);

// ---- read accessors ----
Rlp_Product* getRlpProduct(const LP* lp, int32_t p);
const IntList* getProductsOfResAndStay(const LP* lp, int32_t r, int32_t c);
const IntList* getProductsOfResAndNight(const LP* lp, int32_t r, int32_t sp);
void getEffRevenueAndShowProb(const LP* lp, int32_t p, double* E, double* H);
void checkEffRevenueAndShowProb(const LP* lp, double E, double H);
const Belu_Opt_Los_Prod_Demand* getPriceGrid(const LP* lp, int32_t p, int32_t g);
double getPriceGridDemand(const LP* lp, int32_t p, int32_t g);
double getPriceGridProfit(const LP* lp, int32_t p, int32_t g);
double getPriceGridRevAdj(const LP* lp, int32_t p, int32_t g);
int32_t getNumPriceGridValues(const LP* lp, int32_t p);
int32_t getSsSlIndex(const LP* lp, int32_t ss, int32_t l);
void getSsAndSvcLen(const LP* lp, int32_t c, int32_t* ss, int32_t* len);
void getProdAndGridOfIdx(const LP* lp, int32_t k, int32_t* p, int32_t* g);
Belu_Resource* getResource(const LP* lp, int32_t r);
double getOnbooks(const LP* lp, int32_t r, int32_t sp);
double getWashedOnbooks(const LP* lp, int32_t r, int32_t sp);
int32_t getEffCap(const LP* lp, int32_t r, int32_t sp);
int32_t getRemCap(const LP* lp, int32_t r, int32_t sp);
int32_t getOvbkLimit(const LP* lp, int32_t r, int32_t sp);
int32_t getOvbkBound(const LP* lp, int32_t r, int32_t sp);
int32_t getPropOvbkLimit(const LP* lp, int32_t sp);
double getShowProb(const LP* lp, int32_t p);
double getNumNightsInHorizon(const LP* lp, int32_t arrival, int32_t L);
// The quantity of resource r in RLP product p's product (0 when it does not use r).
int32_t getResQty(const LP* lp, int32_t p, int32_t r);

// ---- model ----
int32_t belu_opt_dlp_build(LP* lp);
void belu_opt_dlp_set_objective(LP* lp);
void belu_opt_dlp_capacity_rows(LP* lp);
void belu_opt_dlp_ovbk_upgrade_rows(LP* lp);
void belu_opt_dlp_upgrade_rows(LP* lp);
void belu_opt_dlp_ovbk_rows(LP* lp);
void belu_opt_dlp_walk_rows(LP* lp);
void belu_opt_dlp_occupancy_rows(LP* lp);
void belu_opt_dlp_shortfall_rows(LP* lp);
void belu_opt_dlp_max_shortfall_rows(LP* lp);
void belu_opt_dlp_linkage_rows(LP* lp);
void belu_opt_dlp_fix_ovbk(LP* lp);
void belu_opt_dlp_place_demand(LP* lp, const double* D);
void belu_opt_dlp_set_t_sum_rows(LP* lp, int32_t equal);
void belu_opt_dlp_set_linkage_rows(LP* lp, int32_t on);

// ---- occupancy goals ----
int32_t belu_opt_dlp_occupancy_goals(LP* lp);
void belu_opt_dlp_set_eta_bounds(LP* lp);

// ---- solve and read-out (read-outs: 0 when every read succeeded, else the failed read's code)
int32_t belu_opt_dlp(LP* lp);
// Frees the LP's solver problem, if any, and clears it; a failed free logs ERROR2 and sets the
// non-fatal error state. Returns the solver's code (0 without a problem).
int32_t belu_opt_dlp_free_problem(LP* lp);
int32_t belu_opt_dlp_get_duals(LP* lp, double* B);
int32_t belu_opt_dlp_get_upgrades(LP* lp);
// Night statistics of resource r and night sp: int resource, int night, then average rate,
// average revenue adjustment, cancel rate, no-show rate, cancel refund percent, no-show refund
// percent, demand units, total units, shows, show factor.
struct DLP_Night_Stats {
  int32_t resource;
  int32_t night;
  double avgRate;
  double avgRevAdj;
  double cancelRate;
  double noshowRate;
  double cancelRefundPct;
  double noshowRefundPct;
  double demandUnits;
  double totalUnits;
  double shows;
  double showFactor;
};
void belu_opt_dlp_night_stats(int32_t r, int32_t sp, DLP_Night_Stats* rec, const double* X,
                              const LP* lp);
void belu_opt_dlp_store_night_stats(const DLP_Night_Stats* rec, Belu_Opt_Manager* manager);
int32_t belu_opt_dlp_find_rebook_product(int32_t j, const LP* lp);

// ---- product bid prices ----
int32_t belu_opt_dlp_value_function_diff(LP* lp, double* P);

// ---- the copy a simulation solves: owns values, bounds, senses, rhs and objective, shares the
// rest (the matrix structure above all, which copies solving at the same time read)
LP* belu_opt_dlp_copy(const LP* master);
void belu_opt_dlp_copy_free(LP* copy);

// ---- overbooking values (mode 0 after the deterministic solve, 1 after the simulations):
// 0, or the code of the failed read of the solution in mode 0, which logs ERROR2 and sets the
// instance's non-fatal error state, leaving the overbooking columns as they were.
int32_t belu_opt_rlp_ovbk_values(LP* lp, int32_t mode);

// ---- post-processing and occupancy forecast ----
// The product bid-price debug table: final 0 writes "product_bid_price_<instance>_<simulation>"
// with values[first grid value + price point]; final 1 writes "product_bid_price_final_<instance>"
// with every price point's prodBidPrice (values unused).
void belu_opt_rlp_write_product_bid_price(const double* values, int32_t instance_id,
                                          int32_t simulation, LP* lp, int32_t final);
// The occupancy and revenue forecast from the master LP re-solved at the decided prices: 0
// success; 1 when the occupancy goals cannot be set or a solution value cannot be read; 2 when
// the LP cannot be solved.
int32_t belu_opt_rlp_ocpn_rev_fcst(LP* lp);

// ---- workflow ----
// Adds the workflow's tasks from *id on: preparation, one simulation per RLP scenario, then
// post-processing, whose id is left in *id. Returns 0.
int32_t belu_opt_rlp(Belu_Opt_Manager* manager, Task_Manager* tm, Multi_Instance* group,
                     int32_t* id);
void prepare_rlp_run(void* lp, Command* cmd);
void belu_opt_run_one_simulation(void* context, Command* cmd);
// The master's bookkeeping of count simulations (their draws and contributions), and its
// release with everything still parked in it.
void belu_opt_rlp_simulations_create(LP* master, int32_t count);
void belu_opt_rlp_simulations_free(LP* master);
// Adds to the manager's sums the contributions still parked once every simulation has ended
// (those behind a simulation that could not take bid_price_lock), in index order.
void belu_opt_rlp_simulations_finish(LP* master);
// One RLP product's drawn demands, one per price point from out on (scenario demand of the
// product's reference price point given, or drawn when given is NULL); returns the position
// after them. A product without a reference price point gets zeros.
double* belu_opt_rlp_random_demand(LP* lp, int32_t j, double* out, const double* given);
// A positive random variable of mean M (at least 1e-6) and standard deviation S from the
// manager's generator: the normal when the instance's demand distribution is 1 and a negative
// value is unlikely enough (the LP's normal-use threshold), else the gamma, or the lognormal
// for a coefficient of variation of 5 or more.
double belu_opt_rlp_positive_random(LP* lp, double M, double S);
void rlp_post_processes(void* contexts, Command* cmd);
// The template of "demand_scenarios_%d", which the preparation creates empty and the
// simulations append to.
const Output_Adapter_Params* belu_opt_rlp_demand_scenarios_template(void);
// Frees the master LP record, its arrays and the contexts array of its workflow.
void belu_opt_rlp_free_master(LP* lp, Simulation_Context* contexts, int32_t count);

// ---- debug output ----
void belu_opt_rlp_print_problem_details(LP* lp);
void belu_opt_rlp_print_lp(LP* lp);
// The name of column k into buffer (size bytes, always terminated); a column in no block
// leaves the buffer unchanged.
void belu_opt_rlp_var_name(const LP* lp, int32_t k, char* buffer, int32_t size);
void belu_opt_rlp_print_constraint(const LP* lp, int32_t row);
void belu_opt_rlp_print_solution(LP* lp);
void belu_opt_rlp_print_occupancy_values(LP* lp);
void belu_opt_rlp_print_ovbk_values(LP* lp);
void belu_opt_rlp_print_product_bid_price(LP* lp);
// Under "deg_rlp": degenerate basic slacks and overbooking columns of a solved LP, by block.
void belu_opt_rlp_report_degeneracy(LP* lp);
// Basic rows of the list whose slack is zero.
int32_t belu_opt_rlp_count_degenerate_slacks(const LP* lp, int32_t count, const int32_t* rows);
}

#endif
