// Registered tests tst_belu_opt_auto_*: seven engine methods (on-the-books wash, overbooking set-up
// and update, occupancy forecast, decomposition, leg optimisation, BAR decision), each run on an
// instance and manager built by hand from the stored tables of the INPUT= folder.
#include "testext/tst_belu_opt_auto.h"

#include <cmath>
#include <cstring>

#include "base/command.h"
#include "base/exception.h"
#include "base/hash_map.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "base/text_case.h"
#include "base/thread_context.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_records.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "service/io/adapter_params.h"
#include "service/opt_data_writer.h"
#include "service/runtime/chunk.h"
#include "testext/belu_opt_auto_test.h"
#include "testext/instance_additions.h"
#include "testext/tst.h"
#include "testext/tst_runner.h"
#include "testext/tst_tests.h"

extern "C" {
Tst_Auto_Observer tst_belu_opt_auto_observer = nullptr;
}

namespace {

bool have_input() {
  return tst_input_path != nullptr && tst_input_path[0] != '\0';
}

// Everything one test builds, released by finish().
struct Auto_Run {
  const char* name = nullptr;
  int64_t skipped_before = 0;  // stored rows skipped on the thread before the test
  Belu_Instance* instance = nullptr;
  Command* command = nullptr;
  bool thread_command = false;
  Multi_Instance multi{};
  Tst_Row_Array defs{};
  Tst_Row_Array segments{};
  Tst_Row_Array sold{};
  Belu_Opt_Manager* manager = nullptr;

