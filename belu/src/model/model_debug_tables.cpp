// The data model's debug tables: with OPT_WRITE=1 what each instance holds after loading is
// appended to tables in the "opt_write" subfolder of its data path (made when missing), so a ...
#include "model/model_debug_tables.h"

#include <cstdio>

#include "base/hash_map.h"
#include "base/reverse_map.h"
#include "model/belu_control_grp.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_res_cs.h"
#include "model/belu_resource.h"
#include "model/forecast_instance.h"
#include "service/io/adapter_params.h"
#include "service/io/output_adapter.h"

namespace {

constexpr char kFolder[] = "opt_write";

// An append template of the native store; column types and, for "char", widths in order.
#define DEBUG_TABLE(name, n, ...) \
  { nullptr, name, OUTPUT_MODE_APPEND, OUTPUT_CONNECTION_NATIVE, 0, n, __VA_ARGS__ }

// Values are written by position, so the column order here must match the order of the calls in
// the writing function. The last list holds the widths by column: 0 for the int, 50 for each of
// the two texts.
const Output_Adapter_Params kInstanceParameter =
    DEBUG_TABLE("instance_parameter", 3, {"instance_id", "name1", "value1"},
                {"int", "char", "char"}, {0, 50, 50});
const Output_Adapter_Params kBookingWindowConfig =
    DEBUG_TABLE("booking_window_config", 4,
                {"instance_id", "booking_window_id", "booking_window_start", "booking_window_end"},
                {"int", "int", "int", "int"}, {});
// The four ids have width 0, and control_type, the only text, is 8 wide.
const Output_Adapter_Params kPricingControl = DEBUG_TABLE(
    "pricing_control", 5,
    {"instance_id", "product_id", "customer_segment_id", "control_group_id", "control_type"},
    {"int", "int", "int", "int", "char"}, {0, 0, 0, 0, 8});
const Output_Adapter_Params kCustomerSegment =
    DEBUG_TABLE("customer_segment", 2, {"instance_id", "customer_segment_id"}, {"int", "int"}, {});
const Output_Adapter_Params kResourceIndex = DEBUG_TABLE(
    "resource_index", 3, {"instance_id", "resource_id", "index"}, {"int", "int", "int"}, {});
const Output_Adapter_Params kResourceCapacity = DEBUG_TABLE(
    "resource_capacity", 5,
    {"instance_id", "resource_id", "service_period", "effective_capacity", "remaining_capacity"},
    {"int", "int", "int", "int", "int"}, {});
const Output_Adapter_Params kCostOfWalk =
    DEBUG_TABLE("cost_of_walk", 4, {"instance_id", "resource_id", "service_period", "cost_of_walk"},
                {"int", "int", "int", "double"}, {});
const Output_Adapter_Params kOvbkUpgradeConfig =
    DEBUG_TABLE("ovbk_upgrade_config", 6,
                {"instance_id", "resource_id", "service_period", "overbooking_upper_bound",
                 "overbooking_override", "upgrade_limit_upper_bound"},
                {"int", "int", "int", "int", "int", "int"}, {});
const Output_Adapter_Params kOccupancyConstraint = DEBUG_TABLE(
    "occupancy_constraint", 4, {"instance_id", "resource_id", "service_period", "occupancy_pct"},
    {"int", "int", "int", "double"}, {});
const Output_Adapter_Params kUpgradePath =
    DEBUG_TABLE("upgrade_path", 3, {"instance_id", "from_resource_id", "to_resource_id"},
                {"int", "int", "int"}, {});
const Output_Adapter_Params kProductDefinition =
    DEBUG_TABLE("product_definition", 5,
                {"instance_id", "product_id", "resource_id", "quantity", "revenue_pct"},
                {"int", "int", "int", "int", "double"}, {});
const Output_Adapter_Params kProductIndex = DEBUG_TABLE(
    "product_index", 3, {"instance_id", "product_id", "index"}, {"int", "int", "int"}, {});
const Output_Adapter_Params kCancelNoshowFcst = DEBUG_TABLE(
    "cancel_noshow_fcst", 10,
    {"instance_id", "product_id", "customer_segment_id", "service_start", "service_length",
     "booking_window_id", "cancel_rate", "noshow_rate", "cancel_refund_pct", "noshow_refund_pct"},
    {"int", "int", "int", "int", "int", "int", "double", "double", "double", "double"}, {});
const Output_Adapter_Params kDemandFcst = DEBUG_TABLE(
    "demand_fcst", 10,
    {"instance_id", "product_id", "customer_segment_id", "service_start", "service_length",
     "booking_window_id", "price_id", "demand", "demand_std", "rev_adj"},
    {"int", "int", "int", "int", "int", "int", "int", "double", "double", "double"}, {});
const Output_Adapter_Params kMergedPriceGrid =
    DEBUG_TABLE("merged_price_grid", 7,
                {"instance_id", "product_id", "customer_segment_id", "service_start",
                 "service_length", "price_id", "price"},
                {"int", "int", "int", "int", "int", "int", "double"}, {});
// The penalty_type column is a double, so the writer converts the value before adding it along
// with the rate and the penalty.
const Output_Adapter_Params kCancelRebookFcst =
    DEBUG_TABLE("cancel_rebook_fcst", 8,
                {"instance_id", "from_product_id", "from_customer_segment_id", "to_product_id",
                 "to_customer_segment_id", "cancel_rebook_rate", "penalty", "penalty_type"},
                {"int", "int", "int", "int", "int", "double", "double", "double"}, {});
// Here sold is a double column although the writer starts from a value it has to cast. Changing
// the type means changing the group of calls that fills the row as well.
const Output_Adapter_Params kSoldInfo = DEBUG_TABLE(
    "sold_info", 10,
    {"instance_id", "product_id", "customer_segment_id", "service_start", "service_length", "sold",
     "revenue", "cancel_rate", "noshow_rate", "rev_adj"},
    {"int", "int", "int", "int", "int", "double", "double", "double", "double", "double"}, {});
const Output_Adapter_Params kCustomerSegmentRank = DEBUG_TABLE(
    "customer_segment_rank", 4, {"instance_id", "customer_segment_id", "resource_id", "cs_rank"},
    {"int", "int", "int", "int"}, {});

#undef DEBUG_TABLE

// A writer of one debug table: close() writes the rows; going out of scope frees the writer,
// abandoning a table that was never closed (its unit of work failed). Nothing is written from
// the destructor, so a failure to write is raised where it can be handled.
class Debug_Table {
 public:
  // The templates are const and shared, while belu_open_debug_table takes a pointer it may write
  // through. Each writer therefore keeps its own copy, which lives as long as the adapter opened
  // on it.
  explicit Debug_Table(const Output_Adapter_Params& tmpl) : params_(tmpl) {
    out_ = belu_open_debug_table(&params_);
  }
  ~Debug_Table() { output_adapter_destroy(out_); }
  void close() { output_adapter_close(out_); }
  // Two writers holding the same out_ would destroy it twice, so copying is ruled out.
  Debug_Table(const Debug_Table&) = delete;
  Debug_Table& operator=(const Debug_Table&) = delete;

