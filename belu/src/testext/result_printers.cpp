// The optimisation results of workflow 1 as texts, in the exact form that the decomposition and leg
// tests compare byte for byte with their expected texts.
#include "testext/result_printers.h"

#include <cstdarg>

#include "base/memory.h"
#include "base/string_buffer.h"
#include "base/vformat.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_tables.h"
#include "model/belu_instance.h"
#include "model/belu_resource.h"

namespace {

// Deltas at or below this count as switched off.
constexpr double kDeltaOn = 1.110223024625157e-13;

// A text being printed; the buffer goes with it, the finished text goes to the caller.
class Printed_Text {
 public:
  Printed_Text() : buffer_(string_buffer_create()) {}
  // Runs after the return expression out.take() has been evaluated, so each printer gets its text
  // before the buffer goes.
  ~Printed_Text() { string_buffer_free(buffer_); }
  // A copy would hold the same buffer pointer, and both destructors would free it.
  Printed_Text(const Printed_Text&) = delete;
  Printed_Text& operator=(const Printed_Text&) = delete;

  // Appends one formatted line whole, however long it gets.
  void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char local[512];
    va_list args;
    va_start(args, format);
    // Formatting uses up a va_list, so the second pass for a long line needs its own copy, taken
    // before the first pass.
    va_list again;
    va_copy(again, args);
    const int length = base_vsnprintf(local, sizeof local, format, args);
    va_end(args);
    // The length excludes the terminator, so 511 characters still fit the local array, while 512
    // take the heap path with 513 bytes. A negative length appends nothing.
    if (length >= 0 && static_cast<size_t>(length) < sizeof local) {
      string_buffer_append(buffer_, local);
    } else if (length > 0) {
      const uint64_t size = static_cast<uint64_t>(length) + 1;
      auto* text = static_cast<char*>(BASE_MALLOC(size));
      base_vsnprintf(text, size, format, again);
      string_buffer_append(buffer_, text);
      BASE_FREE(text, size);
    }
    // Stands outside the branches because the copy is made on every call, whether or not the
    // second pass uses it.
    va_end(again);
  }

  char* take() { return string_buffer_to_string(buffer_); }

 private:
  String_Buffer* buffer_;
};

// Gives the night's own bound if there is one, else the instance-wide limit. A missing table and a
// negative entry both mean no bound, but 0 is a real bound: with a limit of 10, an entry of 0
// gives 0 and an entry of -1 gives 10.
int32_t house_limit(const Belu_Instance* instance, int32_t night) {
  const int32_t bound =
      instance->ovbk_upper_bound != nullptr ? instance->ovbk_upper_bound[night] : -1;
  return bound < 0 ? instance->max_overbooking_limit : bound;
}

}  // namespace

