// Instance parameters: names in any case, value conversions, the parameter groups of the
// workflows, defaults before each instance's own rows (only for the data path being read),
// and the forecast-instance parameters.
#include "model/instance_parameters.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "model/belu_instance.h"
#include "model/forecast_instance.h"
#include "model/input_rows_fixture.h"
#include "model/input_tables.h"
#include "service/runtime/chunk.h"

namespace {

using belu_test::Finding;
using belu_test::take_findings;

// The id column is a double, so a test can write an id such as 1.5 or leave it empty and see how
// the reader treats it. Values are text, as in the real conversion: "2.5e1" or "x" reach the
// parameter code unconverted.
const char kParameterHeader[] =
    "instance_id:double,instance_type:double,parameter_name:char(40),parameter_value:char(24)\n";

// Two kinds of test share this fixture. Single name/value pairs go straight to
// apply_instance_parameter through apply_to_new, with no table involved; the others write an
// instance_parameter table, start a run and read it through the input adapters, which adds row
// order, defaults and data paths to what is tested.
class InstanceParameters : public belu_test::Input_Rows_Test {
 protected:
  // A new instance of the workflow with the pair applied and, given fresh, an untouched twin to
  // compare it with; false when that did not end normally.
  bool apply_to_new(int32_t workflow, const char* name, const char* value, Belu_Instance** inst,
                    Belu_Instance** fresh = nullptr) {
    // When guarded returns false the out pointers may not have been set, so callers assert on the
    // result before they dereference an instance.
    return guarded([&] {
      *inst = belu_instance_create(1, 1, 7, 1, workflow);
      // The twin is created with the same arguments, because callers compare the two structures
      // byte for byte and a different id or period would already show as a difference.
      if (fresh != nullptr) *fresh = belu_instance_create(1, 1, 7, 1, workflow);
      // The name goes in as a writable copy, since the case tables hold string literals, which
      // must not be modified.
      std::string text = name;
      apply_instance_parameter(*inst, workflow, text.data(), value);
    });
  }
};

// Each case gets its own new instance, so a field set by an earlier pair cannot make a later check
// pass.
TEST_F(InstanceParameters, PairsSetTheFieldOfTheirName) {
  // The check is a predicate rather than an expected number, because the target fields differ in
  // name and in type (integers and doubles).
  struct Case {
    int32_t workflow;
    const char* name;
    const char* value;
    std::function<bool(const Belu_Instance&)> holds;
  };
  // The conversion depends on the parameter. decision_by_iteration is a switch, so "5" is stored
  // as 1, while dynamic_price keeps its number and "-1" stays -1. Word values become codes
  // whatever their case: normal is 1 and gamma is 2. For a whole-number parameter "2.0" and "1e3"
  // are accepted, because their value is integral.
  const Case cases[] = {
      {1, "MAX_ITER", "12", [](auto& i) { return i.max_iter == 12; }},
      {1, "Demand_Distribution", "GAMMA", [](auto& i) { return i.demand_distribution == 2; }},
      {1, "demand_distribution", "normal", [](auto& i) { return i.demand_distribution == 1; }},
      {1, "resource_opt_method", "Dp", [](auto& i) { return i.resource_opt_method == 2; }},
      {1, "decision_by_iteration", "5", [](auto& i) { return i.decision_by_iteration == 1; }},
      {1, "bid_price_delta_on", "0.25", [](auto& i) { return i.bid_price_delta_on == 0.25; }},
      {1, "bid_price_threshold", "2.5e1", [](auto& i) { return i.bid_price_threshold == 25.0; }},
      {1, "dynamic_price", "1", [](auto& i) { return i.dynamic_price == 1; }},
      {1, "linked_dmd_open_with_anchor", "1",
       [](auto& i) { return i.linked_dmd_open_with_anchor == 1; }},
      {1, "max_overbooking_limit", "40", [](auto& i) { return i.max_overbooking_limit == 40; }},
      {2, "num_overbooking_scenarios", "3",
       [](auto& i) { return i.num_overbooking_scenarios == 3; }},
      {2, "num_rlp_scenarios", "25", [](auto& i) { return i.num_rlp_scenarios == 25; }},
      {1, "opt_start_period", "3", [](auto& i) { return i.opt_start_period == 3; }},
      {1, "opt_end_period", "9", [](auto& i) { return i.opt_end_period == 9; }},
      {2, "upgrade_by_service_length", "0",
       [](auto& i) { return i.upgrade_by_service_length == 0; }},
      // Whole numbers in any decimal notation, blanks around them.
      {1, "max_iter", " 7 ", [](auto& i) { return i.max_iter == 7; }},
      {1, "max_iter", "+3", [](auto& i) { return i.max_iter == 3; }},
      {2, "num_rlp_scenarios", "2.0", [](auto& i) { return i.num_rlp_scenarios == 2; }},
      {2, "num_rlp_scenarios", "1e3", [](auto& i) { return i.num_rlp_scenarios == 1000; }},
      {1, "max_overbooking_limit", "2147483647",
       [](auto& i) { return i.max_overbooking_limit == INT_MAX; }},
      {1, "dynamic_price", "-1", [](auto& i) { return i.dynamic_price == -1; }},
      // The time-based DP's own group.
      {3, "DISCRETIZE_METHOD", "2", [](auto& i) { return i.discretize_method == 2; }},
      {3, "overbooking_multiplier", "2.5", [](auto& i) { return i.overbooking_multiplier == 2.5; }},
      {3, "discretize_threshold", "0.01", [](auto& i) { return i.discretize_threshold == 0.01; }},
      {3, "max_partitions", "50", [](auto& i) { return i.max_partitions == 50; }},
      {3, "write_time_dp_revenue", "1", [](auto& i) { return i.write_time_dp_revenue == 1; }},
      {3, "decision_by_period", "1", [](auto& i) { return i.decision_by_period == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    Belu_Instance* inst = nullptr;
    ASSERT_TRUE(apply_to_new(c.workflow, c.name, c.value, &inst));
    EXPECT_TRUE(c.holds(*inst));
    // Counts the parameters marked as given. One pair must mark one slot, so a name that also
    // matched a second parameter would make the sum 2 and fail.
    int given = 0;
    for (const Belu_Parameter_Text& t : inst->parameter_texts) {
      EXPECT_EQ(t.refused, 0);
      given += t.given;
    }
    EXPECT_EQ(given, 1);
  }
}

// A text that is no value of its parameter's kind leaves the field as it was and is kept,
// cut to 40 characters, for the parameter check to quote.
TEST_F(InstanceParameters, TextsThatAreNoValueOfTheirKindAreRefused) {
  using P = Belu_Parameter;
  // Refusal goes by value as well as by spelling: "99999999999" is a clean integer but lies above
  // 2147483647, and "1e999" is beyond the range of a double. An empty text is refused too, not
  // treated as absent. The last value has 44 digits, so 37 of them and three dots are kept.
  const struct {
    int32_t workflow;
    const char* name;
    const char* value;
    P parameter;
    const char* kept;
  } cases[] = {
      {2, "num_rlp_scenarios", "2.5", P::num_rlp_scenarios, "2.5"},
      {2, "num_rlp_scenarios", "-0.5", P::num_rlp_scenarios, "-0.5"},
      {1, "max_iter", "7 nights", P::max_iter, "7 nights"},
      {1, "max_iter", "abc", P::max_iter, "abc"},
      {1, "max_iter", "", P::max_iter, ""},
      {1, "max_iter", "0x10", P::max_iter, "0x10"},
      {1, "max_iter", "+-3", P::max_iter, "+-3"},
      {1, "max_overbooking_limit", "99999999999", P::max_overbooking_limit, "99999999999"},
      {1, "decision_by_iteration", "yes", P::decision_by_iteration, "yes"},
      {1, "linked_dmd_open_with_anchor", "0.5", P::linked_dmd_open_with_anchor, "0.5"},
      {1, "bid_price_threshold", "2.5e1x", P::bid_price_threshold, "2.5e1x"},
      {1, "bid_price_threshold", "nan", P::bid_price_threshold, "nan"},
      {1, "bid_price_threshold", "1e999", P::bid_price_threshold, "1e999"},
      {1, "demand_distribution", "poisson", P::demand_distribution, "poisson"},
      {1, "resource_opt_method", "lp", P::resource_opt_method, "lp"},
      {3, "max_partitions", "50.5", P::max_partitions, "50.5"},
      {3, "overbooking_multiplier", "inf", P::overbooking_multiplier, "inf"},
      {2, "num_rlp_scenarios", "12345678901234567890123456789012345678901234", P::num_rlp_scenarios,
       "1234567890123456789012345678901234567..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    Belu_Instance* inst = nullptr;
    Belu_Instance* fresh = nullptr;
    ASSERT_TRUE(apply_to_new(c.workflow, c.name, c.value, &inst, &fresh));
    // The enumerator's value is the index of the parameter's slot in parameter_texts.
    const Belu_Parameter_Text& t = inst->parameter_texts[static_cast<int32_t>(c.parameter)];
    // A refused text still counts as given; that is what tells a bad value from a parameter that
    // no row mentions.
    EXPECT_EQ(t.given, 1);
    EXPECT_EQ(t.refused, 1);
    EXPECT_STREQ(t.text, c.kept);
    // Every field as created.
    std::memcpy(fresh->parameter_texts, inst->parameter_texts, sizeof inst->parameter_texts);
    // The twin has just taken over the parameter texts, the one part that may differ, so a
    // remaining difference means that the refused text changed a field.
    EXPECT_EQ(std::memcmp(inst, fresh, sizeof(Belu_Instance)), 0);
  }
}

// The kept text is cut to 37 bytes and "...": in UTF-8 on a character boundary, so that a
// finding quoting it holds no part of a character; in Latin-1 every byte is a character.
TEST_F(InstanceParameters, AKeptTextIsCutOnACharacterBoundary) {
  std::string e_acute;  // 21 x "é" (C3 A9): byte 37 is the first of the 19th
  std::string euro;     // "ab" and 14 x "€" (E2 82 AC): byte 37 is the second of the 12th
  // This makes 42 bytes, over the limit of 40, so the text has to be cut. 18 characters fill 36
  // bytes, and a 37th byte would be half a character.
  for (int i = 0; i < 21; ++i) e_acute += "\xC3\xA9";
  euro = "ab";
  // This makes 2 + 14 * 3 = 44 bytes. Eleven characters end at byte 35, so the first 37 bytes
  // would hold two of the three bytes of the twelfth, and the cut must step back two bytes.
  // Without the "ab" it would step back just one, as in the other text.
  for (int i = 0; i < 14; ++i) euro += "\xE2\x82\xAC";
  // With UTF-8 the kept texts are 39 and 38 bytes long, dots included; with Latin-1 both use the
  // full 40.
  const struct {
    int32_t encoding;
    std::string value;
    std::string kept;
  } cases[] = {
      {ZR_ENCODING_UTF8, e_acute, e_acute.substr(0, 36) + "..."},
      {ZR_ENCODING_UTF8, euro, euro.substr(0, 35) + "..."},
      {ZR_ENCODING_LATIN1, e_acute, e_acute.substr(0, 37) + "..."},
      {ZR_ENCODING_LATIN1, euro, euro.substr(0, 37) + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.encoding) + "/" + c.value);
    // The encoding must be set before the pair is applied, because the text is cut at that moment
    // and stored already shortened.
    context()->encoding_id = c.encoding;
    Belu_Instance* inst = nullptr;
    ASSERT_TRUE(apply_to_new(1, "max_iter", c.value.c_str(), &inst));
    const Belu_Parameter_Text& t =
        inst->parameter_texts[static_cast<int32_t>(Belu_Parameter::max_iter)];
    EXPECT_EQ(t.refused, 1);
    EXPECT_EQ(std::string(t.text), c.kept);
  }
}

// Names of the other workflows' group and unknown names change nothing.
TEST_F(InstanceParameters, OtherGroupsAndUnknownNamesAreIgnored) {
  // The last name is a known one with an extra underscore, so a comparison that stopped at the end
  // of "max_iter" would wrongly accept it.
  const struct {
    int32_t workflow;
    const char* name;
    const char* value;
  } cases[] = {{1, "max_partitions", "50"},  {2, "decision_by_period", "1"}, {3, "max_iter", "3"},
               {3, "opt_start_period", "4"}, {1, "no_such_parameter", "1"},  {1, "max_iter_", "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Belu_Instance* inst = nullptr;
    Belu_Instance* fresh = nullptr;
    ASSERT_TRUE(apply_to_new(c.workflow, c.name, c.value, &inst, &fresh));
    // Here the parameter texts are part of the comparison: unlike a refused value, an ignored name
    // is not even recorded as given.
    EXPECT_EQ(std::memcmp(inst, fresh, sizeof(Belu_Instance)), 0);
  }
}

// The run has instances 1, 2 and 3 on path a and 4 on path b. The steps build on each other: the
// defaults of a, the own rows of 1 and 2, the defaults of b, then the defaults of a again for a
// single group.
TEST_F(InstanceParameters, DefaultsFirstThenEachInstancesOwnRows) {
  const std::string a = data_path("a");
  const std::string b = data_path("b");
  // Id -1 marks a default row. The own rows are placed between the defaults, so the result must
  // come from the order of the two reads, not from the order in the table. The rows of type 1 and
  // of instance 5, which is not in the run, must have no effect.
  const std::string rows = std::string(kParameterHeader) +
                           "-1,2,MAX_ITER,8\n1,2,max_iter,3\n-1,2,num_rlp_scenarios,4\n"
                           "-1,2,dynamic_price,2.5\n1,2,dynamic_price,1\n"
                           "2,2,max_iter,x\n-1,1,max_iter,9\n5,2,max_iter,1\n";
  write_table(a, "instance_parameter", rows);
  write_table(b, "instance_parameter", std::string(kParameterHeader) + "-1,2,max_iter,2\n");
  // Path a forms two groups of the chunk: (1, 2) and (3).
  start_run({{1, a}, {2, a}, {4, b}, {3, a}});
  ASSERT_TRUE(use_path(a));
  ASSERT_TRUE(read(input_params_instance_parameter_default));
  ASSERT_TRUE(
      read(input_params_instance_parameter, "where instance_type=2 and instance_id in (1,2)"));
  EXPECT_EQ(instance(1)->max_iter, 3);
  // Its own row, not a number: refused, the default stays.
  EXPECT_EQ(instance(2)->max_iter, 8);
  // Returns a copy of the slot as it stands at the call, so a later read does not show in an
  // earlier result.
  auto text = [&](int id, Belu_Parameter p) {
    return instance(id)->parameter_texts[static_cast<int32_t>(p)];
  };
  EXPECT_EQ(text(2, Belu_Parameter::max_iter).refused, 1);
  EXPECT_STREQ(text(2, Belu_Parameter::max_iter).text, "x");
  EXPECT_EQ(text(3, Belu_Parameter::max_iter).refused, 0);
  EXPECT_EQ(instance(3)->max_iter, 8);
  for (int id : {1, 2, 3}) EXPECT_EQ(instance(id)->num_rlp_scenarios, 4);
  // A refused default stays refused unless the instance's own row gives a value.
  EXPECT_EQ(text(1, Belu_Parameter::dynamic_price).refused, 0);
  EXPECT_EQ(instance(1)->dynamic_price, 1);
  for (int id : {2, 3}) {
    EXPECT_EQ(text(id, Belu_Parameter::dynamic_price).refused, 1) << id;
    EXPECT_STREQ(text(id, Belu_Parameter::dynamic_price).text, "2.5") << id;
  }
  // Another data path's instances are not touched by this path's defaults.
  EXPECT_EQ(instance(4)->max_iter, 6);
  // 6 and 10 are the values with no row applied. The defaults of path a are 8 and 4, so a default
  // that reached the wrong path would be seen here.
  EXPECT_EQ(instance(4)->num_rlp_scenarios, 10);
  ASSERT_TRUE(use_path(b));
  ASSERT_TRUE(read(input_params_instance_parameter_default));
  EXPECT_EQ(instance(4)->max_iter, 2);
  // Path b's default would have made this 2.
  EXPECT_EQ(instance(1)->max_iter, 3);

  // A loader's group of the path takes the defaults alone: instance 1, loaded by another
  // group, keeps its own value.
  ASSERT_TRUE(use_path(a));
  ASSERT_EQ(cmd_.chunk_list.size, 1);
  auto* chunk = static_cast<Chunk**>(cmd_.chunk_list.data)[0];
  // Key 3 finds the group that holds instance 3 alone, as the size check below confirms.
  auto* group = static_cast<Multi_Instance*>(hash_map_record_get(&chunk->multi_instances, 3));
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->instances.size, 1);
  // The description is copied because its context is changed for this one read; the shared one
  // must go on serving reads for the whole path.
  Input_Adapter_Params defaults = input_params_instance_parameter_default;
  defaults.context = group;
  // The field already holds the default 8, so it is moved to 1 to make the second read of the
  // defaults visible.
  instance(3)->max_iter = 1;
  ASSERT_TRUE(read(defaults));
  EXPECT_EQ(instance(3)->max_iter, 8);
  // Reading the defaults overwrites what an instance holds, as instance 3 has just shown. Without
  // the group as context, instance 1 would fall from 3 back to 8.
  EXPECT_EQ(instance(1)->max_iter, 3);
}

// Two rows of one instance (or two default rows) that give a parameter different values: the
// later row's value is taken, with a warning (status 1) that names both values and the one
// taken. A default then the instance's own row is the documented override, not a repeat.
TEST_F(InstanceParameters, AParameterGivenTwiceWarnsNamingBothValuesAndTakesTheLaterRow) {
  // Builds the expected warning. For max_iter with 8 and 9 it reads: max_iter is given twice: "8"
  // and "9"; the later row's "9" is taken.
  const auto twice = [](const char* name, const char* a, const char* b) {
    return std::string(name) + " is given twice: \"" + a + "\" and \"" + b +
           "\"; the later row's \"" + b + "\" is taken";
  };
  // Each row is compared with the one before it, so three different values give two warnings: 0.5
  // with 2, then 2 with 3. What counts is the converted value, so 7 and 7.0 do not differ. A
  // refused text followed by a number does count as a difference.
  struct Case {
    const char* what;
    const char* rows;
    std::function<bool(const Belu_Instance&)> taken;
    std::vector<std::string> warnings;
  } cases[] = {
      {"own rows",
       "1,2,opt_end_period,24531\n1,2,opt_end_period,24480\n",
       [](auto& i) { return i.opt_end_period == 24480; },
       {twice("opt_end_period", "24531", "24480")}},
      {"default rows",
       "-1,2,max_iter,8\n-1,2,MAX_ITER,9\n",
       [](auto& i) { return i.max_iter == 9; },
       {twice("max_iter", "8", "9")}},
      {"three own rows",
       "1,2,bid_price_threshold,0.5\n1,2,bid_price_threshold,2\n1,2,bid_price_threshold,3\n",
       [](auto& i) { return i.bid_price_threshold == 3.0; },
       {twice("bid_price_threshold", "0.5", "2"), twice("bid_price_threshold", "2", "3")}},
      {"a refused text, then a value",
       "1,2,max_iter,x\n1,2,max_iter,5\n",
       [](auto& i) { return i.max_iter == 5; },
       {twice("max_iter", "x", "5")}},
      {"a default, then the instance's own row",
       "-1,2,max_iter,8\n1,2,max_iter,3\n",
       [](auto& i) { return i.max_iter == 3; },
       {}},
      {"one value in two spellings",
       "1,2,max_iter,7\n1,2,max_iter,7.0\n1,2,demand_distribution,gamma\n"
       "1,2,demand_distribution,GAMMA\n",
       [](auto& i) { return i.max_iter == 7 && i.demand_distribution == 2; },
       {}},
  };
  // Numbers the data paths, so that each pass reads a table of its own.
  int n = 0;
  for (const Case& c : cases) {
    // The warning appears in a different form in each mode: as a finding with data-quality mode
    // on, as the instance's status with it off. The value taken must be the same in both.
    for (int32_t dq : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + (dq ? ", data-quality mode" : ""));
      const std::string path = data_path("twice" + std::to_string(n++));
      write_table(path, "instance_parameter", std::string(kParameterHeader) + c.rows);
      // The first pass has no run to end; each later one must tear down its predecessor's before
      // starting its own.
      if (cmd_.all_instances != nullptr) belu_main_instance_teardown(&cmd_);
      start_run({{1, path}});
      dq_mode = dq;
      ASSERT_TRUE(use_path(path));
      ASSERT_TRUE(read(input_params_instance_parameter_default));
      ASSERT_TRUE(read(input_params_instance_parameter, "where instance_type=2"));
      EXPECT_TRUE(c.taken(*instance(1)));
      // Taken in both modes, because this also empties the thread's list before the next pass.
      std::vector<Finding> findings = take_findings();
      if (dq) {
        std::vector<Finding> expected;
        for (const std::string& w : c.warnings) {
          // The finding names instance 1 and type 2 even when the repeated rows are defaults with
          // id -1. Its severity is 2, while a refused configuration id or a bad instance id has
          // severity 1.
          expected.push_back({1, 2, 2, "instance_parameter", w});
        }
        EXPECT_EQ(findings, expected);
      } else {
        EXPECT_EQ(instance(1)->status, c.warnings.empty() ? 0u : BELU_STATUS_WARNING);
      }
      // The next pass tears down this run and starts its own before it sets the mode, so both
      // would otherwise happen under this pass's setting.
      dq_mode = 0;
    }
  }
}

// The table holds both booking_horizon 7 and reading_period 5, and the workflow decides which one
// becomes the booking window configuration: 5 for workflow 3, 7 for workflow 1. The three rows
// with value 9 must not count: a negative id, another forecast instance, and type 2.
TEST_F(InstanceParameters, ForecastInstanceParametersByWorkflow) {
  for (int32_t workflow : {1, 3}) {
    SCOPED_TRACE(workflow);
    const std::string path = data_path("w" + std::to_string(workflow));
    write_table(path, "instance_map",
                "optimization_instance_id:double,forecast_instance_id:double,"
                "service_start:double\n1,10,4\n");
    write_table(path, "instance_parameter",
                std::string(kParameterHeader) +
                    "10,1,SERVICE_LENGTH,2\n10,1,Booking_Horizon,7\n10,1,reading_period,5\n"
                    "-10,1,service_length,9\n11,1,service_length,9\n10,2,service_length,9\n");
    if (cmd_.all_instances != nullptr) belu_main_instance_teardown(&cmd_);
    start_run({{1, path}}, workflow);
    ASSERT_TRUE(use_path(path));
    // The map ties optimization instance 1 to forecast instance 10, the id that the parameter rows
    // carry, so it is read first.
    ASSERT_TRUE(read(input_params_instance_map));
    ASSERT_TRUE(read(input_params_instance_parameter_fcst));
    Forecast_Instance* f = instance(1)->forecast_instance;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->service_length_config_id, 2);
    EXPECT_EQ(f->booking_window_config_id, workflow == 3 ? 5 : 7);
  }
}

// A configuration id that is no integer is not taken (2.5 used to be read as 2) and is a
// finding of the forecast instance that quotes it.
TEST_F(InstanceParameters, ForecastInstanceConfigurationIdsMustBeIntegers) {
  const std::string path = data_path("f");
  write_table(path, "instance_map",
              "optimization_instance_id:double,forecast_instance_id:double,"
              "service_start:double\n1,10,4\n");
  // booking_horizon comes twice, first valid and then not, to show that a refused later row does
  // not wipe out the value already taken.
  write_table(path, "instance_parameter",
              std::string(kParameterHeader) +
                  "10,1,service_length,2.5\n10,1,booking_horizon,7\n10,1,BOOKING_HORIZON,x7\n");
  start_run({{1, path}});
  dq_mode = 1;
  ASSERT_TRUE(use_path(path));
  ASSERT_TRUE(read(input_params_instance_map));
  ASSERT_TRUE(read(input_params_instance_parameter_fcst));
  Forecast_Instance* f = instance(1)->forecast_instance;
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->service_length_config_id, -1);  // not configured
  EXPECT_EQ(f->booking_window_config_id, 7);
  // The findings carry the forecast instance's id 10 and type 1, not those of optimization
  // instance 1. They come in row order and give the name in lower case even where the row has
  // BOOKING_HORIZON.
  const std::vector<Finding> expected = {
      {10, 1, 1, "instance_parameter",
       "invalid service_length parameter value: \"2.5\" (valid: an integer, a "
       "service_length_config id)"},
      {10, 1, 1, "instance_parameter",
       "invalid booking_horizon parameter value: \"x7\" (valid: an integer, a "
       "booking_window_config id)"}};
  // Comparing the whole list also shows that 7 followed by "x7" brings no further finding about a
  // repeated parameter.
  EXPECT_EQ(take_findings(), expected);
}