  // Sets the int columns from the first on, then adds the row when row_done.
  Debug_Table& ints(std::initializer_list<int32_t> values) {
    // The column position runs on across ints, doubles and text, so one row can be built from
    // several calls. After three ints the next double lands in column 3, counted from 0.
    for (int32_t v : values) io_set_int(out_, column_++, v);
    return *this;
  }
  Debug_Table& doubles(std::initializer_list<double> values) {
    for (double v : values) io_set_double(out_, column_++, v);
    return *this;
  }
  Debug_Table& text(const char* value) {
    io_set_char(out_, column_++, value);
    return *this;
  }
  // Going back to column 0 is what starts the next row. Without it the next values would be set
  // past the last column.
  void add() {
    output_adapter_add_row(out_);
    column_ = 0;
  }

 private:
  Output_Adapter_Params params_;
  Output_Adapter* out_;
  int column_ = 0;
};

// The list holds pointers, not the objects themselves. T must be the type that was stored, and i
// must be between 0 and size - 1, because neither is checked.
template <typename T>
T* element(const Array_List_Struct& list, int32_t i) {
  return static_cast<T* const*>(list.data)[i];
}

}  // namespace

// The subfolder is made on every call, before the adapter is created inside it, so no caller has
// to prepare it. The caller owns the returned adapter and must close and destroy it, which
// belu_close_debug_table does in one step.
Output_Adapter* belu_open_debug_table(Output_Adapter_Params* copy) {
  output_adapter_make_subfolder(kFolder);
  return output_adapter_create(copy, kFolder);
}

// Closing comes first because it writes the rows; destroying the adapter before that would abandon
// them.
void belu_close_debug_table(Output_Adapter* table) {
  output_adapter_close(table);
  output_adapter_destroy(table);
}

