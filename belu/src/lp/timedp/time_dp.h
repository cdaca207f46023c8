// Workflow 3: the time-based dynamic programme. Per resource a backward recursion over the
// partitions of the remaining booking horizon gives a bid price for every partition and number
// of bookings on hand; the price decision then values each control group's price points
// against those bid prices. The records below are the run's working tables (Time_DP), owned by
// the chain of tasks that belu_opt_time_dp adds; the results stay in the manager.
#ifndef BELU_LP_TIMEDP_TIME_DP_H
#define BELU_LP_TIMEDP_TIME_DP_H

#include <cstdint>

struct Belu_Instance;
struct Belu_Opt_Manager;
struct Command;
struct Multi_Instance;
struct Task_Manager;

// Demand changes of one booking window, summed over price points.
struct Time_DP_Cancel {
  double cancelled;  // summed decreases of demand in the window
  double booked;     // summed increases
  double cancel_rate;
  double on_hand;  // demand carried in from the window before
};

struct Time_DP_Noshow {
  double booked;
  double noshow_weighted;
  double noshow_refund_weighted;  // stays 0 per resource
  double noshow_rate;
  double noshow_refund_pct;
};

// One marginal-revenue demand of a resource and booking window.
struct Time_DP_Mr_Dmd {
  double demand;  // expected requests in the window
  int32_t prod_idx;
  int32_t cs_idx;
  double net_price;  // price less the revenue adjustment
  double rev_adj;
};

struct Time_DP_Partition {
  double demand;  // summed demand of the window's MR demands
  int32_t num_partition;
};

// First and last DP partition (0-based) that a final partition covers.
struct Time_DP_Partition_Start_End {
  int32_t start;
  int32_t end;
};

struct Time_DP_Res_Info {
  int32_t capacity;
  int32_t vc;  // virtual capacity
  int32_t tot_partition;
  double show_units;
  double show_revenue;
  double walk_penalty;
};

// Tables written [r][b] have one row per resource and booking window 0..W-1 (W =
// current_bw_idx + 1); [p][c] per product and segment index.
struct Time_DP {
  Belu_Opt_Manager* opt_mgr;
  Time_DP_Cancel*** prod_cs_cancel;  // [p][c][b]
  Time_DP_Cancel** res_cancel;       // [r][b]
  Time_DP_Noshow** prod_cs_noshow;   // [p][c]
  Time_DP_Noshow* res_noshow;        // [r]
  Time_DP_Mr_Dmd*** mr_dmd;          // [r][b][max_num_mr_dmds]
  Time_DP_Res_Info* res_info;        // [r]
  Time_DP_Partition** partition;     // [r][b]
  // [r][final partition]; only with decision_by_period 1.
  Time_DP_Partition_Start_End** partition_start_end;
  int32_t** num_mr_dmd;   // [r][b]
  int32_t** mr_dmd_fill;  // [r][b]
  // [p][c]: NULL, or tot_partition + 1 values of the product's resource (0 is the arrival).
  double*** refund_frac;
  double*** show_prob;
  // [r]: NULL, or room for the binomial probabilities of one survival rate, Bin(j; x, s) at
  // x(x + 1)/2 + j for j <= x <= vc. The rate changes only between windows, so the run
  // computes them once per window instead of once per stage.
  double** binomial;
  int32_t* prod_res_idx;  // [p], -1 for a product without a resource
  int32_t** part_bw_idx;  // [r][tot_partition]
  int32_t max_num_mr_dmds;
  // Dimensions the tables were made with, for their release.
  int32_t num_res;
  int32_t num_prod;
  int32_t num_cs;
  // NULL, or tables [r][stage][x] that the run of resource r also copies each stage's rows
  // into, for whoever reads the recursion stage by stage (its tests): the values [T + 1][vc + 1],
  // after cancellation [T + 1][vc + 2] and the bid prices [T][vc + 1]. The run itself keeps
  // only the rows of two stages.
  double*** value;
  double*** value_after_cancel;
  double*** dp_bid_price;
  int32_t num_windows;        // W; 0 until the current window is known
  int32_t* final_partitions;  // [r], rows of partition_start_end
  // 1: the prep only sizes the tables and checks them (a data-quality run), quietly but for a
  // size it finds too large.
  int32_t sizing_only;
};

struct Res_Time_DP_Context {
  Time_DP* time_dp;
  int32_t res_idx;
};

extern "C" {

// Adds the chain of workflow 3 for one instance from *id on (prep, one run per resource, the
// decision, the delete) with the group's data path; *id is left at the delete's id.
void belu_opt_time_dp(Belu_Opt_Manager* manager, Task_Manager* tm, Multi_Instance* group,
                      int32_t* id);

// A new Time_DP of the manager and its num_res contexts (contexts[r] = {time_dp, r}).
Res_Time_DP_Context* belu_opt_time_dp_create(Belu_Opt_Manager* manager);

// What the programme would hold for the instance, checked as its optimisation checks it before
// making its tables: a finding when it would be more than an instance may take. For a
// data-quality run, which optimises nothing; the instance's other problems are not told here.
void belu_opt_time_dp_check_size(Belu_Instance* instance);

// Task bodies of the chain.
void belu_opt_time_dp_prep(Time_DP* time_dp);
void belu_opt_time_dp_run_resource(Res_Time_DP_Context* context);
void belu_opt_time_dp_decision(Belu_Opt_Manager* manager);
void belu_opt_time_dp_delete(Res_Time_DP_Context* contexts);

// Partitions of a booking window with expected requests lambda: method 1 cuts the window so
// that at most one request falls in a partition with probability 1 - threshold, method 2 takes
// lambda rounded. Above max_partitions the count is max_partitions and *capped is set.
int32_t belu_opt_time_dp_partition_count(double lambda, int32_t method, double threshold,
                                         int32_t max_partitions, int32_t* capped);

// The result tables "time_dp_bid_price" and "time_dp_bw_partition" (write mode 1 appends,
// 2 replaces); numbered appends the instance id to the name.
void belu_opt_time_dp_write_bid_price(Belu_Opt_Manager* manager, int32_t write_mode,
                                      int32_t numbered);
void belu_opt_time_dp_write_bw_partition(Belu_Opt_Manager* manager, int32_t write_mode,
                                         int32_t** partitions_per_window, int32_t last_window,
                                         int32_t numbered);
}

#endif
