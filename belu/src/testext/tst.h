// Builders of the registered tests: small instances and optimisation managers made by hand
// instead of loaded from tables. Each is a thin layer over the data model's own setters; all
// memory comes from the calling thread's pool, which the runner destroys after each test.
#ifndef BELU_TESTEXT_TST_H
#define BELU_TESTEXT_TST_H

#include <cstdint>

#include "base/array_list.h"

struct Belu_Instance;
struct Belu_Opt_Leg_Res_Demand;
struct Belu_Opt_Los_Prod_Demand;
struct Belu_Opt_Manager;
struct Command;

struct Test_Prod_Def {
  int32_t product_id;
  int32_t resource_id;
  int32_t quantity;
  double revenue_pct;
};

struct Test_Prod_Sold {
  int32_t product_id;
  int32_t customer_segment_id;
  int32_t service_start;
  int32_t service_length;
  int32_t sold;
  double revenue;
  double cancel_rate;
  double noshow_rate;
};

// Leg demands that tst_add_leg_demand gives one manager, and where its block's copies begin.
constexpr int32_t TST_LEG_DEMAND_BLOCK_RECORDS = 2000;
constexpr int32_t TST_LEG_DEMAND_LIMIT = TST_LEG_DEMAND_BLOCK_RECORDS / 2;

extern "C" {

// Whether test may use the folder named by option ("INPUT=" or "OUTPUT="): one not given
// (NULL or empty) or a folder may be. Otherwise one ERROR names the test, the option, the
// folder and the cause (it does not exist, is not a folder), and the test fails: 0.
int32_t tst_folder_usable(const char* test, const char* option, const char* folder);

// One period of a resource: capacity (effective, then remaining overwritten), cost of walk,
// overbooking and upgrade bounds and occupancy target. An id the instance does not know
// returns its negative index and changes nothing; otherwise 0.
int32_t tst_set_resource_details(Belu_Instance* instance, int32_t resource_id,
                                 int32_t service_period, int32_t effective_capacity,
                                 int32_t remaining_capacity, double cost_of_walk,
                                 int32_t ovbk_upper_bound, int32_t ovbk_override,
                                 int32_t upgrade_upper_bound, double occupancy_pct);
// The overbooking statistics of one night and resource; an unknown resource changes nothing.
void tst_set_resource_ovbk_stats(Belu_Opt_Manager* manager, int32_t resource_id,
                                 int32_t service_period, double sum_s, double sum_sq,
                                 double sum_spq, double sum_rev, double rate, double cancel_rate,
                                 double noshow_rate, double cancel_refund_pct,
                                 double noshow_refund_pct);
// A new leg demand of the night and resource, without a stay (rank 0), from a block of
// TST_LEG_DEMAND_BLOCK_RECORDS that the manager gets on first use. Its second half is kept
// for the leg optimisation's copies: a leg demand beyond TST_LEG_DEMAND_LIMIT, an unknown
// resource or a night outside the horizon stops the test.
Belu_Opt_Leg_Res_Demand* tst_add_leg_demand(Belu_Opt_Manager* manager, int32_t service_period,
                                            int32_t resource_id, double demand, double variance,
                                            double leg_rate, int32_t force_open);
// For every instance of the list (Belu_Instance pointers), a pair of every product and
// segment that it does not have yet.
void tst_build_prod_cs(Array_List_Struct* instances);
// Sold rows of existing pairs (made by tst_build_prod_cs), each pair given its price-point
// cells first if it has none; a row whose pair is missing stops the test.
void tst_add_products_sold(Belu_Instance* instance, const Test_Prod_Sold* rows, int32_t count);
void tst_add_customer_segments(Belu_Instance* instance, const int32_t* ids, int32_t count);
// Resources and products are created on first mention; each row adds the resource to the
// product with its quantity and revenue percentage.
void tst_add_product_definitions(Belu_Instance* instance, const Test_Prod_Def* rows, int32_t count);
// A stay of the decomposition tests appended to the manager's stays: its pair holds only its
// product, whose resource map maps a fresh resource record per resource (with only its dense
// index) to its quantity; no segment, so its leg demands get rank 0.
Belu_Opt_Los_Prod_Demand* tst_add_los_prod_demand(Belu_Opt_Manager* manager, int32_t arrival,
                                                  int32_t los, double demand, double variance,
                                                  double rate, int32_t* resource_indexes,
                                                  int32_t* quantities, int32_t count);
// 1 when a printed text is the expected one; otherwise both go to standard output under the
// label. Frees the printed text either way.
int32_t tst_compare_printed(const char* label, char* text, const char* expected);
// A command over the periods, with an empty chunk list, made the calling thread's command.
Command* tst_create_command(int32_t opt_start_period, int32_t opt_end_period);
// The optimisation manager of a test's instance, by the engine's own creation, whose result
// and debug tables go to OUTPUT= from the start (the creation's on-the-books wash writes one
// under TRACE=); without OUTPUT=, to the thread's data path. A debug table written points the
// thread's data path at its folder; the creation gives the thread its data path back, so that
// the test reads its stored tables on from where it did.
Belu_Opt_Manager* tst_create_manager(Belu_Instance* instance);
}

// The instance folder `dir` (relative to the working directory) loaded as instance 1 by the
// engine's own set-up and chunk loading, and its optimisation manager (tst_create_manager).
// The manager is NULL when the folder's instance did not load whole (the engine's loader has
// said why: the table, row, column and value, or a folder that is not there) or has no
// resource or night: a line naming the caller (`test`) and the folder says the case cannot go
// on, and nothing of the instance is used. The manager writes through a data access of the
// thread on OUTPUT=, open while the holder lives. The manager's locks
// and solver extension and the run's write locks are the host's objects, which the test's pool
// does not free: they are given back when the holder goes, also when a failed check ends the
// test early.
class Tst_Folder_Instance {
 public:
  Tst_Folder_Instance(Command* cmd, int32_t workflow, int32_t current_period, const char* dir,
                      const char* test);
  ~Tst_Folder_Instance();
  Tst_Folder_Instance(const Tst_Folder_Instance&) = delete;
  Tst_Folder_Instance& operator=(const Tst_Folder_Instance&) = delete;

  Belu_Opt_Manager* manager() const { return manager_; }

 private:
  Command* cmd_;
  Belu_Opt_Manager* manager_ = nullptr;
  bool data_access_ = false;  // the thread's data access on OUTPUT=, opened for the manager
};

#endif
