// Workflow 1: the iterative decomposition of one instance.
#include "decomposition/decomp_driver.h"

#include "base/atomics.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "model/belu_instance.h"

namespace {

// Runs the minimum-revenue-style setup steps once, then loops over decomposition, leg optimisation
// and overbooking update until the leg step's convergence_gap is small enough or max_iter is
// reached. The price decision is then made final and the loop runs on over that fixed demand for
// at least one more iteration. Debug output and the occupancy forecast follow. The steps share
// state through the manager, and a nonzero code from one ends the run at once.
constexpr int32_t kFatal = 4;

// Whole seconds between two timer readings, for the "opt_perf" lines.
class Step_Timer {
 public:
  Step_Timer() { timer_read(&start_); }
  // The start stays as it was, so this can be read repeatedly; the cast drops fractions, and 2.9
  // seconds logs as 2.
  int seconds() const {
    Timer_Stamp end;
    timer_read(&end);
    return static_cast<int>(timer_elapsed_seconds(&start_, &end));
  }

 private:
  Timer_Stamp start_;
};

// The leg demands of the finished iteration lived in one block, so the lists only forget
// them; bid-price vectors and buckets are made anew by the next leg optimisation.
void reset_iteration(Belu_Opt_Manager* m) {
  belu_opt_release_iteration(m);
  // Widened before multiplying so that the product cannot overflow int32_t. The single copy from
  // row 0 relies on the rows of each matrix lying in one contiguous block.
  const uint64_t cells = static_cast<uint64_t>(m->num_od) * static_cast<uint64_t>(m->num_rc);
  // Once bar_decided is set, prev_bid_price is frozen: if the decision follows iteration 4, it
  // keeps the prices of iteration 3.
  if (m->bar_decided == 0 && cells > 0 && m->bid_price != nullptr && m->prev_bid_price != nullptr) {
    copy_memory(m->prev_bid_price[0], m->bid_price[0], cells * sizeof(double));
  }
}

// Fatal end of a step that returned a code.
void fail(Belu_Opt_Manager* m, const char* what, int32_t code) {
  // Only records the failure; the caller must return by itself to stop the run.
  base_print("ERROR: Return from %s with code = %d\n", what, code);
  belu_instance_set_status(m->instance, kFatal);
}

}  // namespace

extern "C" {

const Belu_Opt_Steps* belu_opt_default_steps(void) {
  // Filled by position, so the order here must match the members of Belu_Opt_Steps.
  static const Belu_Opt_Steps steps = {
      belu_opt_onbook_wash_los,
      belu_opt_mr,
      belu_opt_rlp_init_upgrade_edges,
      belu_opt_mr_process_linked,
      belu_opt_rlp_bar_decision,
      belu_opt_decmps,
      belu_opt_init_ovbk,
      belu_opt_leg,
      belu_opt_update_ovbk,
      belu_opt_leg_write_instance_out,
      belu_opt_leg_write_bid_price,
      belu_opt_leg_write_pl,
      belu_opt_leg_write_resource_out_final,
      belu_opt_ocpn_rev_fcst,
  };
  return &steps;
}

void belu_opt_run(Belu_Opt_Manager* manager) {
  belu_opt_run_with_steps(manager, belu_opt_default_steps());
}

void belu_opt_run_task(void* manager, Command*) {
  belu_opt_run(static_cast<Belu_Opt_Manager*>(manager));
}

void belu_opt_run_with_steps(Belu_Opt_Manager* m, const Belu_Opt_Steps* steps) {
  if (m == nullptr) return;
  Belu_Instance* instance = m->instance;
  if (belu_instance_is_failed(instance)) return;

  {
    Step_Timer timer;
    steps->mr(m);
    steps->rlp_init_upgrade_edges(m);
    base_log("opt_perf", "belu_opt_run: completing initial MR in %d seconds.\n", timer.seconds());
  }

  // After the final decision the same demand is decomposed in every further iteration.
  bool final_pass = false;
  Belu_Opt_Los_Prod_Demand** demands = nullptr;
  int32_t count = 0;
  for (;;) {
    // Counts on from the manager's value, which must be 0 at entry for init_ovbk to run below.
    m->iteration += 1;
    if (m->iteration > 1) reset_iteration(m);

    if (!final_pass) {
      if (instance->decision_by_iteration != 0) {
        steps->rlp_bar_decision(m);
        demands = static_cast<Belu_Opt_Los_Prod_Demand**>(m->all_los_demand_list.data);
        count = m->all_los_demand_list.size;
      } else {
        steps->mr_process_linked(m);
        demands = m->mr_los_demand_list;
        count = m->mr_los_demand_list_size;
      }
    }

    Step_Timer decmps_timer;
    int32_t code = steps->decmps(m, demands, count);
    base_log("opt_perf", "belu_opt_run: iteration: %d --> completing decmps in %d seconds.\n",
             m->iteration, decmps_timer.seconds());
    if (code != 0) return fail(m, "belu_opt_decmps", code);

    // Must precede the first leg step, which reads the overbooking statistics; later iterations
    // use what update_ovbk left.
    if (m->iteration == 1) steps->init_ovbk(m);

    Step_Timer leg_timer;
    code = steps->leg(m);
    base_log("opt_perf", "belu_opt_run: iteration: %d --> completing leg opt in %d seconds.\n",
             m->iteration, leg_timer.seconds());
    if (code != 0) return fail(m, "belu_opt_leg", code);

    code = steps->update_ovbk(m);
    if (code != 0) return fail(m, "ovbk info update", code);

    // A gap that is not a number fails the comparison and ends the iterations.
    if (m->iteration < instance->max_iter && m->convergence_gap > instance->bid_price_threshold) {
      continue;
    }
    // The only successful way out of the loop. With max_iter 10 reached undecided, iteration 11
    // still runs on the final demand; after convergence at 4, the final pass may use iterations 5
    // to 10.
    if (final_pass) break;

    final_pass = true;
    Step_Timer bar_timer;
    steps->rlp_bar_decision(m);
    base_log("opt_perf", "belu_opt_run: completing bar decision in %d seconds.\n",
             bar_timer.seconds());
    // Set before the next reset_iteration, which reads it.
    m->bar_decided = 1;
    demands = static_cast<Belu_Opt_Los_Prod_Demand**>(m->all_los_demand_list.data);
    count = m->all_los_demand_list.size;
  }

  if (base_debug_flag_enabled("opt_validate")) {
    steps->leg_write_instance_out(m);
    steps->leg_write_bid_price(m);
    steps->leg_write_pl(m);
    steps->leg_write_resource_out_final(m);
  }

  Step_Timer forecast_timer;
  const int32_t code = steps->ocpn_rev_fcst(m);
  base_log("opt_perf", "belu_opt_run: completing ocpn fcst in %d seconds.\n",
           forecast_timer.seconds());
  if (code != 0) fail(m, "belu_opt_ocpn_rev_fcst", code);
}

}  // extern "C"
