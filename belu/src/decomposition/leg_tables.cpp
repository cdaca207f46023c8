// Debug and validation tables of the leg optimisation, for checking the optimiser night by night.
#include "decomposition/leg_tables.h"

#include "base/format.h"
#include "base/text_case.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_resource.h"
#include "service/io/adapter_params.h"
#include "service/io/output_adapter.h"

namespace {

// The entry before the two lists is the number of columns and has to agree with both: ten names
// and ten types here. Values are set by position, so the column order must also match the order of
// the put calls in put_resource_row. The append mode given here is overridden, as
// belu_opt_leg_write_resource_out passes its own mode.
const Output_Adapter_Params kResourceOutTemplate = {
    nullptr,
    "resource_out",
    OUTPUT_MODE_APPEND,
    OUTPUT_CONNECTION_NATIVE,
    0,
    10,
    {"instance_id", "service_period", "resource_id", "upgrade_limit", "remaining_capacity",
     "overbooking_upper_bound", "capacity_shift_in", "vc_ovbk_value", "virtual_capacity",
     "capacity_shift_out"},
    {"int", "int", "int", "int", "int", "int", "int", "int", "int", "int"},
    {}};

// Holds house totals of a night, so it has no resource_id column; its writer passes -1 as the
// resource to keep the positions aligned.
const Output_Adapter_Params kInstanceOutTemplate = {
    nullptr,
    "instance_out",
    OUTPUT_MODE_REPLACE,
    OUTPUT_CONNECTION_NATIVE,
    0,
    5,
    {"instance_id", "service_period", "remaining_capacity", "onbooks", "instance_ovbk_value"},
    {"int", "int", "int", "int", "int"},
    {}};

// Here capacity is the leg's virtual capacity, floored at 0. The last two columns hold the missing
// value when bid-price deltas are off.
const Output_Adapter_Params kBidPriceTemplate = {
    nullptr,
    "bid_price",
    OUTPUT_MODE_REPLACE,
    OUTPUT_CONNECTION_NATIVE,
    0,
    11,
    {"instance_id", "service_period", "resource_id", "delta", "physical_capacity", "lowest_fare",
     "capacity", "overbooking", "bid_price_est", "bid_price_delta", "ceiling"},
    {"int", "int", "int", "int", "int", "double", "int", "int", "double", "double", "double"},
    {}};

// Has the same first nine columns as bid_price, but capacity is the unit index k of the bid-price
// vector, so a leg can give many rows.
const Output_Adapter_Params kBidPriceTableTemplate = {
    nullptr,
    "bid_price_table",
    OUTPUT_MODE_REPLACE,
    OUTPUT_CONNECTION_NATIVE,
    0,
    9,
    {"instance_id", "service_period", "resource_id", "delta", "physical_capacity", "lowest_fare",
     "capacity", "overbooking", "bid_price_est"},
    {"int", "int", "int", "int", "int", "double", "int", "int", "double"},
    {}};

const Output_Adapter_Params kPlTemplate = {
    nullptr,
    "pl",
    OUTPUT_MODE_REPLACE,
    OUTPUT_CONNECTION_NATIVE,
    0,
    8,
    {"instance_id", "service_period", "resource_id", "rate", "demand", "demand_var", "bucket_id",
     "protection"},
    {"int", "int", "int", "double", "double", "double", "int", "double"},
    {}};

// The columns of resource_out without vc_ovbk_value; put_resource_row fills both layouts, and its
// with_ovbk_value flag must agree with the template in use.
const Output_Adapter_Params kResourceOutFinalTemplate = {
    nullptr,
    "resource_out_final",
    OUTPUT_MODE_REPLACE,
    OUTPUT_CONNECTION_NATIVE,
    0,
    9,
    {"instance_id", "service_period", "resource_id", "upgrade_limit", "remaining_capacity",
     "overbooking_upper_bound", "capacity_shift_in", "virtual_capacity", "capacity_shift_out"},
    {"int", "int", "int", "int", "int", "int", "int", "int", "int"},
    {}};

const Output_Adapter_Params kDemandPlTemplate = {
    nullptr,
    "demand_pl",
    OUTPUT_MODE_REPLACE,
    OUTPUT_CONNECTION_NATIVE,
    0,
    9,
    {"instance_id", "service_period", "resource_id", "customer_segment_id", "rate", "demand",
     "demand_var", "bucket_id", "protection"},
    {"int", "int", "int", "int", "double", "double", "double", "int", "double"},
    {}};

// One open table of a writer: the copy of its template, named for the instance and
// iteration, in the manager's data path; closed and released when the writer ends.
class Leg_Table {
 public:
  // Copies the template so that the name and mode can be changed for one table while the shared
  // constant stays as it is.
  Leg_Table(const Belu_Opt_Manager* m, const Output_Adapter_Params& templ, int32_t mode)
      : params_(templ) {
    // The name is read from the template, not from params_, because formatting a buffer into
    // itself is undefined. Instance 7 at iteration 2 turns "pl" into "pl_7_2".
    base_snprintf(params_.table_name, static_cast<int32_t>(sizeof params_.table_name), "%s_%d_%d",
                  templ.table_name, m->instance->id, m->iteration);
    params_.write_mode = mode;
    // The data path is not part of params_; it is handed over separately, before the adapter is
    // created.
    if (m->table_data_path != nullptr) adapter_set_data_path(m->table_data_path);
    out_ = output_adapter_create(&params_, m->table_subdirectory);
  }
  Leg_Table(const Belu_Opt_Manager* m, const Output_Adapter_Params& templ)
      : Leg_Table(m, templ, templ.write_mode) {}
  ~Leg_Table() { output_adapter_destroy(out_); }
  // A copy would hold the same adapter pointer, and both destructors would then destroy it.
  Leg_Table(const Leg_Table&) = delete;
  Leg_Table& operator=(const Leg_Table&) = delete;

