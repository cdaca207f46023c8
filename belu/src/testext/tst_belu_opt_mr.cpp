// Registered test tst_belu_opt_mr: the marginal-revenue step on small stored instances (folders
// under "unit_tests/belu/" of the working directory), each loaded by the engine's own set-up
// and loading. Seven scenarios print the all-LOS list or the marginal-revenue list line by line
// and compare the text with the expected one, which tests/fixtures/tstbelu/unit_tests/belu/
// mr_fixtures.py worked out from the same instances.
#include <cstring>

#include "base/command.h"
#include "base/exception.h"
#include "base/format.h"
#include "base/hash_map.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "base/string_buffer.h"
#include "base/thread_context.h"
#include "decomposition/decomp_driver.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_records.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "service/io/adapter_params.h"
#include "service/opt_service.h"
#include "service/runtime/main_instance.h"
#include "testext/tst.h"
#include "testext/tst_runner.h"
#include "testext/tst_tests.h"

namespace {

#include "testext/tst_belu_opt_mr_expected.inc"

constexpr int32_t kFirstNight = 17796;
constexpr int32_t kLastNight = 18807;
constexpr int32_t kCurrentPeriod = 13000;
constexpr int32_t kLineSize = 350;

constexpr const char kInstance12[] = "unit_tests/belu/instance1_2";
constexpr const char kInstance12Dcmp[] = "unit_tests/belu/instance1_2_dcmp";
constexpr const char kInstance11[] = "unit_tests/belu/instance1_1";

enum class Line_Form { kShort, kLong };

void append_line(String_Buffer* out, const Belu_Opt_Los_Prod_Demand* d, Line_Form form) {
  const Belu_Prod_Cs* pair = d->prod_cs;
  const int32_t product = pair != nullptr && pair->product != nullptr ? pair->product->id : 0;
  const int32_t segment = pair != nullptr && pair->cs != nullptr ? pair->cs->id : 0;
  const char* type = pair != nullptr && pair->control_type != nullptr ? pair->control_type : "";
  char line[kLineSize];
  if (form == Line_Form::kShort) {
    base_snprintf(line, kLineSize,
                  "P_ID: %d, AD: %d, Los %d, CS_ID: %d, Type: %s, BW: %d, Rate_ID: %d, Rate: %f, "
                  "CR:%f NS: %f, CRR:%f NSR: %f, d: %f, d_var: %f, opt_f: %d\n",
                  product, d->arrival_dt, d->los, segment, type, d->hb_id, d->price_point_id,
                  d->price, d->cancel_rate, d->noshow_rate, d->cancel_refund_pct,
                  d->noshow_refund_pct, d->demand, d->demand_var, d->opt_flag);
  } else {
    base_snprintf(line, kLineSize,
                  "P_ID: %d, AD: %d, Los %d, CS_ID: %d, Type: %s, BW: %d, Rate_ID: %d, Rate: %f, "
                  "CR:%f NS: %f, CRR:%f NSR: %f, d: %f, d_var: %f, opt_f: %d, radj: %f, "
                  "radj_o: %f\n",
                  product, d->arrival_dt, d->los, segment, type, d->hb_id, d->price_point_id,
                  d->price, d->cancel_rate, d->noshow_rate, d->cancel_refund_pct,
                  d->noshow_refund_pct, d->demand, d->demand_var, d->opt_flag, d->rev_adj,
                  d->rev_adj_rate);
  }
  string_buffer_append(out, line);
}

char* take_text(String_Buffer* out) {
  char* text = string_buffer_to_string(out);
  string_buffer_free(out);
  return text;
}

// The all-LOS list, short form.
char* print_los_list(const Belu_Opt_Manager* m) {
  String_Buffer* out = string_buffer_create();
  for (int32_t i = 0; i < m->all_los_demand_list.size; ++i) {
    append_line(out, opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(m->all_los_demand_list, i),
                Line_Form::kShort);
  }
  return take_text(out);
}

// The marginal-revenue list of the last transformation, long form.
char* print_mr_list(const Belu_Opt_Manager* m) {
  String_Buffer* out = string_buffer_create();
  for (int32_t i = 0; i < m->mr_los_demand_list_size; ++i) {
    append_line(out, m->mr_los_demand_list[i], Line_Form::kLong);
  }
  return take_text(out);
}

// The test as its folders' lines name it: a folder that did not load fails its scenario, and
// the next scenario still runs.
constexpr char kTestName[] = "Marginal-revenue test";

bool report(bool passed) {
  base_print(passed ? "  Succeeded\n" : "  Failed\n");
  return passed;
}

// A step that does not return 0 fails its scenario.
bool step_ok(int32_t rc) {
  return rc == 0;
}

// ---- Values that scenarios 5 to 7 change in the loaded data of instance1_1 ------------------
// (the same changes as SCENARIO_CHANGES of mr_fixtures.py, which keeps the expected texts)

enum class Field {
  kPrice,
  kRevenueAdjustment,
  kDemand,
  kDemandStd,
  kPriceId,
  kPointCount,
  kCancelRate,
  kNoshowRate
};

struct Change {
  int32_t product;
  int32_t segment;
  int32_t night;
  int32_t los;
  int32_t point;  // -1 for a value of the cell
  Field field;
  double value;
};

constexpr int32_t kN0 = 18000;

// Scenario 5: a price below the next point's, equal demand at two points of the group that is
// not consistent, and a few means, deviations and adjustments of 10.0.
// Scenario 6: the member (6,1) and the "LS" member (8,2) without price points (left out of
// their cells), the anchor's two-night cell without any (the stay gets no records), a price id
// (ids never reach the lists); no demand at the anchor's lowest price, a price and adjustment
// of 0 (sold at 0.001), rates of 0.
// Scenario 7: demands 10, 20, 30 at the anchor's points, a demand below 0 (counted as none),
// an adjustment of -20 and a price of -30 (sold at 0.001).
const Change kScenario5[] = {
    {5, 1, kN0, 1, 1, Field::kPrice, 10.0},
    {5, 1, kN0, 1, 0, Field::kDemand, 10.0},
    {5, 1, kN0, 1, 2, Field::kRevenueAdjustment, 10.0},
    {6, 1, kN0, 1, 2, Field::kDemand, 10.0},
    {6, 1, kN0, 1, 0, Field::kDemandStd, 10.0},
    {6, 2, kN0, 1, 0, Field::kDemand, 10.0},
    {6, 2, kN0, 1, 1, Field::kDemand, 10.0},
    {8, 2, kN0, 1, 2, Field::kPrice, 10.0},
};

const Change kScenario6[] = {
    {6, 1, kN0, 1, -1, Field::kPointCount, 0},   {8, 2, kN0, 1, -1, Field::kPointCount, 0},
    {5, 1, kN0, 2, -1, Field::kPointCount, 0},   {5, 1, kN0, 1, 0, Field::kPriceId, 0},
    {5, 1, kN0, 1, 2, Field::kDemand, 0.0},      {5, 1, kN0, 1, 1, Field::kDemandStd, 0.0},
    {6, 2, kN0, 1, 0, Field::kPrice, 0.0},       {6, 2, kN0, 1, 0, Field::kRevenueAdjustment, 0.0},
    {5, 1, kN0, 1, -1, Field::kCancelRate, 0.0}, {6, 2, kN0, 1, -1, Field::kNoshowRate, 0.0},
};

const Change kScenario7[] = {
    {5, 1, kN0, 1, 0, Field::kDemand, 10.0},
    {5, 1, kN0, 1, 1, Field::kDemand, 20.0},
    {5, 1, kN0, 1, 2, Field::kDemand, 30.0},
    {6, 1, kN0, 1, 0, Field::kDemand, -10.0},
    {6, 2, kN0, 1, 1, Field::kRevenueAdjustment, -20.0},
    {8, 2, kN0, 1, 2, Field::kPrice, -30.0},
};

// The pair's cell (instance1_1's pairs have no booking windows); a change the data does not
// have stops the test, since its expected texts would not hold.
Price_Point_Demand* changed_cell(Belu_Instance* instance, const Change& c) {
  Belu_Prod_Cs* pair = belu_instance_get_prod_cs(c.product, c.segment, instance);
  const int32_t night = c.night - instance->opt_start_period;
  const int32_t los = reverse_map_get_index(c.los, instance->service_key_map);
  const bool found = pair != nullptr && pair->ppd != nullptr && night >= 0 &&
                     night <= instance->opt_end_period - instance->opt_start_period && los >= 0 &&
                     pair->ppd[night] != nullptr && pair->ppd[night][los] != nullptr;
  base_assert(found ? 1 : 0, "cell != NULL", __FILE__, __LINE__,
              "Marginal-revenue test: a changed value is not in the loaded data");
  return pair->ppd[night][los];
}

void apply_changes(Belu_Instance* instance, const Change* changes, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const Change& c = changes[i];
    Price_Point_Demand* cell = changed_cell(instance, c);
    if (c.point < 0) {
      switch (c.field) {
        case Field::kPointCount:
          cell->prices.size = static_cast<int32_t>(c.value);
          break;
        case Field::kCancelRate:
          cell->noshow->cancel_rate = c.value;
          break;
        default:
          cell->noshow->noshow_rate = c.value;
          break;
      }
      continue;
    }
    base_assert(c.point < cell->prices.size ? 1 : 0, "point < cell->prices.size", __FILE__,
                __LINE__, "Marginal-revenue test: a changed price point is not in the data");
    auto* p = opt_ref_list_at<Price_Demand>(cell->prices, c.point);
    switch (c.field) {
      case Field::kPrice:
        p->price = c.value;
        break;
      case Field::kRevenueAdjustment:
        p->revenue_adjustment = c.value;
        break;
      case Field::kDemand:
        p->demand = c.value;
        break;
      case Field::kDemandStd:
        p->demand_std = c.value;
        break;
      default:
        p->price_id = static_cast<int32_t>(c.value);
        break;
    }
  }
}

