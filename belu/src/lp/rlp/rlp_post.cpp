// Workflow 2's last task: the simulations' running sums averaged into bid prices, product bid
// prices and overbooking values, then the price decision and the occupancy forecast; and the
// product bid-price debug tables of a simulation and of the final averages.
#include "base/format.h"
#include "base/thread_context.h"
#include "decomposition/opt_steps.h"
#include "lp/lp_solver.h"
#include "lp/rlp/dlp_internal.h"
#include "model/belu_customer_segment.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "service/io/output_adapter.h"

using namespace belu_rlp;

namespace {

const Output_Adapter_Params kProductBidPriceTemplate = {
    nullptr,
    "product_bid_price",
    OUTPUT_MODE_REPLACE,
    OUTPUT_CONNECTION_NATIVE,
    0,
    11,
    {"rlp_product_idx", "prod_id", "cs_id", "service_start", "service_length", "cancel_rate",
     "cancel_refund_pct", "noshow_rate", "noshow_refund_pct", "price", "bid_price"},
    {"int", "int", "int", "int", "int", "double", "double", "double", "double", "double", "double"},
    {}};

constexpr int32_t kMessageSimulationsCompleted = 80;

// Sums over c simulations into means; a stay cut by the horizon's end was priced on its nights
// inside only, so its product bid price is scaled up to the whole stay.
void average(LP* lp, int32_t c) {
  Belu_Opt_Manager* m = lp->manager;
  for (int32_t p = 0; p < lp->numProducts; ++p) {
    const int32_t G = getNumPriceGridValues(lp, p);
    if (G <= 0) continue;
    const Belu_Opt_Los_Prod_Demand* first = getPriceGrid(lp, p, 0);
    const double L = first->los;
    const double h = getNumNightsInHorizon(lp, first->arrival_dt, first->los);
    const double scale = h > 0 ? L / (c * h) : 1.0 / c;
    for (int32_t g = 0; g < G; ++g) {
      const_cast<Belu_Opt_Los_Prod_Demand*>(getPriceGrid(lp, p, g))->prodBidPrice *= scale;
    }
  }
  for (int32_t n = 0; n < lp->numServicePeriods; ++n) {
    for (int32_t r = 0; r < lp->numResources; ++r) {
      m->bid_price[n][r] /= c;
      m->ovbk_stats[n][r].upgrades_out /= c;
      m->ovbk_stats[n][r].upgrades_in /= c;
    }
  }
}

void apply_overrides(LP* lp) {
  Belu_Opt_Manager* m = lp->manager;
  for (int32_t r = 0; r < lp->numResources; ++r) {
    const Belu_Resource* res = getResource(lp, r);
    for (int32_t n = 0; n < lp->numServicePeriods; ++n) {
      if (res->ovbk_override[n] >= 0) m->rc_data[n][r].overbooking_limit = res->ovbk_override[n];
    }
  }
}

}  // namespace

extern "C" {

void belu_opt_rlp_write_product_bid_price(const double* values, int32_t instance_id,
                                          int32_t simulation, LP* lp, int32_t final) {
  Belu_Opt_Manager* m = lp->manager;
  Output_Adapter_Params params = kProductBidPriceTemplate;
  if (final != 0) {
    base_snprintf(params.table_name, static_cast<int32_t>(sizeof params.table_name), "%s_final_%d",
                  kProductBidPriceTemplate.table_name, instance_id);
  } else {
    base_snprintf(params.table_name, static_cast<int32_t>(sizeof params.table_name), "%s_%d_%d",
                  kProductBidPriceTemplate.table_name, instance_id, simulation);
  }
  if (m->table_data_path != nullptr) adapter_set_data_path(m->table_data_path);
  Output_Adapter* out = output_adapter_create(&params, m->table_subdirectory);
  for (int32_t p = 0; p < lp->numProducts; ++p) {
    const int32_t G = getNumPriceGridValues(lp, p);
    if (G <= 0) continue;
    const Belu_Opt_Los_Prod_Demand* f = getPriceGrid(lp, p, 0);
    const int32_t first = getRlpProduct(lp, p)->first_grid_value_idx;
    for (int32_t g = 0; g < G; ++g) {
      const Belu_Opt_Los_Prod_Demand* d = getPriceGrid(lp, p, g);
      int32_t col = 0;
      io_set_int(out, col++, p);
      io_set_int(out, col++, f->prod_cs->product->id);
      io_set_int(out, col++, f->prod_cs->cs->id);
      io_set_int(out, col++, f->arrival_dt);
      io_set_int(out, col++, f->los);
      io_set_double(out, col++, f->cancel_rate);
      io_set_double(out, col++, f->cancel_refund_pct);
      io_set_double(out, col++, f->noshow_rate);
      io_set_double(out, col++, f->noshow_refund_pct);
      io_set_double(out, col++, getPriceGridProfit(lp, p, g));
      io_set_double(out, col++, final != 0 ? d->prodBidPrice : values[first + g]);
      output_adapter_add_row(out);
    }
  }
  output_adapter_close(out);
  output_adapter_destroy(out);
}

void rlp_post_processes(void* argument, Command*) {
  auto* contexts = static_cast<Simulation_Context*>(argument);
  LP* lp = contexts[0].lp;
  Belu_Opt_Manager* m = lp->manager;
  Belu_Instance* in = m->instance;
  const int32_t N = in->num_rlp_scenarios;
  // The occupancy forecast solves the master again; failing there, it leaves the master to the
  // chunk's pool, but the solver problem to no one.
  const On_Unwind drop_problem([lp] { lp_solver_drop_problem(lp->solverProblem); });
  belu_opt_rlp_simulations_finish(lp);
  const int32_t c = m->num_successful_simulations;
  // A failed instance computes nothing more, but its LP is released all the same.
  if (!belu_instance_is_failed(in)) {
    base_log("PERF", "Total %d simulations have been completed for instance %d.\n", c, in->id);
    if (c < 1) {
      base_log("FATAL", "All %d simulations are failed for instance %d\n", N, in->id);
      belu_instance_set_status(in, 4);
    } else {
      ZRJournal* journal = base_get_journal();
      if (journal != nullptr) {
        journal_issue_message(journal, 2, belu_message_id(kMessageSimulationsCompleted), c, N,
                              in->id);
      }
      average(lp, c);
      if (base_debug_flag_enabled(kDebugRlp)) {
        belu_opt_rlp_write_product_bid_price(nullptr, in->id, contexts[0].index, lp, 1);
      }
      belu_opt_rlp_print_product_bid_price(lp);
      belu_opt_rlp_ovbk_values(lp, 1);
      apply_overrides(lp);
      belu_opt_rlp_bar_decision(m);
      base_log(kDebugRlp, "COMPUTING OCCUPANCY REVENUE FORECAST...");
      if (belu_opt_rlp_ocpn_rev_fcst(lp) != 0) {
        base_log("FATAL", "ERROR IN OCCUPANCY REVENUE FORECAST CALCULATION\n");
        belu_instance_set_status(in, 4);
      }
    }
  }
  belu_opt_rlp_free_master(lp, contexts, N);
}

}  // extern "C"