// The three rows have, in turn, no id, a fractional id, and a valid id without a parameter name.
TEST_F(InstanceParameters, BadInstanceIdsAreReportedAndTheRowSkipped) {
  const std::string a = data_path("a");
  write_table(a, "instance_parameter",
              std::string(kParameterHeader) + ",2,max_iter,9\n1.5,2,max_iter,9\n1,2,,9\n");
  start_run({{1, a}});
  ASSERT_TRUE(use_path(a));
  dq_mode = 1;
  ASSERT_TRUE(read(input_params_instance_parameter, "where instance_type=2"));
  // An id of 1.5 cut down to 1 would have set this to 9, and so would a nameless row taken for
  // max_iter.
  EXPECT_EQ(instance(1)->max_iter, 6);
  // Both findings have -1 as id and type, because such a row can be assigned to no instance; the
  // row number in the message locates it instead. The third row is skipped without a finding.
  const std::vector<Finding> expected = {
      {-1, -1, 1, "INSTANCE_PARAMETER",
       "Unexpected missing value for INSTANCE_ID in Table INSTANCE_PARAMETER WHERE "
       "INSTANCE_TYPE=2, Row 1."},
      {-1, -1, 1, "INSTANCE_PARAMETER",
       "Unexpected fractional value in Table INSTANCE_PARAMETER WHERE INSTANCE_TYPE=2, Row 2: "
       "INSTANCE_ID = 1.5."}};
  EXPECT_EQ(take_findings(), expected);
}

}  // namespace
