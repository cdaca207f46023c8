// The result tables of one instance, written from its optimisation manager. Each writer opens
// its table once, adds every row of the manager in the order the loops below give (nights
// outer, resources in the instance's order inner) and commits at the end, so a failure half-way
// leaves the table as it was before.
#include "service/opt_data_writer.h"

#include <cmath>

#include "base/exception.h"
#include "base/format.h"
#include "base/log.h"
#include "decomposition/bar_decision.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_tables.h"
#include "lp/timedp/time_dp.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"
#include "model/group_instances.h"
#include "service/io/adapter_params.h"
#include "service/io/output_adapter.h"
#include "service/runtime/chunk.h"

namespace {

// Delta and ceiling of a resource-night without bid-price deltas.
constexpr double kNoDelta = -1.0;
constexpr int32_t kNoCeiling = -1;

// Workflow 2's upgrade flows come from LP solutions, which hold a balanced flow to within the
// solver's feasibility tolerance (1e-7): a net shift that small is no shift, and is written 0
// rather than as noise like 3e-9.
double net_upgrade_shift(const Belu_Opt_Ovbk_Stats& stats) {
  const double shift = stats.upgrades_out - stats.upgrades_in;
  return std::fabs(shift) < 1e-7 ? 0.0 : shift;
}

// Status codes of optimization_status, from the worst status bit set.
constexpr int32_t kStatusFatal = 3;
constexpr int32_t kStatusError = 2;
constexpr int32_t kStatusWarning = 1;
constexpr int32_t kStatusClean = 0;

// One result table open for writing: the copy of its template in the given mode, on the data
// path (when given) and subfolder. Columns are filled left to right; a skipped column stays
// missing. Without close() the adapter is abandoned and what it wrote is discarded.
class Result_Table {
 public:
  Result_Table(const Output_Adapter_Params& templ, int32_t write_mode, const char* data_path,
               const char* subfolder, const char* table_name = nullptr)
      : params_(templ) {
    if (table_name != nullptr) {
      base_snprintf(params_.table_name, static_cast<int32_t>(sizeof params_.table_name), "%s",
                    table_name);
    }
    params_.write_mode = write_mode;
    if (data_path != nullptr) adapter_set_data_path(data_path);
    out_ = output_adapter_create(&params_, subfolder);
  }
  ~Result_Table() { output_adapter_destroy(out_); }
  Result_Table(const Result_Table&) = delete;
  Result_Table& operator=(const Result_Table&) = delete;

  Result_Table& put(int32_t value) {
    io_set_int(out_, column_++, value);
    return *this;
  }
  Result_Table& put(double value) {
    io_set_double(out_, column_++, value);
    return *this;
  }
  Result_Table& skip() {
    ++column_;
    return *this;
  }
  void add_row() {
    output_adapter_add_row(out_);
    column_ = 0;
  }
  void close() { output_adapter_close(out_); }