  Auto_Run() = default;
  Auto_Run(const Auto_Run&) = delete;
  Auto_Run& operator=(const Auto_Run&) = delete;
  // A failed check inside a method ends the test before finish(): the manager's host locks
  // are not in the test's pool, so they go here. The rest goes with the pool.
  ~Auto_Run() {
    if (manager != nullptr) {
      manager->table_data_path = nullptr;
      belu_opt_manager_delete(manager);
    }
    if (thread_command && base_get_thread_local()->command == command) {
      base_get_thread_local()->command = nullptr;
    }
  }
};

// false (told) when INPUT= or OUTPUT=, which the test reads and writes, is no folder; OUTPUT=
// is INPUT= when not given, so a bad INPUT= is told once.
bool start(Auto_Run* run, const char* name) {
  run->name = name;
  run->skipped_before = belu_opt_auto_test_rows_skipped();
  base_print("%s:\n", name);
  if (tst_folder_usable(name, "INPUT=", tst_input_path) == 0 ||
      tst_folder_usable(name, "OUTPUT=", tst_output_path) == 0) {
    return false;
  }
  adapter_set_data_path(tst_input_path);
  return true;
}

// The test's parameter record from its table: false (said) when the table gave no row the
// test can use (the loader has named what it refused).
bool read_parameters(void* record, int32_t table) {
  if (belu_opt_auto_test_load_table(record, table) > 0) return true;
  base_log("ERROR2", "Table %s has no row the test can use; the test stops.\n",
           belu_opt_auto_test_tables[table].table_name);
  return false;
}

// The instance and its maps, the command over the periods and the Multi_Instance of the
// instance alone. The loader has held the parameter row to workflow 1, whose steps the methods
// are.
void create_instance(Auto_Run* run, int32_t id, int32_t first, int32_t last, int32_t current,
                     int32_t workflow, bool thread_command) {
  run->instance = belu_instance_create(id, first, last, current, workflow);
  belu_instance_initialize_maps(run->instance, 1, nullptr);
  run->thread_command = thread_command;
  if (thread_command) {
    run->command = tst_create_command(first, last);
    run->command->opemode = 0;
  } else {
    run->command = static_cast<Command*>(BASE_MALLOC(sizeof(Command)));
    run->command->opt_start_period = first;
    run->command->opt_end_period = last;
  }
  opt_ref_list_init(&run->multi.instances, 2);
  opt_ref_list_append(&run->multi.instances, run->instance);
}

// Products and segments from the row arrays of tables 6 and 7; false when a count is refused.
bool add_products_from_arrays(Auto_Run* run, int32_t prod_def_size, int32_t num_cs) {
  if (tst_row_array_create(&run->defs, sizeof(Test_Prod_Def), prod_def_size,
                           "product_definition") == 0 ||
      tst_row_array_create(&run->segments, sizeof(Test_Cust_Seg), num_cs, "customer_segment") ==
          0) {
    return false;
  }
  belu_opt_auto_test_load_table(&run->defs, TST_PRODUCT_DEFINITION_ROWS);
  belu_opt_auto_test_load_table(&run->segments, TST_CUSTOMER_SEGMENT_ROWS);
  // Only the rows the table gave: an element no row filled is no product.
  tst_add_product_definitions(run->instance, static_cast<const Test_Prod_Def*>(run->defs.rows),
                              run->defs.filled);
  const auto* segments = static_cast<const Test_Cust_Seg*>(run->segments.rows);
  for (int32_t i = 0; i < run->segments.filled; ++i) {
    tst_add_customer_segments(run->instance, &segments[i].customer_segment_id, 1);
  }
  return true;
}

void empty_key_maps(Auto_Run* run) {
  run->instance->service_key_map = reverse_map_create(10);
  run->instance->booking_window_map = reverse_map_create(10);
}

void load_steps(Auto_Run* run, bool index) {
  tst_build_prod_cs(&run->multi.instances);
  belu_instance_initialize_prod_cs(&run->multi, run->command);
  belu_instance_initialize_res_cs(&run->multi, run->command);
  if (index) belu_instance_initialize_idx(&run->multi, run->command);
}

// Sold rows of table 10 given to the pairs; false when the count is refused.
bool add_products_sold(Auto_Run* run, int32_t prod_sold_size) {
  if (tst_row_array_create(&run->sold, sizeof(Test_Prod_Sold), prod_sold_size, "product_sold") ==
      0) {
    return false;
  }
  belu_opt_auto_test_load_table(&run->sold, TST_PRODUCT_SOLD_ROWS);
  tst_add_products_sold(run->instance, static_cast<const Test_Prod_Sold*>(run->sold.rows),
                        run->sold.filled);
  return true;
}

// The manager, its results and debug tables going to OUTPUT=; false (said) when the instance
// failed while its tables were read (an upgrade path closing a cycle): no method runs on it.
bool create_manager(Auto_Run* run) {
  if (belu_instance_is_failed(run->instance)) {
    base_log("ERROR2", "%s: the instance failed while its tables were read; the test stops.\n",
             run->name);
    return false;
  }
  run->manager = tst_create_manager(run->instance);
  return true;
}

void observe(Auto_Run* run, int32_t code) {
  if (tst_belu_opt_auto_observer != nullptr)
    tst_belu_opt_auto_observer(run->name, run->manager, code);
}

// Frees what the test made and gives its result: 1 when the method returned 0 on the data as
// stored, with no stored row skipped, and left the instance live (a method that cannot go on
// sets it fatal, some without a code of their own).
int32_t finish(Auto_Run* run, int32_t code) {
  const int64_t skipped = belu_opt_auto_test_rows_skipped() - run->skipped_before;
  if (skipped > 0) {
    base_print("%s: %lld stored rows skipped; the test fails.\n", run->name,
               static_cast<long long>(skipped));
  }
  const bool failed_instance = run->instance != nullptr && belu_instance_is_failed(run->instance);
  if (run->manager != nullptr) {
    // The manager does not own these paths.
    run->manager->table_data_path = nullptr;
    belu_opt_manager_delete(run->manager);
    run->manager = nullptr;
  }
  belu_instance_destroy(run->instance);
  tst_row_array_free(&run->defs);
  tst_row_array_free(&run->segments);
  tst_row_array_free(&run->sold);
  opt_ref_list_free(&run->multi.instances);
  if (run->command != nullptr) {
    if (run->thread_command && base_get_thread_local()->command == run->command) {
      base_get_thread_local()->command = nullptr;
    }
    BASE_FREE(run->command, sizeof(Command));
    run->command = nullptr;
  }
  return code == 0 && skipped == 0 && !failed_instance ? 1 : 0;
}

// ---- BAR decision set-up ------------------------------------------------------------------------

Rlp_Product* new_rlp_product(Belu_Opt_Manager* m, const Belu_Prod_Cs* pair) {
  auto* p = static_cast<Rlp_Product*>(BASE_MALLOC(sizeof(Rlp_Product)));
  p->type = pair->is_anchor;
  p->anchor_idx = m->rlp_product_list.size;
  p->ref_price_idx = -1;
  opt_ref_list_init(&p->price_grid_list, 1);
  opt_ref_list_append(&m->rlp_product_list, p);
  return p;
}

bool same_slice(const Belu_Opt_Los_Prod_Demand* a, const Belu_Opt_Los_Prod_Demand* b) {
  return a->arrival_dt == b->arrival_dt && a->los == b->los && a->hb_id == b->hb_id;
}

// The price point of a record's pair at its stay, length and booking window; NULL (reported)
// when one of them lies outside the pair's price points.
Price_Point_Demand* record_cell(Belu_Opt_Manager* m, int32_t record,
                                const Belu_Opt_Los_Prod_Demand* d) {
  Belu_Instance* in = m->instance;
  const int64_t stay = static_cast<int64_t>(d->arrival_dt) - m->opt_start_period;
  const int32_t los_idx =
      in->service_key_map != nullptr ? reverse_map_get_index(d->los, in->service_key_map) : -1;
  const int32_t windows = in->booking_window_map != nullptr ? in->booking_window_map->num_keys : 0;
  const char* why = nullptr;
  int32_t value = 0;
  const char* column = nullptr;
  if (stay < 0 || stay >= m->num_od) {
    why = "night outside the optimisation horizon";
    column = "service_start";
    value = d->arrival_dt;
  } else if (los_idx < 0) {
    why = "service length not configured";
    column = "service_length";
    value = d->los;
  } else if (d->hb_id < 0 || d->hb_id >= windows) {
    why = "booking-window index outside the instance's booking windows";
    column = "bw_idx";
    value = d->hb_id;
  } else if (d->prod_cs->ppd_bw == nullptr) {
    why = "the pair has no price points by booking window";
    column = "product_id";
    value = d->prod_cs->product != nullptr ? d->prod_cs->product->id : -1;
  }
  if (why != nullptr) {
    base_log("ERROR2",
             "Table los_price_grid_demand, row %d, column %s = %d: %s; the row is skipped.\n",
             record + 1, column, value, why);
    belu_opt_auto_test_count_skipped_row();
    return nullptr;
  }
  belu_prod_cs_own_cells(d->prod_cs, in);  // the record's price point goes into the cell
  return d->prod_cs->ppd_bw[stay][los_idx][d->hb_id];
}

// The RLP products of the LOS demand list, their price points and their anchors.
void bar_set_up(Belu_Opt_Manager* m, int32_t num_booking_window) {
  Belu_Instance* in = m->instance;
  Hash_Map anchors{};
  hash_map_record_init(&anchors, 8, hash_map_int_hash, hash_map_int_equal, base_get_pool());

  Rlp_Product* current = nullptr;
  const Belu_Opt_Los_Prod_Demand* previous = nullptr;
  const Array_List_Struct& list = m->all_los_demand_list;
  for (int32_t i = 0; i < list.size; ++i) {
    auto* d = opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(list, i);
    Belu_Prod_Cs* pair = d->prod_cs;
    if (pair->ppd == nullptr && pair->ppd_bw == nullptr) {
      pair->has_booking_windows = 1;
      belu_prod_cs_add_price_point_demand(pair, in);
    }
    Price_Point_Demand* cell = record_cell(m, i, d);
    if (cell == nullptr) continue;
    auto* point = static_cast<Price_Demand*>(BASE_MALLOC(sizeof(Price_Demand)));
    point->price_id = d->price_point_id;
    point->price = d->los_price;
    point->demand = d->demand;
    point->demand_std = std::sqrt(d->demand_var);
    opt_ref_list_append(&cell->prices, point);

    if (previous == nullptr || previous->prod_cs != pair || !same_slice(previous, d)) {
      current = new_rlp_product(m, pair);
      if (pair->is_anchor == 1) {
        hash_map_record_put(&anchors, static_cast<Hash_Map_Key>(pair->control_grp_id), pair);
      }
    }
    d->rlp_product_idx = m->rlp_product_list.size - 1;
    opt_ref_list_append(&current->price_grid_list, d);
    previous = d;
  }

  // Each linked product follows the anchor product of its group with the same stay and window.
  for (int32_t i = 0; i < m->rlp_product_list.size; ++i) {
    auto* p = opt_ref_list_at<Rlp_Product>(m->rlp_product_list, i);
    if (p->type != 0) continue;
    const auto* first = opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(p->price_grid_list, 0);
    const Belu_Prod_Cs* pair = first->prod_cs;
    const int32_t product_id = pair->product != nullptr ? pair->product->id : -1;
    const int32_t cs_id = pair->cs != nullptr ? pair->cs->id : -1;
    const auto* anchor = static_cast<const Belu_Prod_Cs*>(
        hash_map_record_get(&anchors, static_cast<Hash_Map_Key>(pair->control_grp_id)));
    if (anchor == nullptr) {
      base_print("No anchor product_cs found for product %d CS %d\n", product_id, cs_id);
      break;
    }
    p->anchor_idx = -1;
    for (int32_t j = 0; j < m->rlp_product_list.size; ++j) {
      const auto* q = opt_ref_list_at<Rlp_Product>(m->rlp_product_list, j);
      const auto* head = opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(q->price_grid_list, 0);
      if (head->prod_cs == anchor && same_slice(head, first)) {
        p->anchor_idx = j;
        break;
      }
    }
    if (p->anchor_idx == -1) {
      base_print(
          "No anchor product_cs found for product %d CS %d, arrival_dt %d los %d, booking_window "
          "%d\n",
          product_id, cs_id, first->arrival_dt, first->los, first->hb_id);
      break;
    }
  }
  hash_map_free(&anchors.buckets, &anchors.count, &anchors.bucket_count, anchors.pool, nullptr);

  const double missing = base_missing_value();
  for (int32_t a = 0; a < m->anchored_prod_cs_list.size; ++a) {
    auto* anchored = opt_ref_list_at<Anchored_Prod_Cs>(m->anchored_prod_cs_list, a);
    if (anchored == nullptr || anchored->ad_los == nullptr) continue;
    for (int32_t d = 0; d < m->num_od; ++d) {
      for (int32_t l = 0; l < m->num_los; ++l) {
        BAR_Demand_Price_By_AD_LOS& cell = anchored->ad_los[d][l];
        cell.num_slices = num_booking_window;
        // The cell holds the manager's num_bw decisions, whatever the stored count says.
        for (int32_t b = 0; b < m->num_bw; ++b) {
          BAR_Decision& decision = cell.decisions[b];
          decision.bar_price = missing;
          decision.bar_price_copy = missing;
          decision.decision = -1;
          decision.opt_flag = 0;
        }
      }
    }
  }
}

}  // namespace