  // Starts a row with the keys every table begins with; resource < 0 leaves it out.
  Leg_Table& keys(const Belu_Opt_Manager* m, int32_t night, int32_t resource) {
    // Restarts the column count, so a row has to begin with keys; the put calls that follow fill
    // the columns from left to right.
    column_ = 0;
    put(m->instance->id);
    // The night is an offset from the first optimised period: start period 100 and night 3 give
    // service_period 103.
    put(m->opt_start_period + night);
    if (resource >= 0) put(m->instance->resource_list[resource]->id);
    return *this;
  }
  // The argument's static type picks the overload and with it the setter, so an int32_t belongs in
  // an "int" column and a double in a "double" column.
  Leg_Table& put(int32_t value) {
    io_set_int(out_, column_++, value);
    return *this;
  }
  Leg_Table& put(double value) {
    io_set_double(out_, column_++, value);
    return *this;
  }
  void add_row() { output_adapter_add_row(out_); }
  void close() { output_adapter_close(out_); }

 private:
  Output_Adapter_Params params_;
  Output_Adapter* out_ = nullptr;
  int32_t column_ = 0;
};

// The values the "bid_price" and "bid_price_table" rows of a leg share.
struct Leg_Summary {
  int32_t delta;
  int32_t physical_capacity;
  double lowest_fare;
  int32_t capacity;
  int32_t overbooking;
};

// Derives the shared columns from the leg's state at the time of the call, so the result depends
// on whether the demand and bucket lists have already been cut at the virtual capacity.
Leg_Summary summarise(const Belu_Opt_Manager* m, int32_t d, int32_t r) {
  const Belu_Opt_RC_Data& rc = m->rc_data[d][r];
  const OD_RC_Leg_Demand& demands = m->leg_demand[d][r];
  const OD_RC_Bucket& buckets = m->buckets[d][r];
  Leg_Summary s;
  s.delta = rc.shift_in - rc.shift_out;
  s.physical_capacity = rc.remaining_capacity;
  // Stays in place when the leg has no demands or buckets, or when the last demand's bucket index
  // is outside the list.
  s.lowest_fare = base_missing_value();
  if (demands.size > 0 && buckets.size > 0) {
    if (rc.vc < 1) {
      // With no capacity to sell, the lowest fare is put just above the first bucket, which has
      // the highest fare: a top fare of 200 gives 200.01, which no bucket reaches.
      s.lowest_fare = opt_ref_list_at<Belu_Opt_Bucket>(buckets, 0)->fare + 0.01;
    } else {
      // The demands are sorted from best to worst, so the last one left in the list points to the
      // lowest bucket still open.
      const int32_t j =
          opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(demands, demands.size - 1)->bucket_index;
      if (j >= 0 && j < buckets.size)
        s.lowest_fare = opt_ref_list_at<Belu_Opt_Bucket>(buckets, j)->fare;
    }
  }
  s.capacity = rc.vc > 0 ? rc.vc : 0;
  // What remains of the capacity after the physical units and the net shift. With virtual capacity
  // 105, physical capacity 100, 5 shifted in and 2 out, delta is 3 and overbooking is 2.
  s.overbooking = s.capacity - s.delta - s.physical_capacity;
  return s;
}

// The exact comparison works because -1 is a marker that is assigned, not computed. A delta of 0
// is a real result and passes through.
double missing_if_off(double value) {
  return value == -1.0 ? base_missing_value() : value;
}

// The rows of the resource data, with or without the virtual capacity's overbooking part.
void put_resource_row(Leg_Table& t, const Belu_Opt_Manager* m, int32_t d, int32_t r,
                      bool with_ovbk_value) {
  // Uses the virtual capacity as stored, without the floor at 0 that summarise applies, so a
  // negative value appears as such in the table.
  const Belu_Opt_RC_Data& rc = m->rc_data[d][r];
  t.keys(m, d, r).put(rc.upgrade_limit).put(rc.remaining_capacity).put(rc.overbooking_limit);
  t.put(rc.shift_in);
  if (with_ovbk_value) t.put((rc.vc - rc.remaining_capacity) - (rc.shift_in - rc.shift_out));
  t.put(rc.vc).put(rc.shift_out);
  t.add_row();
}

}  // namespace