 private:
  Output_Adapter_Params params_;
  Output_Adapter* out_ = nullptr;
  int column_ = 0;
};

// The manager's tables exist for every manager whose creation went through; a failed one
// belongs to a fatal instance, which no writer task reaches.
void assert_manager(const Belu_Opt_Manager* m) {
  base_assert(m != nullptr && m->instance != nullptr, "this != NULL", __FILE__, __LINE__,
              "Null Opt Manager object!");
  base_assert(m->num_od <= 0 || (m->rc_data != nullptr && m->bid_price != nullptr &&
                                 m->ovbk_stats != nullptr && m->house_overbooking_limit != nullptr),
              "this->rc_data != NULL", __FILE__, __LINE__,
              "Result tables of an optimisation manager that was not built");
}

int32_t resource_id(const Belu_Opt_Manager* m, int32_t r) {
  return m->instance->resource_list[r]->id;
}

int32_t authorized_capacity(const Belu_Opt_RC_Data& rc) {
  const int32_t units = opt_authorized_units(rc);
  return units > 0 ? units : 0;
}

// Workflow 1 price of a resource-night with no unit to sell but demand for it: not below the
// price of the last unit, nor below walking a guest plus the best leg rate.
double sold_out_bid_price(const Belu_Opt_Manager* m, int32_t d, int32_t r) {
  const Belu_Opt_RC_Data& rc = m->rc_data[d][r];
  const auto* first = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(m->leg_demand[d][r], 0);
  const double walk = rc.avg_cow + first->leg_rate;
  const Belu_Opt_Bid_Price_Matrix& matrix = m->bid_price_matrix[d][r];
  if (matrix.bid_prices == nullptr) return walk;
  return matrix.bid_prices[0] > walk ? matrix.bid_prices[0] : walk;
}

// ---- price points ------------------------------------------------------------------------------

// The cell of a pair's price table for a night slot, service-length index and booking-window
// index; the table by booking window when the pair has one. NULL when the pair has no such
// cell.
const Price_Point_Demand* price_cell(const Belu_Prod_Cs* pair, const Belu_Opt_Manager* m,
                                     int32_t night, int32_t los_idx, int32_t window) {
  if (night < 0 || night >= m->num_od || los_idx < 0 || los_idx >= m->num_los) return nullptr;
  if (pair->ppd_bw != nullptr) {
    if (window < 0 || window >= m->num_bw || pair->ppd_bw[night] == nullptr ||
        pair->ppd_bw[night][los_idx] == nullptr)
      return nullptr;
    return pair->ppd_bw[night][los_idx][window];
  }
  if (pair->ppd == nullptr || pair->ppd[night] == nullptr) return nullptr;
  return pair->ppd[night][los_idx];
}

const Price_Demand* price_point(const Price_Point_Demand* cell, int32_t index) {
  if (cell == nullptr || index < 0 || index >= cell->prices.size) return nullptr;
  return opt_ref_list_at<Price_Demand>(cell->prices, index);
}

int32_t service_length_index(const Belu_Opt_Manager* m, int32_t service_length) {
  return reverse_map_get_index(service_length, m->instance->service_key_map);
}

// ---- price decisions ---------------------------------------------------------------------------

// One price_decision row: the stay of the product's first price point and, when a price point
// is chosen, that point's id, price and demand.
void put_price_decision(Result_Table& t, const Belu_Opt_Manager* m, const Rlp_Product* product) {
  const auto* stay = opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(product->price_grid_list, 0);
  const Belu_Prod_Cs* pair = stay->prod_cs;
  const Belu_Instance* instance = m->instance;

  bool chosen = false;
  double price_id = 0.0;
  double price = 0.0;
  double demand = 0.0;
  if (product->chosen_pp >= 0) {
    const int32_t night = stay->arrival_dt - m->opt_start_period;
    const int32_t los_idx = service_length_index(m, stay->los);
    const int32_t window = stay->hb_id < 0 ? 0 : stay->hb_id;
    const Price_Demand* point =
        price_point(price_cell(pair, m, night, los_idx, window), product->chosen_pp);
    if (point != nullptr) {
      chosen = true;
      price_id = point->price_id;
      price = point->price;
      demand = point->demand;
      // A stay for every booking window sells what the point sells in all of them. A pair
      // without booking windows has the one demand.
      if (stay->hb_id < 0 && pair->ppd_bw != nullptr) {
        demand = 0.0;
        for (int32_t b = 0; b < m->num_bw; ++b) {
          const Price_Demand* in_window =
              price_point(price_cell(pair, m, night, los_idx, b), product->chosen_pp);
          if (in_window != nullptr) demand += in_window->demand;
        }
      }
    }
  }

  const int32_t window_id = stay->hb_id >= 0
                                ? reverse_map_get_key(stay->hb_id, instance->booking_window_map)
                                : stay->hb_id;
  t.put(instance->id).put(pair->product->id).put(pair->cs->id);
  t.put(stay->arrival_dt).put(stay->los).put(window_id);
  if (chosen) {
    t.put(price_id).put(price);
  } else {
    t.skip().skip();
  }
  t.put(demand).add_row();
}

// Workflow 3: per pair with a time-DP id, each final partition of its product's resource and
// each number of bookings on hand, the decided price point of the pair's first cell in the
// partition's booking window; an undecided or closed state leaves both price columns missing.
void write_time_dp_price_decision(const Belu_Opt_Manager* m, int32_t write_mode) {
  Result_Table t(output_template_time_dp_price_decision, write_mode, m->table_data_path,
                 m->table_subdirectory);
  for (int32_t id = 0; id < m->num_prod_cs_id && m->time_dp_decision != nullptr; ++id) {
    const Belu_Prod_Cs* pair = m->time_dp_prod_cs[id];
    const int32_t r = m->time_dp_prod_res_idx[pair->product->index];
    if (r < 0 || m->time_dp_decision[id] == nullptr) continue;
    const Time_DP_Final_Res_Info& info = m->time_dp_res_info[r];
    for (int32_t f = 0; f < info.tot_partition; ++f) {
      const int32_t window = m->time_dp_part_bw_idx[r][f];
      for (int32_t x = 0; x <= info.vc; ++x) {
        const int32_t decision = m->time_dp_decision[id][f][x];
        const Price_Demand* point =
            decision >= 0
                ? price_point(price_cell(pair, m, 0, 0, window < 0 ? 0 : window), decision)
                : nullptr;
        t.put(m->instance->id).put(pair->product->id).put(pair->cs->id).put(f + 1).put(x);
        if (point != nullptr) {
          t.put(static_cast<double>(point->price_id)).put(point->price);
        } else {
          t.skip().skip();
        }
        t.add_row();
      }
    }
  }
  t.close();
}

// The decision's debug copy of price_decision is written by this module's writer.
const bool debug_writer_set = [] {
  belu_opt_bar_set_debug_writer(belu_opt_data_writer_write_price_decision);
  return true;
}();

}  // namespace