template <size_t N>
int32_t count_of(const Change (&)[N]) {
  return static_cast<int32_t>(N);
}

// ---- The scenarios --------------------------------------------------------------------------

// 1 and 2: instance1_2 in workflow 2, the all-LOS list; with dynamic prices each booking
// window of a pair priced by window is a demand slice of its own.
bool los_list_scenario(Command* cmd, const char* label, int32_t dynamic_price,
                       const char* expected) {
  base_print("%s\n", label);
  Tst_Folder_Instance folder(cmd, 2, kCurrentPeriod, kInstance12, kTestName);
  Belu_Opt_Manager* m = folder.manager();
  if (m == nullptr) return report(false);
  m->instance->dynamic_price = dynamic_price;
  bool ok = step_ok(belu_opt_mr(m));
  ok = tst_compare_printed(label, print_los_list(m), expected) == 1 && ok;
  return report(ok);
}

// 3: instance1_2_dcmp in workflow 1, the two marginal-revenue steps.
bool transformed_list_scenario(Command* cmd) {
  const char* label = "mr: instance1_2_dcmp, marginal-revenue steps";
  base_print("%s\n", label);
  Tst_Folder_Instance folder(cmd, 1, kCurrentPeriod, kInstance12Dcmp, kTestName);
  Belu_Opt_Manager* m = folder.manager();
  if (m == nullptr) return report(false);
  bool ok = step_ok(belu_opt_mr(m));
  ok = ok && step_ok(belu_opt_mr_process_linked(m));
  ok = tst_compare_printed(label, print_mr_list(m), kMrInstance12Dcmp) == 1 && ok;
  return report(ok);
}