extern "C" {

void belu_opt_leg_write_resource_out(Belu_Opt_Manager* m, int32_t night) {
  // Night 0 starts the table afresh and later nights add to it, so night 0 must be written first;
  // a later call for it would replace the rows already there.
  Leg_Table t(m, kResourceOutTemplate, night == 0 ? OUTPUT_MODE_REPLACE : OUTPUT_MODE_APPEND);
  for (int32_t r = 0; r < m->num_rc; ++r) put_resource_row(t, m, night, r, true);
  t.close();
}

void belu_opt_leg_write_instance_out(Belu_Opt_Manager* m) {
  Leg_Table t(m, kInstanceOutTemplate);
  for (int32_t d = 0; d < m->num_od; ++d) {
    int32_t remaining = 0;
    int32_t onbooks = 0;
    for (int32_t r = 0; r < m->num_rc; ++r) {
      remaining += m->rc_data[d][r].remaining_capacity;
      onbooks += m->rc_data[d][r].onbooks;
    }
    // The limit comes from the house value of the night and is not summed over the resources,
    // unlike the two columns before it.
    t.keys(m, d, -1).put(remaining).put(onbooks).put(m->house_overbooking_limit[d]);
    t.add_row();
  }
  t.close();
}

void belu_opt_leg_write_bid_price(Belu_Opt_Manager* m) {
  Leg_Table t(m, kBidPriceTemplate);
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      const Leg_Summary s = summarise(m, d, r);
      const Belu_Opt_Bid_Price_Matrix& matrix = m->bid_price_matrix[d][r];
      const OD_RC_Leg_Demand& demands = m->leg_demand[d][r];
      // Kept when the leg has capacity, and also for a leg without demands even if its capacity is
      // 0.
      double estimate = m->bid_price[d][r];
      if (demands.size > 0 && s.capacity == 0) {
        // A leg without capacity is worth at least walking its best guest.
        const double walk = m->rc_data[d][r].avg_cow +
                            opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(demands, 0)->leg_rate;
        // Takes the larger value: a bid_prices[0] of 250 against a walk cost of 80 plus a best
        // rate of 190 gives 270. The leg must still hold its solved vector here.
        estimate = matrix.bid_prices[0] > walk ? matrix.bid_prices[0] : walk;
      }
      t.keys(m, d, r).put(s.delta).put(s.physical_capacity).put(s.lowest_fare).put(s.capacity);
      t.put(s.overbooking).put(estimate).put(missing_if_off(matrix.bid_price_delta));
      t.put(missing_if_off(static_cast<double>(matrix.ceiling)));
      t.add_row();
    }
  }
  t.close();
}

