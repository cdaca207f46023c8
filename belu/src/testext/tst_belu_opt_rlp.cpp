// Registered test tst_belu_opt_rlp: workflow 2's deterministic LP on small stored instances
// (folders under "unit_tests/belu/" of the working directory), each loaded by the engine's own
// set-up and loading, changed a little in memory, built and solved once, and compared with
// objectives and bid prices worked out by hand and cross-checked with glpsol.
//
// rlpInstance1: one room type of 10 rooms on nights 1 and 2; product 101 sells a night-1 stay
// at 100 (demand 12), a night-2 stay at 120 (demand 8) and a two-night stay at 180 (demand 6).
// max 100 a + 120 b + 180 c, a + c <= 10, b + c <= 10: 2120 at (8, 8, 2); the capacity duals,
// the network's bid prices, are 100 and 80 (unique: a and c lie inside their bounds).
// rlpInstance2: rlpInstance1 with 2 rooms on the books for night 1 (revenue 400) whose guests
// may cancel and rebook into the same stay (rate 0.3, penalty 10): 8 rooms left on night 1,
// 100 x 6 + 120 x 8 + 180 x 2 = 1920, less the rebook loss 2 x 0.3 x (400 / 2 - 10 - 100) = 54.
// rlpInstance3: demands 12, 3, 2 and an 80% occupancy target for room type 1 on night 2.
// rlpInstance4: rlpInstance1 with a second room type (5 rooms, product 201) above the first.
// rlpInstance5: a control group on room type 1 (10 rooms, nights 1 and 2): anchor 101 ("AY")
// with two price points, 102 price-linked with yield ("LY": offered with the anchor's points),
// 103 linked semi-yieldable ("LS": the anchor's points and its share of their demand) and 104
// not yieldable ("NS": one price, selling the share of its demand the anchor sells).
// rlpInstance6: rlpInstance1's product with three price points for each stay of 1 and 2 nights,
// cancellation and no-show forecasts, the two-night stay of night 2 running past the horizon.
// rlpInstance7: rlpInstance1 with a cancel rate of 0.3 on every stay and an instance
// overbooking limit (MAX_OVERBOOKING_LIMIT) of 3.
// The optima of rlpInstance5, 6 and 7 are those of tests/testext/rlp_expected.py (scipy), which
// writes the LP from the tables.
#include <cmath>
#include <cstring>

#include "base/command.h"
#include "base/exception.h"
#include "base/hash_map.h"
#include "base/log.h"
#include "base/thread_context.h"
#include "decomposition/opt_manager.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_resource.h"
#include "service/io/adapter_params.h"
#include "service/opt_service.h"
#include "service/runtime/main_instance.h"
#include "testext/rlp_dlp_only.h"
#include "testext/tst.h"
#include "testext/tst_console_journal.h"
#include "testext/tst_runner.h"
#include "testext/tst_tests.h"

namespace {

constexpr int32_t kFirstNight = 1;
constexpr int32_t kLastNight = 2;

// The debug flags each case loads its folder with.
constexpr char kRlpDebugFlags[] = "opt_debug_rlp writeLP";

bool objective_is(Belu_Opt_Manager* m, int32_t rc, double expected) {
  return rc == 0 && std::fabs(m->rlp_info->objective - expected) <= 0.0001;
}

// The price-point cell of a stay (night index, length index) of the pair for booking window
// index 0; none when the pair has no such cell.
Price_Point_Demand* window_0_cell(const Belu_Prod_Cs* pair, int32_t night, int32_t length) {
  if (pair->has_booking_windows == 1) {
    if (pair->ppd_bw == nullptr || pair->ppd_bw[night] == nullptr ||
        pair->ppd_bw[night][length] == nullptr)
      return nullptr;
    return pair->ppd_bw[night][length][0];
  }
  if (pair->ppd == nullptr || pair->ppd[night] == nullptr) return nullptr;
  return pair->ppd[night][length];
}

// Costs on the first three price points of a stay and refund percents on its forecast.
void set_profit_terms(Belu_Prod_Cs* pair, int32_t night, int32_t length, double cost) {
  Price_Point_Demand* cell = window_0_cell(pair, night, length);
  if (cell == nullptr) return;
  for (int32_t i = 0; i < cell->prices.size && i < 3; ++i) {
    static_cast<Price_Demand* const*>(cell->prices.data)[i]->revenue_adjustment = cost;
  }
  if (cell->noshow != nullptr) {
    cell->noshow->cancel_refund_pct = 20.4;
    cell->noshow->noshow_refund_pct = 0.4;
  }
}

bool report(const char* name, bool passed) {
  base_print("\n\n%s: %s\n\n", name, passed ? "Succeeded" : "Failed");
  return passed;
}

}  // namespace