// 4: the same instance through the whole decomposition workflow. Its rooms are never scarce,
// so the bid prices of every iteration stay below a cent and the last list is that of 3.
bool workflow_scenario(Command* cmd) {
  const char* label = "mr: instance1_2_dcmp, decomposition workflow";
  base_print("%s\n", label);
  Tst_Folder_Instance folder(cmd, 1, kCurrentPeriod, kInstance12Dcmp, kTestName);
  Belu_Opt_Manager* m = folder.manager();
  if (m == nullptr) return report(false);
  belu_opt_run(m);
  bool ok = belu_instance_is_failed(m->instance) == 0;
  ok = tst_compare_printed(label, print_mr_list(m), kMrInstance12Dcmp) == 1 && ok;
  return report(ok);
}

// 5 to 7: instance1_1 with changed values, both steps; the all-LOS list is compared when
// expected_los is given.
bool changed_values_scenario(Command* cmd, const char* label, const Change* changes, int32_t count,
                             const char* expected_los, const char* expected_mr) {
  base_print("%s\n", label);
  Tst_Folder_Instance folder(cmd, 1, kCurrentPeriod, kInstance11, kTestName);
  Belu_Opt_Manager* m = folder.manager();
  if (m == nullptr) return report(false);
  apply_changes(m->instance, changes, count);
  bool ok = step_ok(belu_opt_mr(m));
  ok = ok && step_ok(belu_opt_mr_process_linked(m));
  if (expected_los != nullptr) {
    ok = tst_compare_printed(label, print_los_list(m), expected_los) == 1 && ok;
  }
  ok = tst_compare_printed(label, print_mr_list(m), expected_mr) == 1 && ok;
  return report(ok);
}

bool scenario_1(Command* cmd) {
  return los_list_scenario(cmd, "mr: instance1_2, all-LOS list", 0, kMrInstance12);
}

bool scenario_2(Command* cmd) {
  return los_list_scenario(cmd, "mr: instance1_2, all-LOS list with dynamic prices", 1,
                           kMrInstance12Dynamic);
}

}  // namespace

extern "C" int32_t tst_belu_opt_mr(void) {
  base_print("tst_belu_opt_mr:\n");
  // Its instances' tables (debug tables under TRACE=) go to OUTPUT=.
  if (tst_folder_usable("tst_belu_opt_mr", "OUTPUT=", tst_output_path) == 0) return 0;
  // The loading prepares the data access of each folder itself; the runner's is given back
  // (without a data path) at the end, for its clean-up to release.
  adapter_term();
  Command* cmd = tst_create_command(kFirstNight, kLastNight);
  int32_t passed = 0;
  passed += scenario_1(cmd) ? 1 : 0;
  passed += scenario_2(cmd) ? 1 : 0;
  passed += transformed_list_scenario(cmd) ? 1 : 0;
  passed += workflow_scenario(cmd) ? 1 : 0;
  passed += changed_values_scenario(cmd, "mr: instance1_1, values of 10.0", kScenario5,
                                    count_of(kScenario5), kMrScenario5Los, kMrScenario5Mr)
                ? 1
                : 0;
  passed += changed_values_scenario(cmd, "mr: instance1_1, values of 0", kScenario6,
                                    count_of(kScenario6), kMrScenario6Los, kMrScenario6Mr)
                ? 1
                : 0;
  passed += changed_values_scenario(cmd, "mr: instance1_1, values of +-10, 20, 30", kScenario7,
                                    count_of(kScenario7), nullptr, kMrScenario7Mr)
                ? 1
                : 0;
  adapter_init(nullptr, 0);
  return passed == 7 ? 1 : 0;
}