extern "C" {

char* belu_opt_decmps_print_leg_demand(Belu_Opt_Manager* m) {
  Printed_Text out;
  for (int32_t n = 0; n < m->num_od; ++n) {
    // The arrays are indexed from 0 while the text shows the real period: with opt_start_period 5,
    // index 0 prints as "OD 5". The resource line below prints the bare index instead.
    out.line("OD %d\n", n + m->opt_start_period);
    for (int32_t r = 0; r < m->num_rc; ++r) {
      out.line("RC Index %d\n", r);
      const OD_RC_Leg_Demand& list = m->leg_demand[n][r];
      for (int32_t i = 0; i < list.size; ++i) {
        const auto* leg = opt_ref_list_at<Belu_Opt_Leg_Res_Demand>(list, i);
        // A leg demand a test made directly has no stay: it is a one-night stay at its rate.
        const Belu_Opt_Los_Prod_Demand* stay = leg->los_demand;
        out.line(
            "Rate: %f Leg_Rate: %f, Los: %d, Demand: %f Variance: %f Force_open: %d Rank: %d Pl: "
            "%f, Bucket_index: %d\n",
            stay != nullptr ? stay->price : leg->leg_rate, leg->leg_rate,
            stay != nullptr ? stay->los : 1, leg->demand, leg->variance, leg->force_open, leg->rank,
            leg->pl, leg->bucket_index);
      }
      // Closes every resource's block, so a resource without leg demand still shows its heading
      // and an empty line.
      out.line("\n");
    }
  }
  return out.take();
}

char* belu_opt_leg_print_bid_price_curve(Belu_Opt_Manager* m) {
  Printed_Text out;
  for (int32_t n = 0; n < m->num_od; ++n) {
    for (int32_t r = 0; r < m->num_rc; ++r) {
      out.line("Service Period: %d Resource ID: %d\n", m->opt_start_period + n,
               m->instance->resource_list[r]->id);
      const Belu_Opt_Bid_Price_Matrix& cell = m->bid_price_matrix[n][r];
      // max_vc is itself a valid index, so bid_prices must hold max_vc + 1 entries; with max_vc 3
      // the capacities 3, 2, 1 and 0 are visited. A negative max_vc leaves just the heading and
      // the empty line.
      for (int32_t c = cell.max_vc; c >= 0; --c) {
        const double p = cell.bid_prices[c];
        // Written so that a NaN is printed: it is not "0.01 or less".
        if (!(p <= OPT_LOWEST_BID_PRICE)) out.line("Cap: %3d  Bid Price: %4.3f\n", c, p);
      }
      out.line("\n");
    }
  }
  return out.take();
}

char* belu_opt_leg_print_overbooking(Belu_Opt_Manager* m) {
  Printed_Text out;
  const Belu_Instance* instance = m->instance;
  // One switch for the whole text: it decides whether every resource line carries the delta and
  // ceiling columns.
  const bool with_delta = instance->bid_price_delta_on > kDeltaOn;
  for (int32_t n = 0; n < m->num_od; ++n) {
    out.line("Service Period: %d\n", m->opt_start_period + n);
    out.line("Instance Overbooking Limit: %d\n", house_limit(instance, n));
    out.line("Instance Overbooking Value: %d\n", m->house_overbooking_limit[n]);
    for (int32_t r = 0; r < m->num_rc; ++r) {
      const Belu_Opt_RC_Data& rc = m->rc_data[n][r];
      // This format has no newline of its own; one of the two branches below must end the line.
      out.line(
          "RC: %d bid_price: %0.2f onbooks: %d remaining_capacity: %d vc: %d ovbk: %d "
          "upgrade_limit: %d shift_in: %d shift_out: %d cow: %0.2f ovbk_ub: %d booking_ub: %d",
          instance->resource_list[r]->id, m->bid_price[n][r], rc.onbooks, rc.remaining_capacity,
          rc.vc, rc.overbooking_limit, rc.upgrade_limit, rc.shift_in, rc.shift_out, rc.avg_cow,
          rc.overbooking_bound, rc.booking_limit);
      if (with_delta) {
        const Belu_Opt_Bid_Price_Matrix& cell = m->bid_price_matrix[n][r];
        out.line(" delta: %0.2f ceiling: %d\n", cell.bid_price_delta, cell.ceiling);
      } else {
        out.line("\n");
      }
    }
    out.line("\n");
  }
  return out.take();
}

// Works on a bare bucket list, without a manager. The list holds pointers to buckets, and an empty
// list gives the empty text.
char* belu_opt_leg_print_buckets(Array_List_Struct* buckets) {
  Printed_Text out;
  for (int32_t i = 0; i < buckets->size; ++i) {
    const auto* bucket = opt_ref_list_at<Belu_Opt_Bucket>(*buckets, i);
    out.line("Bucket %d:\n", i + 1);
    out.line("Start Index: %d, Fare: %f, Demand: %f, Var: %f, Protection: %f\n",
             bucket->start_index, bucket->fare, bucket->demand, bucket->variance,
             bucket->protection);
  }
  return out.take();
}

}  // extern "C"