extern "C" int32_t tst_belu_opt_rlp(void) {
  base_print("tst_belu_opt_rlp:\n");
  // Its instances' tables (debug tables under TRACE=) go to OUTPUT=.
  if (tst_folder_usable("tst_belu_opt_rlp", "OUTPUT=", tst_output_path) == 0) return 0;
  adapter_term();
  Command* cmd = tst_create_command(kFirstNight, kLastNight);
  const char* one = "unit_tests/belu/rlpInstance1";
  int32_t passed = 0;
  int32_t total = 0;
  auto run = [&](const char* name, bool ok) {
    total += 1;
    passed += report(name, ok) ? 1 : 0;
  };
  // A case whose folder did not load fails; the next case still runs.
  auto run_on = [&](const char* name, int32_t workflow, const char* dir, auto check) {
    base_set_debug_flags(kRlpDebugFlags);
    Tst_Folder_Instance folder(cmd, workflow, kFirstNight, dir, "RLP test");
    Belu_Opt_Manager* m = folder.manager();
    run(name, m != nullptr && check(m));
  };

  // The network as stored, without cancel-rebook.
  run_on("testTwoResThreeProds", 2, one, [](Belu_Opt_Manager* m) {
    m->instance->has_cancel_rebook = 0;
    return objective_is(m, belu_opt_rlp_dlp_only(m), 2120.0);
  });
  // Overbooking opened at a walk cost of 50 on rlpInstance7, where 30% of the bookings cancel:
  // the instance's limit of 3 lets each night sell 13, whose 9.1 guests fit in the 10 rooms, so
  // nobody is walked: 8, 8 and 5 stays, 2660 against 2120 without overbooking.
  run_on("Test overbooking", 2, "unit_tests/belu/rlpInstance7", [](Belu_Opt_Manager* m) {
    Belu_Resource* r = m->instance->resource_list[0];
    for (int32_t n = 0; n < m->num_od; ++n) {
      r->cost_of_walk[n] = 50.0;
      r->ovbk_upper_bound[n] = -1;
      r->ovbk_override[n] = -1;
      m->instance->ovbk_upper_bound[n] = -1;
    }
    return objective_is(m, belu_opt_rlp_dlp_only(m), 2660.0);
  });
  // Workflow 1: the bid prices are the walk rows' duals, 100 and 80.
  run_on("test bid prices", 1, one, [](Belu_Opt_Manager* m) {
    const int32_t rc = belu_opt_rlp_dlp_only(m);
    base_print("num_rc = %d, num_los = %d, num_od = %d\n", m->num_rc, m->num_los, m->num_od);
    const double expected[] = {100.0, 80.0};
    bool ok = rc == 0 && m->num_rc * m->num_od == 2;
    for (int32_t r = 0; ok && r < m->num_rc; ++r) {
      for (int32_t n = 0; n < m->num_od; ++n) {
        ok = ok && std::fabs(m->bid_price[n][r] - expected[r + n * m->num_rc]) <= 0.0001;
      }
    }
    return ok;
  });
  run_on("testCancelRebookFeature", 2, "unit_tests/belu/rlpInstance2", [](Belu_Opt_Manager* m) {
    m->instance->has_cancel_rebook = 1;
    return objective_is(m, belu_opt_rlp_dlp_only(m), 1866.0);
  });
  // 100 more rooms a night: every stay fits, 12 x 100 + 3 x 120 + 2 x 180; the target of 80% on
  // night 2 cannot be met (5 of 110 rooms) and holds the LP to what can.
  run_on("testOccConstrFeature", 2, "unit_tests/belu/rlpInstance3", [](Belu_Opt_Manager* m) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      for (int32_t n = 0; n < m->num_od; ++n)
        m->instance->resource_list[r]->effective_capacity[n] += 100;
    }
    return objective_is(m, belu_opt_rlp_dlp_only(m), 1920.0);
  });
  {  // Upgrades by stay: the second run, with the z columns and their rows, solves.
    const char* four = "unit_tests/belu/rlpInstance4";
    // The first run is part of the case: without it the case cannot go on, and fails.
    bool first_loaded = false;
    {
      base_set_debug_flags(kRlpDebugFlags);
      Tst_Folder_Instance first(cmd, 2, kFirstNight, four, "RLP test");
      if (first.manager() != nullptr) {
        first_loaded = true;
        first.manager()->instance->upgrade_by_service_length = 0;
        belu_opt_rlp_dlp_only(first.manager());
      }
    }
    run_on("test upgrade by service length", 2, four, [&](Belu_Opt_Manager* m) {
      m->instance->upgrade_by_service_length = 1;
      return belu_opt_rlp_dlp_only(m) == 0 && first_loaded;
    });
  }
  // Linked types: LY and LS follow the anchor's price points, LS and NS its share of demand.
  run_on("test LS NS LY", 2, "unit_tests/belu/rlpInstance5", [](Belu_Opt_Manager* m) {
    return objective_is(m, belu_opt_rlp_dlp_only(m), 1892.333333333);
  });
  {  // Capacity -10 on night 1 with no overbooking: no plan exists, and the solver says so.
    Tst_Console_Journal journal;
    base_set_debug_flags(kRlpDebugFlags);
    Tst_Folder_Instance folder(cmd, 2, kFirstNight, one, "RLP test");
    Belu_Opt_Manager* m = folder.manager();
    int32_t rc = 0;
    if (m != nullptr) {
      Belu_Resource* r = m->instance->resource_list[0];
      r->ovbk_upper_bound[0] = 0;
      r->effective_capacity[0] = -10;
      base_set_debug_flags("solver iis writeLP");
      rc = belu_opt_rlp_dlp_only(m);
    }
    report("testInfeas", rc != 0);
    total += 1;
    passed += rc > 0 && journal.ready() ? 1 : 0;
  }
  // Costs and refunds on the price points of product index 0, segment index 0. Without them
  // the optimum is 2280: the costs take 23.47 of it and the refunds 69.16.
  run_on("testProfitOpt", 2, "unit_tests/belu/rlpInstance6", [](Belu_Opt_Manager* m) {
    m->instance->has_cancel_rebook = 0;
    Belu_Prod_Cs* pair =
        m->instance->prod_cs_matrix != nullptr ? m->instance->prod_cs_matrix[0][0] : nullptr;
    if (pair == nullptr) return false;
    set_profit_terms(pair, 0, 0, 10.5);
    set_profit_terms(pair, 0, 1, -5.0);
    set_profit_terms(pair, 1, 0, -15.5);
    set_profit_terms(pair, 1, 1, -5.0);
    return objective_is(m, belu_opt_rlp_dlp_only(m), 2187.3711);
  });
  base_set_debug_flags(nullptr);
  adapter_init(nullptr, 0);
  return passed == total ? 1 : 0;
}
