// Registered test tst_belu_opt_func_ovbk: the overbooking-limit formula on fixed argument sets
// (ordinary, no capacity, no revenue, free walks, refunds), one line per call, compared with a
// fixed text.
#include <cstring>

#include "base/format.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/string_buffer.h"
#include "decomposition/ovbk_formula.h"
#include "testext/tst_tests.h"

namespace {

// The formula's eleven arguments in its own order: average revenue, revenue adjustment, cancel
// rate, no-show rate, capacity still to sell, sum_s, sum_sq, sum_spq, cost of walk, cancel
// refund, no-show refund.
struct Call {
  double args[11];
};

constexpr Call kCalls[] = {
    {{150, 0, 0.2929, 0.2929, 50, 20, 15, 5, 200, 0.5, 0.5}},
    {{150, 0, 0.2929, 0.2929, 50, 20, 15, 5, 300, 0.5, 0.5}},
    {{150, 0, 0.134, 0.134, 50, 20, 15, 5, 300, 0.5, 0.5}},
    {{150, 0, 0.134, 0.134, 50, 20, 15, 5, 300, 1, 1}},
    {{150, 0, 0, 0, 50, 20, 15, 5, 300, 1, 1}},
    {{150, 0, 0, 0, 50, 20, 20, 0, 300, 1, 1}},
    {{150, 0, 0.2929, 0.2929, 50, 40, 20, 10, 150, 1, 1}},
    {{150, 0, 0.2929, 0.2929, 0, 0, 15, 5, 200, 0.5, 0.5}},   // no capacity, nothing on hand
    {{0, 0, 0.2929, 0.2929, 50, 20, 15, 5, 200, 0.5, 0.5}},   // no revenue
    {{150, 0, 0.2929, 0.2929, 50, 20, 15, 5, 0, 0.5, 0.5}},   // walking is free
    {{150, 0, 0, 0, 49.999999999, 10, 8, 1, 1000000, 1, 1}},  // capacity just below a whole
    {{150, 150, 0.2929, 0.2929, 50, 20, 15, 5, 200, 0.5, 0.5}},
    {{150, -150, 0.2929, 0.2929, 50, 20, 15, 5, 200, 0.5, 0.5}},
    {{150, 0, 0.5, 0.5, 50, 20, 15, 5, 200, 1, 0}},
    {{150, 0, 0.5, 0.5, 50, 20, 15, 5, 200, 0, 1}},
};

constexpr const char kExpected[] =
    "total_booking 113 overbooking 63\n"
    "total_booking 109 overbooking 59\n"
    "total_booking 72 overbooking 22\n"
    "total_booking 71 overbooking 21\n"
    "total_booking 54 overbooking 4\n"
    "total_booking 50 overbooking 0\n"
    "total_booking 140 overbooking 90\n"
    "total_booking 0 overbooking 0\n"
    "total_booking 50 overbooking 0\n"
    "total_booking 2147483647 overbooking 2147483647\n"
    "total_booking 50 overbooking 0\n"
    "total_booking 116 overbooking 66\n"
    "total_booking 50 overbooking 0\n"
    "total_booking 238 overbooking 188\n"
    "total_booking 388 overbooking 338\n";

}  // namespace

extern "C" int32_t tst_belu_opt_func_ovbk(void) {
  base_print("tst_belu_opt_func_ovbk:\n");
  String_Buffer* buffer = string_buffer_create();
  for (const Call& c : kCalls) {
    const double* a = c.args;
    int32_t total_booking = 0;
    int32_t overbooking = 0;
    belu_opt_func_ovbk(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                       &total_booking, &overbooking);
    char line[100];
    base_snprintf(line, sizeof line, "total_booking %d overbooking %d\n", total_booking,
                  overbooking);
    string_buffer_append(buffer, line);
  }

  char* text = string_buffer_to_string(buffer);
  base_print("%s", text);
  base_print("-------\n");
  base_print("%s", kExpected);
  const int32_t result = std::strcmp(text, kExpected) == 0 ? 1 : 0;
  string_buffer_free(buffer);
  base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
  base_print(result ? "Succeeded\n" : "Failed\n");
  return result;
}