extern "C" {

void belu_opt_data_writer_write_bid_price(Belu_Opt_Manager* m, int32_t write_mode, int32_t) {
  assert_manager(m);
  const int32_t workflow = m->instance->workflow;
  if (workflow == 3) {
    belu_opt_time_dp_write_bid_price(m, write_mode, 0);
    belu_opt_time_dp_write_bw_partition(m, write_mode, m->time_dp_bw_num_partitions,
                                        m->current_bw_idx, 0);
    return;
  }
  Result_Table t(output_template_bid_price, write_mode, m->table_data_path, m->table_subdirectory);
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      const Belu_Opt_RC_Data& rc = m->rc_data[d][r];
      t.put(m->instance->id).put(m->opt_start_period + d).put(resource_id(m, r));
      if (workflow == 2) {
        Belu_Opt_RC_Data own = rc;
        own.remaining_capacity = m->instance->resource_list[r]->remaining_capacity[d];
        const int32_t units = opt_authorized_units(own);
        const Belu_Opt_Ovbk_Stats& stats = m->ovbk_stats[d][r];
        t.put(m->bid_price[d][r]).put(static_cast<double>(units > 0 ? units : 0));
        t.skip().skip().put(net_upgrade_shift(stats));
      } else {
        const int32_t units = authorized_capacity(rc);
        const bool sold_out_with_demand = units == 0 && m->leg_demand[d][r].size > 0;
        const Belu_Opt_Bid_Price_Matrix& matrix = m->bid_price_matrix[d][r];
        t.put(sold_out_with_demand ? sold_out_bid_price(m, d, r) : m->bid_price[d][r]);
        t.put(static_cast<double>(units));
        if (matrix.bid_price_delta == kNoDelta) {
          t.skip();
        } else {
          t.put(matrix.bid_price_delta);
        }
        if (matrix.ceiling == kNoCeiling) {
          t.skip();
        } else {
          t.put(static_cast<double>(matrix.ceiling));
        }
        t.put(static_cast<double>(rc.shift_in - rc.shift_out));
      }
      t.add_row();
    }
  }
  t.close();
}

void belu_opt_data_writer_write_price_decision(Belu_Opt_Manager* m, int32_t write_mode,
                                               int32_t numbered) {
  assert_manager(m);
  if (m->instance->workflow == 3) {
    write_time_dp_price_decision(m, write_mode);
    return;
  }
  char name[OUTPUT_TABLE_NAME_SIZE];
  if (numbered != 0) {
    base_snprintf(name, static_cast<int32_t>(sizeof name), "%s_%d",
                  output_template_price_decision.table_name, m->instance->id);
  }
  Result_Table t(output_template_price_decision, write_mode, m->table_data_path,
                 m->table_subdirectory, numbered != 0 ? name : nullptr);
  for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
    const auto* product = opt_ref_list_at<Rlp_Product>(m->rlp_product_list, i);
    // A product without price points has no stay to report.
    if (product == nullptr || product->price_grid_list.size == 0) continue;
    put_price_decision(t, m, product);
  }
  t.close();
}

void belu_opt_data_writer_write_overbooking(Belu_Opt_Manager* m, int32_t write_mode, int32_t) {
  assert_manager(m);
  const int32_t workflow = m->instance->workflow;
  Result_Table t(output_template_overbooking, write_mode, m->table_data_path,
                 m->table_subdirectory);
  for (int32_t d = 0; d < m->num_od; ++d) {
    const int32_t period = m->opt_start_period + d;
    // The whole property first.
    t.put(m->instance->id).put(period).put(-1).put(0.0).put(m->house_overbooking_limit[d]);
    t.add_row();
    for (int32_t r = 0; r < m->num_rc; ++r) {
      const Belu_Opt_RC_Data& rc = m->rc_data[d][r];
      double shift_in = 0.0;
      if (workflow == 1) {
        shift_in = rc.shift_in;
      } else if (workflow == 2) {
        const double gained = net_upgrade_shift(m->ovbk_stats[d][r]);
        shift_in = gained > 0.0 ? gained : 0.0;
      }
      t.put(m->instance->id).put(period).put(resource_id(m, r)).put(shift_in);
      t.put(rc.overbooking_limit).add_row();
    }
  }
  t.close();
}