extern "C" {

int32_t tst_belu_opt_auto_onbook_wash_los(void) {
  if (!have_input()) return 1;
  Auto_Run run;
  if (!start(&run, "tst_belu_opt_auto_onbook_wash_los")) return 0;
  Tst_Onbook_Wash_Params p{};
  if (!read_parameters(&p, TST_ONBOOK_WASH_PARAMS)) return finish(&run, 1);
  create_instance(&run, p.instance_id, p.opt_start_period, p.opt_end_period, p.current_period,
                  p.workflow, true);
  if (!add_products_from_arrays(&run, p.prod_def_size, p.num_cs)) return finish(&run, 1);
  empty_key_maps(&run);
  // The wash adds each booking to its resources by their dense indexes, which the index step
  // gives them.
  load_steps(&run, true);
  if (!add_products_sold(&run, p.prod_sold_size)) return finish(&run, 1);
  if (!create_manager(&run)) return finish(&run, 1);
  const int32_t code = belu_opt_onbook_wash_los(run.manager);
  observe(&run, code);
  return finish(&run, code);
}

int32_t tst_belu_opt_auto_init_ovbk(void) {
  if (!have_input()) return 1;
  Auto_Run run;
  if (!start(&run, "tst_belu_opt_auto_init_ovbk")) return 0;
  Tst_Init_Ovbk_Params p{};
  if (!read_parameters(&p, TST_INIT_OVBK_PARAMS)) return finish(&run, 1);
  create_instance(&run, p.instance_id, p.opt_start_period, p.opt_end_period, p.current_period,
                  p.workflow, false);
  if (!add_products_from_arrays(&run, p.prod_def_size, p.num_cs)) return finish(&run, 1);
  empty_key_maps(&run);
  load_steps(&run, false);
  if (!create_manager(&run)) return finish(&run, 1);
  belu_opt_auto_test_load_table(run.manager, TST_BID_PRICE);
  belu_opt_auto_test_load_table(run.manager, TST_LEG_DEMAND);
  belu_opt_auto_test_load_table(run.manager, TST_OVBK_STATS);
  const int32_t code = belu_opt_init_ovbk(run.manager);
  observe(&run, code);
  return finish(&run, code);
}

int32_t tst_belu_opt_auto_update_ovbk(void) {
  if (!have_input()) return 1;
  Auto_Run run;
  if (!start(&run, "tst_belu_opt_auto_update_ovbk")) return 0;
  Tst_Update_Ovbk_Params p{};
  if (!read_parameters(&p, TST_UPDATE_OVBK_PARAMS)) return finish(&run, 1);
  create_instance(&run, p.instance_id, p.opt_start_period, p.opt_end_period, p.current_period,
                  p.workflow, false);
  // The update takes any other distribution for a gamma one.
  if (p.dmd_dist != 1 && p.dmd_dist != 2) {
    base_log("ERROR2",
             "Table update_ovbk_params, row 1, column dmd_dist = %d: not 1 (normal) or 2 "
             "(gamma).\n",
             p.dmd_dist);
    return finish(&run, 1);
  }
  run.instance->demand_distribution = p.dmd_dist;
  if (!add_products_from_arrays(&run, p.prod_def_size, p.num_cs)) return finish(&run, 1);
  empty_key_maps(&run);
  load_steps(&run, false);
  if (!create_manager(&run)) return finish(&run, 1);
  belu_opt_auto_test_load_table(run.manager, TST_LEG_DEMAND6);
  belu_opt_auto_test_load_table(run.manager, TST_BUCKET_DEMAND);
  belu_opt_auto_test_load_table(run.manager, TST_OVBK_STATS2);
  const int32_t code = belu_opt_update_ovbk(run.manager);
  observe(&run, code);
  return finish(&run, code);
}

int32_t tst_belu_opt_auto_ocpn_rev_fcst2(void) {
  if (!have_input()) return 1;
  Auto_Run run;
  if (!start(&run, "tst_belu_opt_auto_ocpn_rev_fcst2")) return 0;
  Tst_Ocpn_Rev_Fcst_Params p{};
  if (!read_parameters(&p, TST_OCPN_REV_FCST_PARAMS)) return finish(&run, 1);
  create_instance(&run, p.instance_id, p.opt_start_period, p.opt_end_period, p.current_period,
                  p.workflow, true);
  run.instance->demand_distribution = p.dmd_dist;
  if (!add_products_from_arrays(&run, p.prod_def_size, p.num_cs)) return finish(&run, 1);
  empty_key_maps(&run);
  load_steps(&run, true);
  belu_opt_auto_test_load_table(run.instance, TST_UPGRADE_PATH);
  belu_opt_auto_test_load_table(run.instance, TST_UPGRADE_UPPER_BOUND);
  belu_opt_auto_test_load_table(run.instance, TST_RESOURCE_CAPACITY);
  if (!add_products_sold(&run, p.prod_sold_size)) return finish(&run, 1);
  if (!create_manager(&run)) return finish(&run, 1);
  Belu_Opt_Manager* m = run.manager;
  belu_opt_auto_test_load_table(m, TST_COST_OF_WALK);
  belu_opt_auto_test_load_table(m, TST_LEG_DEMAND4);
  belu_opt_auto_test_load_table(m, TST_BUCKET_DEMAND);
  belu_opt_rlp_init_upgrade_edges(m);
  belu_opt_auto_test_load_table(m, TST_INSTANCE_MAP);
  belu_opt_auto_test_load_table(run.instance, TST_SERVICE_LENGTH_CONFIG);
  m->num_los = run.instance->service_key_map->num_keys;
  belu_opt_auto_test_load_table(m, TST_BOOKING_WINDOW_CONFIG);
  m->num_bw = run.instance->booking_window_map->num_keys;
  belu_opt_auto_test_load_table(m, TST_PROD_CS_HORIZON);
  belu_opt_auto_test_load_table(m, TST_CANCEL_NOSHOW_REFUND_CONFIG);
  const int32_t code = belu_opt_ocpn_rev_fcst(m);
  observe(&run, code);
  return finish(&run, code);
}

int32_t tst_belu_opt_auto_decmps(void) {
  if (!have_input()) return 1;
  Auto_Run run;
  if (!start(&run, "tst_belu_opt_auto_decmps")) return 0;
  Tst_Decmps_Params p{};
  if (!read_parameters(&p, TST_DECMPS_PARAMS)) return finish(&run, 1);
  create_instance(&run, 1, p.opt_start_period, p.opt_end_period, p.opt_start_period - 1, 1, false);
  belu_opt_auto_test_load_table(run.instance, TST_PRODUCT_DEFINITION);
  belu_opt_auto_test_load_table(run.instance, TST_CUSTOMER_SEGMENT);
  empty_key_maps(&run);
  load_steps(&run, true);
  if (!create_manager(&run)) return finish(&run, 1);
  Belu_Opt_Manager* m = run.manager;
  belu_opt_auto_test_load_table(m, TST_BID_PRICE);
  belu_opt_auto_test_load_table(m, TST_MARGINAL_DEMAND);
  const int32_t code =
      belu_opt_decmps(m, static_cast<Belu_Opt_Los_Prod_Demand**>(m->all_los_demand_list.data),
                      m->all_los_demand_list.size);
  observe(&run, code);
  return finish(&run, code);
}

int32_t tst_belu_opt_auto_leg(void) {
  if (!have_input()) return 1;
  Auto_Run run;
  if (!start(&run, "tst_belu_opt_auto_leg")) return 0;
  Tst_Leg_Params p{};
  if (!read_parameters(&p, TST_LEG_PARAMS)) return finish(&run, 1);
  create_instance(&run, 1, p.opt_start_period, p.opt_end_period, p.opt_start_period - 1, 1, false);
  Belu_Instance* in = run.instance;
  belu_instance_allocate_period_arrays(in);
  in->max_overbooking_limit = 1000000;
  belu_opt_auto_test_load_table(in, TST_PRODUCT_DEFINITION);
  const int32_t segment = 1;
  tst_add_customer_segments(in, &segment, 1);
  empty_key_maps(&run);
  load_steps(&run, true);
  belu_opt_auto_test_load_table(in, TST_RESOURCE_DETAILS);
  belu_opt_auto_test_load_table(in, TST_INSTANCE_OVBK);
  belu_opt_auto_test_load_table(in, TST_UPGRADE_PATH);
  in->demand_distribution = p.opt_distribution;
  in->resource_opt_method = p.opt_algo;
  if (p.opt_bucket_fare_ratio_thresh > 0.0) in->leg_bucket_factor = p.opt_bucket_fare_ratio_thresh;
  if (p.opt_bucket_fare_value_thresh > 0.0)
    in->leg_bucket_threshold = p.opt_bucket_fare_value_thresh;
  in->bid_price_delta_on = p.opt_lrv_delta_cutoff;
  if (!create_manager(&run)) return finish(&run, 1);
  belu_opt_auto_test_load_table(run.manager, TST_LEG_DEMAND_BUILT);
  belu_opt_auto_test_load_table(run.manager, TST_RESOURCE_OVBK_STATS);
  const int32_t code = belu_opt_leg(run.manager);
  observe(&run, code);
  return finish(&run, code);
}

int32_t tst_belu_opt_auto_bar_decision(void) {
  if (!have_input()) return 1;
  Auto_Run run;
  if (!start(&run, "tst_belu_opt_auto_bar_decision")) return 0;
  Tst_Bar_Decision_Params p{};
  if (!read_parameters(&p, TST_BAR_DECISION_PARAMS)) return finish(&run, 1);
  create_instance(&run, 1, p.opt_start_period, p.opt_end_period, p.opt_start_period - 1, p.workflow,
                  false);
  Belu_Instance* in = run.instance;
  belu_instance_allocate_period_arrays(in);
  belu_opt_auto_test_load_table(in, TST_PRODUCT_DEFINITION);
  belu_opt_auto_test_load_table(in, TST_CUSTOMER_SEGMENT);
  empty_key_maps(&run);
  belu_opt_auto_test_load_table(in, TST_SERVICE_LENGTH_CONFIG);
  // The map holds at most the ten windows it was made for.
  if (p.num_booking_window < 0 || p.num_booking_window > 10) {
    base_log("ERROR2",
             "Table bar_decision_params, row 1, column num_booking_window = %d: outside 0 to 10.\n",
             p.num_booking_window);
    return finish(&run, 1);
  }
  for (int32_t b = 0; b < p.num_booking_window; ++b) reverse_map_add(in->booking_window_map, b);
  load_steps(&run, true);
  belu_opt_auto_test_load_table(in, TST_PRICING_CONTROL);
  if (!create_manager(&run)) return finish(&run, 1);
  Belu_Opt_Manager* m = run.manager;
  belu_opt_auto_test_load_table(m, TST_BID_PRICE);
  belu_opt_auto_test_load_table(m, TST_LOS_PRICE_GRID_DEMAND);
  bar_set_up(m, p.num_booking_window);
  const int32_t code = belu_opt_rlp_bar_decision(m);
  belu_opt_data_writer_write_price_decision(m, 2, 1);
  observe(&run, code);
  return finish(&run, code);
}

}  // extern "C"
