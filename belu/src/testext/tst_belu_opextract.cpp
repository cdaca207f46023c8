// Registered test tst_belu_opextract: the forecast extraction's steps one by one: the demand
// conversion on stored forecast tables, the booking-curve processing on ten points, and the key
// and text utilities.
#include <cstdio>
#include <cstring>

#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/string_buffer.h"
#include "model/opextract_bkcrv.h"
#include "model/opextract_records.h"
#include "model/opextract_run.h"
#include "model/opextract_tables.h"
#include "model/opextract_utility.h"
#include "service/io/adapter_params.h"
#include "testext/tst.h"
#include "testext/tst_runner.h"
#include "testext/tst_tests.h"

namespace {

#include "testext/tst_belu_opextract_expected.inc"

// The tables of forecast instance -9973's check: this folder of the INPUT= folder, so the test
// reads only data shipped with the tests (tests/fixtures/tstbelu/opextract_9973).
constexpr char kDataFolder[] = "opextract_9973";

// Each row is a point's window, dta, value and increment, then its window amounts and window
// shares. Thirteen rows come from ten points because days 8, 10 and 11 are filled in on the line
// between their neighbours: day 10 is 0.2 - 0.1 / 3 = 0.166667. Window 1 is in the last column,
// window 3 in the first. An amount agrees with the fall in value divided by the 0.9 of day 0: on
// day 2, (0.9 - 0.8) / 0.9 = 0.111111. Each share here is 1.25 times its amount.
constexpr char kCurveExpected[] =
    "1 0.000000 0.900000 0.000000 [ 0.000000 0.000000 0.000000 ] [0.000000 0.000000 0.000000 ]\n"
    "1 1.000000 1.000000 0.000000 [ 0.000000 0.000000 0.000000 ] [0.000000 0.000000 0.000000 ]\n"
    "1 2.000000 0.800000 0.000000 [ 0.000000 0.000000 0.111111 ] [0.000000 0.000000 0.138889 ]\n"
    "2 3.000000 0.750000 0.000000 [ 0.000000 0.000000 0.166667 ] [0.000000 0.000000 0.208333 ]\n"
    "2 4.000000 0.700000 0.000000 [ 0.000000 0.055556 0.166667 ] [0.000000 0.069444 0.208333 ]\n"
    "2 5.000000 0.600000 0.000000 [ 0.000000 0.166667 0.166667 ] [0.000000 0.208333 0.208333 ]\n"
    "2 6.000000 0.500000 0.000000 [ 0.000000 0.277778 0.166667 ] [0.000000 0.347222 0.208333 ]\n"
    "3 7.000000 0.300000 0.000000 [ 0.000000 0.500000 0.166667 ] [0.000000 0.625000 0.208333 ]\n"
    "3 8.000000 0.250000 0.000000 [ 0.055556 0.500000 0.166667 ] [0.069444 0.625000 0.208333 ]\n"
    "3 9.000000 0.200000 0.000000 [ 0.111111 0.500000 0.166667 ] [0.138889 0.625000 0.208333 ]\n"
    "3 10.000000 0.166667 0.000000 [ 0.148148 0.500000 0.166667 ] [0.185185 0.625000 "
    "0.208333 ]\n"
    "3 11.000000 0.133333 0.000000 [ 0.185185 0.500000 0.166667 ] [0.231481 0.625000 "
    "0.208333 ]\n"
    "3 12.000000 0.100000 0.000000 [ 0.222222 0.500000 0.166667 ] [0.277778 0.625000 "
    "0.208333 ]\n";

// The block comes from base_malloc, so belu_opextract_init must run before any field is set or
// read. A check that takes a helper ends it with belu_opextract_destroy.
Belu_OPExtract_Helper* new_helper() {
  auto* h = static_cast<Belu_OPExtract_Helper*>(base_malloc(
      sizeof(Belu_OPExtract_Helper), __FILE__, __LINE__, "sizeof(Belu_OPExtract_Helper)"));
  belu_opextract_init(h);
  return h;
}

// The size counts the terminating zero, the same size that free_text works out again when it
// releases a text.
char* copy_text(const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(base_malloc(n, __FILE__, __LINE__, "strlen(text)+1"));
  std::memcpy(copy, text, n);
  return copy;
}

// The size given back is computed from the text itself, so a text must still have the length it
// was allocated for; one shortened in place would give a wrong size. NULL is skipped.
void free_text(char* text) {
  if (text != nullptr) base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
}

// 1 when text equals expected; otherwise both are printed under the label.
int32_t same_text(const char* label, const char* text, const char* expected) {
  // The comparison is exact to the byte, so a changed blank, decimal or final line break also
  // fails the check.
  if (std::strcmp(text, expected) == 0) return 1;
  std::printf("%s: the text differs\n****Result****\n%s***Expected***\n%s**************\n", label,
              text, expected);
  std::fflush(stdout);
  return 0;
}

// Check 1: the forecast tables loaded as the extraction loads them, converted and written; the
// seven-night arrivals of forecast instance 16, segment 1, product 1 on eleven nights.
int32_t check_demand_conversion() {
  // This test has to come first, because tst_folder_usable accepts a folder that is NULL or empty,
  // while this check cannot run without one.
  if (tst_input_path == nullptr || tst_input_path[0] == '\0') {
    base_log("ERROR2",
             "tst_belu_opextract: INPUT= is not given; the demand conversion reads its folder "
             "%s; the test fails.\n",
             kDataFolder);
    return 0;
  }
  if (tst_folder_usable("tst_belu_opextract", "INPUT=", tst_input_path) == 0) return 0;
  char folder[1024];
  const int n = std::snprintf(folder, sizeof folder, "%s/%s", tst_input_path, kDataFolder);
  // snprintf returns the length the whole path needs, so a result of 1024 or more means it was cut
  // to fit. The length is tested first so that a cut path is never looked up.
  if (n < 0 || static_cast<size_t>(n) >= sizeof folder ||
      tst_folder_usable("tst_belu_opextract", "the forecast tables' folder of INPUT=", folder) ==
          0) {
    return 0;
  }
  Belu_OPExtract_Helper* h = new_helper();
  // The id is set after the initialisation and before f is read from it, since f is what the loads
  // below are given.
  h->fcst_instance_id = OPEXTRACT_ANY_FORECAST_INSTANCE;
  // The data path must point at the forecast tables before the first load.
  adapter_set_data_path(folder);
  const int32_t f = h->fcst_instance_id;
  ope_import_table(h);
  ope_load_cs_prod_attr(h, f);
  // The first family that by_var_list named, in the extraction's order of families; it
  // becomes the one the mapping works on.
  static constexpr struct {
    const char* name;
    ByVar_Helper* Belu_OPExtract_Helper::*field;
  } kFamilies[] = {{OPEXTRACT_LOS_FAMILY, &Belu_OPExtract_Helper::los_byvar},
                   {OPEXTRACT_BKCRV_FAMILY, &Belu_OPExtract_Helper::bkcrv_byvar},
                   {OPEXTRACT_ELASTICITY_FAMILY, &Belu_OPExtract_Helper::elasticity_byvar},
                   {OPEXTRACT_NOSHOW_FAMILY, &Belu_OPExtract_Helper::noshow_byvar}};
  // A family whose field is NULL is passed over. The break keeps it to one family, even when
  // several fields are set; with none set, neither the load nor the mapping runs.
  for (const auto& family : kFamilies) {
    if (h->*family.field == nullptr) continue;
    load_byvar_orig_dataset(h, family.name, f);
    map_byvars(h);
    break;
  }
  ope_load_service_length_config(h, f);
  ope_load_instance_parameter(h, f);
  ope_load_model_parameter(h, f);
  ope_load_dow_config(h, f);
  ope_load_season_config(h, f);
  ope_load_base_occupancy_forecast(h, f);
  // The conversion works on what the loads above left in the helper, so it stays after the last of
  // them, and the output is written only after it.
  belu_opextract_demand_conversion(h);
  belu_opextract_write_output(h);

  String_Buffer* buffer = string_buffer_create();
  for (int32_t d = 19820; d <= 19830; ++d) {
    // The parts are forecast instance, segment, product, arrival night and length of stay; their
    // order must match that of the keys in the arrival map.
    const int32_t parts[5] = {16, 1, 1, d, 7};
    char* key = int_array_to_key(parts, 5);
    const auto* item = static_cast<const Arrival_Los_Dmd_Item*>(
        hash_map_record_get(&h->arrival_los_dmd_map, reinterpret_cast<Hash_Map_Key>(key)));
    char line[200];
    // A night without an item gets a line of its own instead of ending the loop, so the comparison
    // fails on that line and the other nights are still shown.
    if (item != nullptr) {
      base_snprintf(line, sizeof line, "%s-->%f\n", key, item->demand);
    } else {
      base_snprintf(line, sizeof line, "%s-->(no demand)\n", key);
    }
    std::fputs(line, stdout);
    string_buffer_append(buffer, line);
    // The key is released only here because both the lookup and the printed line use it.
    free_text(key);
  }
  std::fflush(stdout);
  char* text = string_buffer_to_string(buffer);
  string_buffer_free(buffer);
  const int32_t passed = same_text("demand conversion", text, kDemandExpected);
  free_text(text);
  belu_opextract_destroy(h);
  return passed;
}

// Check 2: ten points of one curve over three booking windows, loaded out of order.
int32_t check_booking_curves() {
  struct Point {
    int32_t window;
    double value;
    double dta;
  };
  // Each point is window, value, dta. The windows come in the order 2, 3, 1, 2, so the expected
  // rows, which run from day 0 to day 12, also show that the processing sorts them.
  static constexpr Point kPoints[] = {{2, 0.6, 5}, {2, 0.5, 6},  {3, 0.3, 7},  {3, 0.2, 9},
                                      {3, 0.1, 12}, {1, 0.9, 0}, {1, 1.0, 1},  {1, 0.8, 2},
                                      {2, 0.75, 3}, {2, 0.7, 4}};
  Belu_OPExtract_Helper* h = new_helper();
  for (const Point& p : kPoints) {
    auto* item = static_cast<BKCRV_Data_Item*>(
        base_malloc(sizeof(BKCRV_Data_Item), __FILE__, __LINE__, "sizeof(BKCRV_Data_Item)"));
    item->bkwnd_id = p.window;
    item->value = p.value;
    item->dta = p.dta;
    // All ten points carry the same key text and so belong to one curve. Each call gets its own
    // copy, which this check does not free.
    load_orig_bkcrv_data(h, copy_text("2_1_1_3_"), item);
  }
  // It runs once, after all points are loaded, because filled-in days and window amounts depend on
  // neighbouring points.
  belu_opextract_process_booking_curves(h);

  String_Buffer* buffer = string_buffer_create();
  char line[200];
  // It writes through the shared line buffer, so a row's opening part must be appended before this
  // is called.
  auto doubles = [&](const Array_List_Struct& list) {
    for (int32_t w = 0; w < list.size; ++w) {
      base_snprintf(line, sizeof line, "%f ", static_cast<const double*>(list.data)[w]);
      string_buffer_append(buffer, line);
    }
  };
  // With a single key there is one curve, so the map's iteration order cannot change the text.
  Hash_Map_Iterator it =
      hash_map_iterator(h->remdmd_helper_map.buckets, h->remdmd_helper_map.bucket_count);
  while (Hash_Map_Entry* e = hash_map_iterator_next(&it)) {
    const auto* curve = static_cast<const RemDmd_Multiplier_Helper*>(e->value);
    for (int32_t k = 0; k < curve->bkcrv.size; ++k) {
      // The curve list holds pointers to its points, unlike the amount and share lists, which hold
      // the doubles themselves.
      const auto* p = static_cast<BKCRV_Data_Item* const*>(curve->bkcrv.data)[k];
      base_snprintf(line, sizeof line, "%d %f %f %f [ ", p->bkwnd_id, p->dta, p->value,
                    p->increment);
      string_buffer_append(buffer, line);
      doubles(p->window_amount);
      string_buffer_append(buffer, "] [");
      doubles(p->window_share);
      string_buffer_append(buffer, "]\n");
    }
  }
  char* text = string_buffer_to_string(buffer);
  string_buffer_free(buffer);
  std::fputs(text, stdout);
  std::fflush(stdout);
  const int32_t passed = same_text("booking curves", text, kCurveExpected);
  free_text(text);
  belu_opextract_destroy(h);
  return passed;
}

// Check 3: the key and text utilities.
int32_t check_utilities() {
  int32_t passed = 1;
  // A failed expectation only clears passed, and nothing sets it again, so the later ones still
  // run and report. A NULL result counts as a failure.
  auto expect = [&](const char* label, const char* got, const char* want) {
    if (got != nullptr && std::strcmp(got, want) == 0) return;
    std::printf("%s gives \"%s\", expected \"%s\"\n", label, got != nullptr ? got : "(null)",
                want);
    passed = 0;
  };
  // remove_blanks works in place, so it needs a writable array and not a string literal.
  char blanks[] = "  abc d  DED    ";
  remove_blanks(blanks);
  expect("remove_blanks", blanks, "abcdDED");
  // 28 characters: letters, an underscore, a plus sign, punctuation, single and double blanks.
  char mixed[] = "Ab_c + d.e,  F!g  h?Iz j;k:l";
  remove_blanks(mixed);
  expect("remove_blanks", mixed, "Ab_c+d.e,F!gh?Izj;k:l");
  char* upper = upper_case_copy("abc dDED");
  expect("upper_case_copy", upper, "ABC DDED");
  free_text(upper);
  // NULL starts a new key. Each call's result replaces the pointer, and only the last one is
  // freed: 100_, then 100_2_, then 100_2_3_.
  char* key = append_int_key_part(nullptr, 100);
  key = append_int_key_part(key, 2);
  key = append_int_key_part(key, 3);
  expect("append_int_key_part", key, "100_2_3_");
  free_text(key);
  key = append_int_key_part(nullptr, 1);
  // A double part is written with six decimals and keeps its sign, so 1.532 becomes 1.532000_.
  key = append_double_key_part(key, 1.532);
  key = append_double_key_part(key, -0.6738);
  expect("append_double_key_part", key, "1_1.532000_-0.673800_");
  free_text(key);
  std::fflush(stdout);
  return passed;
}

}  // namespace

extern "C" int32_t tst_belu_opextract(void) {
  base_print("tst_belu_opextract:\n");
  // Every check runs, whatever the one before gave.
  const int32_t demand = check_demand_conversion();
  const int32_t curves = check_booking_curves();
  const int32_t utilities = check_utilities();
  // The results are joined only here; calling the checks inside this expression would skip those
  // after the first failure.
  return demand != 0 && curves != 0 && utilities != 0 ? 1 : 0;
}