extern "C" {

// Each table has its own block, so its writer is closed and freed before the next one opens. The
// instance is only read, and a table with nothing to write is still opened and closed.
void belu_instance_write_debug_tables(Belu_Instance* in) {
  {
    Debug_Table t(kInstanceParameter);
    char value[64];
    // Six decimals are kept: 0.5 becomes "0.500000", and 0.0000004 becomes "0.000000". The buffer
    // is reused for each value, so the row is added before the next value is formatted.
    std::snprintf(value, sizeof value, "%f", in->bid_price_delta_on);
    t.ints({in->id}).text("BID_PRICE_DELTA_ON").text(value).add();
    std::snprintf(value, sizeof value, "%f", in->bid_price_threshold);
    t.ints({in->id}).text("BID_PRICE_THRESHOLD").text(value).add();
    // Choices appear as their stored codes, not as the words of the input: a demand distribution
    // of "gamma" shows as 2, and a resource method of "emsrb" as 1. WORKFLOW and CURRENT_PERIOD
    // are written too, though they are not among the names the parameter rows can set.
    const struct {
      const char* name;
      int32_t value;
    } whole[] = {
        {"DEMAND_DISTRIBUTION", in->demand_distribution},
        {"DYNAMIC_PRICE", in->dynamic_price},
        {"LINKED_DMD_OPEN_WITH_ANCHOR", in->linked_dmd_open_with_anchor},
        {"MAX_ITER", in->max_iter},
        {"MAX_OVERBOOKING_LIMIT", in->max_overbooking_limit},
        {"NUM_OVERBOOKING_SCENARIOS", in->num_overbooking_scenarios},
        {"NUM_RLP_SCENARIOS", in->num_rlp_scenarios},
        {"RESOURCE_OPT_METHOD", in->resource_opt_method},
        {"WORKFLOW", in->workflow},
        {"CURRENT_PERIOD", in->current_period},
        {"OPT_START_PERIOD", in->opt_start_period},
        {"OPT_END_PERIOD", in->opt_end_period},
        {"UPGRADE_BY_SERVICE_LENGTH", in->upgrade_by_service_length},
    };
    for (const auto& p : whole) {
      std::snprintf(value, sizeof value, "%d", p.value);
      t.ints({in->id}).text(p.name).text(value).add();
    }
    t.close();
  }
  {
    Debug_Table t(kBookingWindowConfig);
    const REVERSE_MAP* windows = in->booking_window_map;
    const Forecast_Instance* fi = in->forecast_instance;
    // The null test sits in the loop condition, so an instance without a window map gives no rows
    // but still reaches close().
    for (int32_t b = 0; windows != nullptr && b < windows->max_keys; ++b) {
      // The loop counts positions, and the map turns each one into the window id under which the
      // record is stored. The cast is needed because the lookup takes a pointer that is not const.
      const int32_t id = reverse_map_get_key(b, const_cast<REVERSE_MAP*>(windows));
      const Booking_Window* w =
          fi == nullptr
              ? nullptr
              : static_cast<const Booking_Window*>(hash_map_record_get(
                    const_cast<Hash_Map*>(&fi->booking_windows), static_cast<Hash_Map_Key>(id)));
      // Skips a window when the instance has no forecast instance, as after a failed join, or when
      // the id has no record.
      if (w == nullptr) continue;
      t.ints({in->id, id, w->start, w->end}).add();
    }
    t.close();
  }
  {
    Debug_Table t(kPricingControl);
    Hash_Map& groups = in->control_grp_map;
    for (Hash_Map_Iterator it = hash_map_iterator(groups.buckets, groups.bucket_count);
         it.has_next;) {
      const auto* g = static_cast<const Control_Grp*>(it.next(&it)->value);
      // Groups whose configured field is not 1 are left out of the table.
      if (g->configured != 1) continue;
      auto row = [&](const Belu_Prod_Cs* x) {
        t.ints({in->id, x->product->id, x->cs->id, g->id}).text(x->control_type).add();
      };
      // The anchor comes first, then the linked members, each with the same group id: an anchor
      // with 3 linked members gives 4 rows. A group without an anchor writes only its linked
      // members.
      if (g->anchor != nullptr) row(g->anchor);
      for (int32_t i = 0; i < g->linked.size; ++i) row(element<Belu_Prod_Cs>(g->linked, i));
    }
    t.close();
  }
  {
    Debug_Table t(kCustomerSegment);
    // The reverse map gives the number of segments, and cs_list is read at the same positions. A
    // null map counts as 0, so cs_list is then not touched.
    const int32_t segments = in->cs_reverse_map != nullptr ? in->cs_reverse_map->max_keys : 0;
    for (int32_t c = 0; c < segments; ++c) t.ints({in->id, in->cs_list[c]->id}).add();
    t.close();
  }
}

// Writes the tables of one resource. Since the tables are opened for appending, calls for several
// resources add up in the same tables, told apart by the instance and resource ids.
void belu_resource_write_debug_tables(Belu_Resource* r) {
  Belu_Instance* in = r->belu_instance;
  {
    Debug_Table t(kResourceIndex);
    t.ints({in->id, r->id, r->index}).add();
    t.close();
  }
  {
    // The four writers are open together because a single pass over the periods gives one row to
    // each of them.
    Debug_Table capacity(kResourceCapacity);
    Debug_Table walk(kCostOfWalk);
    Debug_Table bounds(kOvbkUpgradeConfig);
    Debug_Table occupancy(kOccupancyConstraint);
    const int32_t periods = belu_instance_periods(in);
    for (int32_t p = 0; p < periods; ++p) {
      // The arrays are indexed by offset from the start of the horizon, and the tables show the
      // period itself. With opt_start_period 10 and 3 periods, offsets 0, 1 and 2 are written as
      // 10, 11 and 12.
      const int32_t period = in->opt_start_period + p;
      capacity.ints({in->id, r->id, period, r->effective_capacity[p], r->remaining_capacity[p]})
          .add();
      walk.ints({in->id, r->id, period}).doubles({r->cost_of_walk[p]}).add();
      bounds
          .ints({in->id, r->id, period, r->ovbk_upper_bound[p], r->ovbk_override[p],
                 r->upgrade_upper_bound[p]})
          .add();
      occupancy.ints({in->id, r->id, period}).doubles({r->occupancy_target[p]}).add();
    }
    // Each writer needs its own close(). One left out would lose its rows without an error,
    // because the destructor only frees.
    capacity.close();
    walk.close();
    bounds.close();
    occupancy.close();
  }
  Debug_Table t(kUpgradePath);
  // One row for each direct target of this resource. Longer chains are not followed, so they have
  // to be put together from the rows of the other resources.
  for (int32_t i = 0; i < r->upgrade_to.size; ++i) {
    t.ints({in->id, r->id, element<Belu_Resource>(r->upgrade_to, i)->id}).add();
  }
  t.close();
}

void belu_product_write_debug_tables(Belu_Product* product) {
  Belu_Instance* in = product->belu_instance;
  {
    Debug_Table t(kProductDefinition);
    Hash_Map& resources = product->resources;
    // Rows come out in bucket order, not sorted by resource id, so two outputs should be compared
    // by key and not line by line.
    for (Hash_Map_Iterator it = hash_map_iterator(resources.buckets, resources.bucket_count);
         it.has_next;) {
      Hash_Map_Entry* e = it.next(&it);
      // The map is keyed by the address of the resource, so the key itself is turned back into the
      // pointer. The value holds the quantity and revenue share of this product on that resource.
      const auto* r = reinterpret_cast<const Belu_Resource*>(e->key);
      const auto* attr = static_cast<const Prod_Res_Attr*>(e->value);
      t.ints({in->id, product->id, r->id, attr->quantity}).doubles({attr->revenue_pct}).add();
    }
    t.close();
  }
  Debug_Table t(kProductIndex);
  t.ints({in->id, product->id, product->index}).add();
  t.close();
}

// Writes everything held for one product and customer segment pair: forecasts, prices, rebooking
// and sales. The instance is passed in, as it supplies the horizon and the two maps that turn
// array positions into service lengths and window ids.
void belu_prod_cs_write_debug_tables(Belu_Prod_Cs* x, Belu_Instance* in) {
  // A missing map counts as 0 entries, so the loops over its positions do not run and the map is
  // not read.
  const int32_t keys = in->service_key_map != nullptr ? in->service_key_map->max_keys : 0;
  const int32_t windows = in->booking_window_map != nullptr ? in->booking_window_map->max_keys : 0;
  const int32_t pid = x->product->id;
  const int32_t cid = x->cs->id;
  {
    Debug_Table noshow(kCancelNoshowFcst);
    Debug_Table demand(kDemandFcst);
    Debug_Table grid(kMergedPriceGrid);
    // Turns one forecast cell into rows: one cancel and no-show row for the cell, then one demand
    // row for each price. A cell with 4 prices gives 1 and 4 rows. The writers are captured by
    // reference and must stay open until the loops below end.
    auto cell_rows = [&](const Price_Point_Demand* cell, int32_t start, int32_t length,
                         int32_t window_id, bool in_grid) {
      if (cell == nullptr) return;
      const NoShowFcst* n = cell->noshow;
      // The row stays open here: the six ids are set first, one of the two branches below adds the
      // four rates, and only then is it added.
      noshow.ints({in->id, pid, cid, start, length, window_id});
      if (n != nullptr) {
        noshow.doubles(
            {n->cancel_rate, n->noshow_rate, n->cancel_refund_pct, n->noshow_refund_pct});
      } else {
        // A cell without a no-show record still gets its row, filled with zeros. In the table it
        // looks the same as a cell whose rates are really 0.
        noshow.doubles({0, 0, 0, 0});
      }
      noshow.add();
      for (int32_t j = 0; j < cell->prices.size; ++j) {
        const Price_Demand* p = element<Price_Demand>(cell->prices, j);
        demand.ints({in->id, pid, cid, start, length, window_id, p->price_id})
            .doubles({p->demand, p->demand_std, p->revenue_adjustment})
            .add();
        // The price grid has no booking-window column, so rows from different windows could not be
        // told apart there. The caller decides through in_grid whether this cell's prices go in.
        if (in_grid)
          grid.ints({in->id, pid, cid, start, length, p->price_id}).doubles({p->price}).add();
      }
    };
    for (int32_t d = 0; d < in->service_length; ++d) {
      // The first array index is the offset of the service start: with opt_start_period 100, d = 2
      // is written as 102.
      const int32_t start = in->opt_start_period + d;
      for (int32_t k = 0; k < keys; ++k) {
        // The second array index is a position in service_key_map, and the table shows the length
        // stored at it.
        const int32_t length = reverse_map_get_key(k, in->service_key_map);
        // The flag tells which of the two arrays holds the forecast: ppd_bw with a third index for
        // the window, or ppd without one. The null tests cover a pair whose array was not made; it
        // gets no rows here.
        if (x->has_booking_windows == 1 && x->ppd_bw != nullptr) {
          for (int32_t b = 0; b < windows; ++b) {
            cell_rows(x->ppd_bw[d][k][b], start, length,
                      reverse_map_get_key(b, in->booking_window_map), b == 1);
          }
        } else if (x->has_booking_windows == 0 && x->ppd != nullptr) {
          // Without booking windows there is one cell per start and length. It is written with
          // window id -1, and its prices go into the grid.
          cell_rows(x->ppd[d][k], start, length, -1, true);
        }
      }
    }
    noshow.close();
    demand.close();
    grid.close();
  }
  {
    Debug_Table t(kCancelRebookFcst);
    for (int32_t i = 0; i < x->cancel_rebook_list.size; ++i) {
      const auto* c = element<Cancel_Rebook_Info>(x->cancel_rebook_list, i);
      // This pair fills the "from" columns, and the pair the entry points to fills the "to"
      // columns.
      t.ints({in->id, pid, cid, c->prod_cs->product->id, c->prod_cs->cs->id})
          .doubles({c->cancel_rebook_rate, c->penalty, static_cast<double>(c->penalty_type)})
          .add();
    }
    t.close();
  }
  Debug_Table t(kSoldInfo);
  // Both the array and the list of a single day may be null, and either just gives no rows. The
  // array is read at offsets 0 to service_length - 1, so when present it must have that many
  // entries.
  for (int32_t d = 0; x->sold_lists != nullptr && d < in->service_length; ++d) {
    const Sold_List* sold = x->sold_lists[d];
    for (int32_t i = 0; sold != nullptr && i < sold->size; ++i) {
      const auto* s = element<Sold_Info>(*sold, i);
      // Start and length come from the record itself and not from d, which only picks the list.
      t.ints({in->id, pid, cid, s->service_start, s->service_length})
          .doubles({static_cast<double>(s->sold), s->revenue, s->cancel_rate, s->noshow_rate,
                    s->rev_adj})
          .add();
    }
  }
  t.close();
}

// Adds a single row per call, with the customer segment before the resource as the template orders
// them. The table fills up over the calls because it is opened for appending.
void belu_res_cs_write_debug_table(Belu_Res_Cs* rc) {
  Debug_Table t(kCustomerSegmentRank);
  t.ints({rc->belu_instance->id, rc->cs->id, rc->resource->id, rc->rank}).add();
  t.close();
}

}  // extern "C"