void belu_opt_leg_write_bid_price_table(Belu_Opt_Manager* m) {
  Leg_Table t(m, kBidPriceTableTemplate);
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      const Leg_Summary s = summarise(m, d, r);
      const Belu_Opt_Bid_Price_Matrix& matrix = m->bid_price_matrix[d][r];
      // Starts at 1 because entry 0 holds the walk value, not the value of a unit. A leg without a
      // vector gives no rows.
      for (int32_t k = 1; k <= matrix.max_vc && matrix.bid_prices != nullptr; ++k) {
        t.keys(m, d, r).put(s.delta).put(s.physical_capacity).put(s.lowest_fare).put(k);
        t.put(s.overbooking).put(matrix.bid_prices[k]);
        t.add_row();
        // Tested after the row is added, so the first price at or below the floor is still written
        // and ends the leg's rows.
        if (matrix.bid_prices[k] <= OPT_LOWEST_BID_PRICE) break;
      }
    }
  }
  t.close();
}

void belu_opt_leg_write_pl(Belu_Opt_Manager* m) {
  Leg_Table t(m, kPlTemplate);
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      const OD_RC_Bucket& buckets = m->buckets[d][r];
      const int32_t vc = m->rc_data[d][r].vc;
      for (int32_t j = 0; j < buckets.size; ++j) {
        const Belu_Opt_Bucket* b = opt_ref_list_at<Belu_Opt_Bucket>(buckets, j);
        t.keys(m, d, r).put(b->fare).put(b->demand).put(b->variance).put(j + 1);
        t.put(b->protection);
        t.add_row();
        // The bucket that reaches the virtual capacity is written before the loop ends. With
        // capacity 50 and protections 20, 50 and 80, two rows come out.
        if (b->protection >= vc) break;
      }
    }
  }
  t.close();
}

void belu_opt_leg_write_resource_out_final(Belu_Opt_Manager* m) {
  Leg_Table t(m, kResourceOutFinalTemplate);
  for (int32_t d = 0; d < m->num_od; ++d) {
    // Leaves out the overbooking part, which this table has no column for.
    for (int32_t r = 0; r < m->num_rc; ++r) put_resource_row(t, m, d, r, false);
  }
  t.close();
}

void belu_opt_leg_write_demand_pl(Belu_Opt_Manager* m) {
  Leg_Table t(m, kDemandPlTemplate);
  for (int32_t d = 0; d < m->num_od; ++d) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      const OD_RC_Leg_Demand& demands = m->leg_demand[d][r];
      for (int32_t i = 0; i < demands.size; ++i) {
        const auto* leg = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(demands, i);
        const Belu_Prod_Cs* pair = leg->los_demand != nullptr ? leg->los_demand->prod_cs : nullptr;
        // A demand without a product and segment pair, or whose pair has no segment, is still
        // written, with -1 as its segment id.
        const int32_t cs_id = pair != nullptr && pair->cs != nullptr ? pair->cs->id : -1;
        t.keys(m, d, r).put(cs_id).put(leg->leg_rate).put(leg->demand).put(leg->variance);
        // The stored index counts from 0; adding 1 gives the same numbering as bucket_id in the pl
        // table, where the first bucket is 1.
        t.put(leg->bucket_index + 1).put(leg->pl);
        t.add_row();
      }
    }
  }
  t.close();
}

}  // extern "C"