void belu_opt_data_writer_write_protection_level(Belu_Opt_Manager* m, int32_t write_mode, int32_t) {
  assert_manager(m);
  Result_Table t(output_template_protection_level, write_mode, m->table_data_path,
                 m->table_subdirectory);
  // Only the decomposition sets protection levels.
  const bool has_levels = m->instance->workflow == 1 && m->leg_demand_2 != nullptr;
  for (int32_t d = 0; has_levels && d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      const Belu_Opt_RC_Data& rc = m->rc_data[d][r];
      const OD_RC_Leg_Demand& legs = m->leg_demand_2[d][r];
      for (int32_t i = 0; i < legs.size; ++i) {
        const auto* leg = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(legs, i);
        const Belu_Opt_Los_Prod_Demand* stay = leg->los_demand;
        const Belu_Prod_Cs* pair = stay->prod_cs;
        int32_t price_id = stay->price_point_id;
        const Price_Demand* point = price_point(
            price_cell(pair, m, stay->arrival_dt - m->opt_start_period,
                       service_length_index(m, stay->los), stay->hb_id < 0 ? 0 : stay->hb_id),
            stay->price_point_id);
        if (point != nullptr) price_id = point->price_id;
        // No more can be protected than may still be sold.
        const double level =
            rc.vc <= leg->pl ? static_cast<double>(authorized_capacity(rc)) : leg->pl;
        t.put(m->instance->id).put(pair->product->id).put(pair->cs->id);
        t.put(stay->arrival_dt).put(stay->los).put(m->opt_start_period + d);
        t.put(resource_id(m, r)).put(price_id).put(level).add_row();
      }
    }
  }
  t.close();
}

void belu_opt_data_writer_write_bid_price_vector(Belu_Opt_Manager* m, int32_t write_mode, int32_t) {
  assert_manager(m);
  Result_Table t(output_template_bid_price_vector, write_mode, m->table_data_path,
                 m->table_subdirectory);
  const bool has_vectors = m->instance->workflow == 1 && m->bid_price_matrix != nullptr;
  for (int32_t d = 0; has_vectors && d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      const Belu_Opt_Bid_Price_Matrix& matrix = m->bid_price_matrix[d][r];
      if (matrix.bid_prices == nullptr) continue;
      // Value 0 is the price with no unit left, which no authorisation sells.
      for (int32_t k = 1; k <= matrix.max_vc; ++k) {
        const double value = matrix.bid_prices[k];
        t.put(m->instance->id).put(m->opt_start_period + d).put(resource_id(m, r)).put(k);
        t.put(value).add_row();
        // The values after the first one worth nothing are not worth a row.
        if (value <= OPT_LOWEST_BID_PRICE) break;
      }
    }
  }
  t.close();
}

void belu_opt_data_writer_write_ocpn_rev_fcst(Belu_Opt_Manager* m, int32_t write_mode, int32_t) {
  assert_manager(m);
  Result_Table t(output_template_occupancy_revenue_forecast, write_mode, m->table_data_path,
                 m->table_subdirectory);
  for (int32_t d = 0; d < m->num_od && m->ocpn_rev_fcst != nullptr; ++d) {
    for (int32_t r = 0; r < m->num_res; ++r) {
      for (int32_t s = 0; s < m->num_cs; ++s) {
        const Belu_Opt_OcpnRev_Fcst& f = m->ocpn_rev_fcst[d][r][s];
        t.put(m->instance->id).put(resource_id(m, r));
        t.put(static_cast<double>(m->instance->cs_list[s]->id)).put(m->opt_start_period + d);
        t.put(f.occupancy).put(f.revenue).put(f.adj_revenue).add_row();
      }
    }
  }
  t.close();
}

void belu_opt_data_writer_write_status(Multi_Instance* group, int32_t write_mode, int32_t) {
  base_assert(group != nullptr, "multi_instance != NULL", __FILE__, __LINE__,
              "Null Multi_Instance object!");
  Result_Table t(output_template_optimization_status, write_mode, group->path, nullptr);
  for (int32_t k = 0; k < group->instances.size; ++k) {
    const Belu_Instance* instance = belu_group_instance(group, k);
    const uint64_t bits = __atomic_load_n(&instance->status, __ATOMIC_RELAXED);
    int32_t code = kStatusClean;
    if ((bits & BELU_STATUS_FATAL) != 0) {
      code = kStatusFatal;
    } else if ((bits & BELU_STATUS_ERROR) != 0) {
      code = kStatusError;
    } else if ((bits & BELU_STATUS_WARNING) != 0) {
      code = kStatusWarning;
    }
    t.put(instance->id).put(code).add_row();
  }
  t.close();
  for (int32_t k = 0; k < group->instances.size; ++k) {
    __atomic_store_n(&belu_group_instance(group, k)->status_written, 1, __ATOMIC_RELEASE);
  }
}

}  // extern "C"
