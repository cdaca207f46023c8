// The booking simulator's running half: the event queue and its clock, the handling of a
// booking request (availability with upgrades, acceptance, price, record, allocation) and of
// a refresh.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/exception.h"
#include "base/log.h"
#include "base/memory.h"
#include "testext/rmsim/rmsim.h"
#include "testext/rmsim/rmsim_internal.h"

namespace {

// The queue is a binary heap on (time, event_id). Every queueing takes a new, larger id, so
// among equal times the first queued leaves first, and a repeating refresh re-queues in
// O(log n) whatever the number of events after it.
bool earlier(const Rmsim_Event* a, const Rmsim_Event* b) {
  if (a->time != b->time) return a->time < b->time;
  return a->event_id < b->event_id;
}

// The moving event is held aside while later parents slide down into the gap, and it is written
// once at the end. Slot 5 compares with slot 2, since (5 - 1) / 2 is 2. Everything above slot i
// must already be in heap order.
void sift_up(Rmsim_Event** heap, int32_t i) {
  Rmsim_Event* moving = heap[i];
  while (i > 0) {
    const int32_t parent = (i - 1) / 2;
    if (!earlier(moving, heap[parent])) break;
    heap[i] = heap[parent];
    i = parent;
  }
  heap[i] = moving;
}

// The children of slot i sit at 2i + 1 and 2i + 2. The earlier child is the one to move up,
// because it must not be later than its sibling once it becomes the parent. The loop ends at a
// leaf or when neither child is earlier than the moving event.
void sift_down(Rmsim_Event** heap, int32_t count, int32_t i) {
  Rmsim_Event* moving = heap[i];
  for (;;) {
    int32_t child = 2 * i + 1;
    if (child >= count) break;
    if (child + 1 < count && earlier(heap[child + 1], heap[child])) child += 1;
    if (!earlier(heap[child], moving)) break;
    heap[i] = heap[child];
    i = child;
  }
  heap[i] = moving;
}

// Checked before a new event is made, so that a refused one leaves nothing behind.
void check_time(const Rmsim* sim, double time) {
  // An event at exactly the current time is allowed, so a refresh may queue work for its own
  // instant. A NaN time fails the comparison and is refused.
  base_assert(time >= sim->sim_time ? 1 : 0, "new_event->time >= sim->sim_time", __FILE__, __LINE__,
              "Error: trying to add an event to the past");
}

// Serves both new events and repeating ones that come back. The heap stores the pointer itself, so
// the event must stay allocated until take_first hands it out again.
void queue_event(Rmsim* sim, Rmsim_Event* event) {
  check_time(sim, event->time);
  // Keeps the signed increment below from overflowing.
  base_assert(sim->next_event_id < INT32_MAX ? 1 : 0, "sim->next_event_id < INT32_MAX", __FILE__,
              __LINE__, "Too many events queued");
  event->event_id = sim->next_event_id++;
  if (sim->event_count == sim->event_capacity) {
    // Capacity runs 16, 32, 64 and so on. Past half of INT32_MAX it jumps straight to INT32_MAX,
    // because doubling would overflow.
    const int32_t grown = sim->event_capacity == 0              ? 16
                          : sim->event_capacity > INT32_MAX / 2 ? INT32_MAX
                                                                : sim->event_capacity * 2;
    auto* heap = static_cast<Rmsim_Event**>(base_malloc(
        sizeof(Rmsim_Event*) * static_cast<uint64_t>(grown), __FILE__, __LINE__, "Rmsim_Event*"));
    if (sim->event_count > 0) {
      std::memcpy(heap, sim->event_heap,
                  sizeof(Rmsim_Event*) * static_cast<uint64_t>(sim->event_count));
    }
    if (sim->event_heap != nullptr) {
      // base_free is given the old capacity, so event_capacity may only be updated after this
      // call.
      base_free(sim->event_heap, sizeof(Rmsim_Event*) * static_cast<uint64_t>(sim->event_capacity),
                __FILE__, __LINE__);
    }
    sim->event_heap = heap;
    sim->event_capacity = grown;
  }
  sim->event_heap[sim->event_count] = event;
  sim->event_count += 1;
  sift_up(sim->event_heap, sim->event_count - 1);
}

// Needs a non-empty queue, which rmsim_process_next_event checks first. The event leaves the heap
// entirely, and the caller must then either queue it again or free it with its payload.
Rmsim_Event* take_first(Rmsim* sim) {
  Rmsim_Event* first = sim->event_heap[0];
  sim->event_count -= 1;
  if (sim->event_count > 0) {
    // event_count has already been lowered, so it now indexes the former last entry, which fills
    // the gap at the root.
    sim->event_heap[0] = sim->event_heap[sim->event_count];
    sift_down(sim->event_heap, sim->event_count, 0);
  }
  return first;
}

// The host marks its special missing values by a NaN whose top 16 bits are all ones.
bool is_missing(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  // The shift leaves the sign, the exponent and the top four mantissa bits. An ordinary quiet NaN
  // such as 0x7FF8... does not match and is not taken as missing.
  return (bits >> 48) == 0xFFFFu;
}

const char* type_text(int32_t type) {
  if (type == FIXED_PRICE) return "FIXED_PRICE";
  if (type == WTP) return "WTP";
  return "UNKNOWN";
}

void check_product(const Rmsim* sim, int32_t product) {
  base_assert(product >= 0 && product < sim->num_products ? 1 : 0,
              "product >= 0 && product < sim->num_products", __FILE__, __LINE__, "Invalid product");
}

// The pointer leads into the product's own list, so it must not be freed and holds only while that
// list is unchanged.
const Rmsim_Product_Resource* items_of(const Rmsim* sim, int32_t product, int32_t* count) {
  const Array_List_Struct& list = sim->products[product].resources;
  *count = list.size;
  return static_cast<const Rmsim_Product_Resource*>(list.data);
}

const int32_t* upgrades_of(const Rmsim* sim, int32_t resource, int32_t* count) {
  const Array_List_Struct& list = sim->resources[resource].upgrades;
  *count = list.size;
  return static_cast<const int32_t*>(list.data);
}

// Units of the request that the stay's nights can hold, own capacity plus open upgrades.
double availability(const Rmsim* sim, const Rmsim_Demand_Arrival* e) {
  // Starting from the demand caps the result, so it never exceeds what was asked for.
  double avail = e->demand;
  int32_t n_items = 0;
  const Rmsim_Product_Resource* items = items_of(sim, e->product, &n_items);
  for (int32_t i = 0; i < n_items; ++i) {
    const int32_t r = items[i].index;
    const double q = items[i].quantity;
    // Such an item uses up nothing and so cannot limit the stay; skipping it also keeps the
    // division by q valid.
    if (q <= 0) continue;
    int32_t n_up = 0;
    const int32_t* ups = upgrades_of(sim, r, &n_up);
    for (int32_t t = e->service_period; t < e->service_period + e->service_length; ++t) {
      double room = sim->capacity[t][r];
      for (int32_t k = 0; k < n_up; ++k) {
        const int32_t u = ups[k];
        // Negative capacity in an upgrade resource counts as none, so it cannot reduce the room
        // found elsewhere.
        double up = std::max(0.0, sim->capacity[t][u]);
        const double limit = sim->upgrade_limit[t][u];
        // A limit of 0 closes the upgrade; a negative one leaves it unbounded.
        if (limit >= 0 && up > limit) up = limit;
        room += up;
      }
      // The tightest night of the tightest resource decides. With demand 5, own capacity 2 and an
      // upgrade holding 4 but limited to 1, room is 3: that gives 3 units at quantity 1, or 1.5 at
      // quantity 2.
      avail = std::min(avail, room / q);
    }
  }
  return std::max(avail, 0.0);
}

// Each refusal returns before anything is recorded, so a rejected request leaves capacity, bid
// prices and the accepted list as they were. Once accepted, the booking is recorded, then its
// capacity is taken, then the bid prices move.
void handle_arrival(Rmsim* sim, Rmsim_Demand_Arrival* e) {
  // An arrival marked -1 follows the simulator's default, read when the request is handled and not
  // when it was queued.
  const int32_t divisible = e->demand_can_be_divided == -1 ? sim->default_demand_can_be_divided
                                                           : e->demand_can_be_divided;
  const double avail = availability(sim, e);
  // A demand of zero also leaves here, which keeps the later division by e->demand valid.
  if (avail == 0) return;
  // The tolerance keeps a rounding error in availability from refusing an indivisible request.
  if (divisible == 0 && e->demand - avail > RMSIM_TOL) return;
  // Only 0 refuses. The -1 that means no rule decided goes on to the price test.
  if (rmsim_accept_demand(sim, e) == 0) return;
  const double price = rmsim_get_price(sim, e);
  const double amount = std::min(avail, e->demand);
  // With demand 5, room 3 and price 100, the fraction is 0.6, 3 units are accepted and revenue is
  // 300.
  const double fraction = amount / e->demand;
  // The fare acts as the most the request will pay. A fixed-price request is priced at its own
  // fare, so this test does not turn it away.
  if (price > e->fare) return;
  const double accepted = fraction * e->demand;
  const double revenue = (fraction * price) * e->demand;
  if (divisible == 0 && accepted != e->demand) {
    base_assert(0, "e->demand == amt_accepted", __FILE__, __LINE__,
                "Cannot accept a portion of an indivisible demand.");
  }
  // Only a warning: the booking is still recorded and allocated.
  if (revenue <= 0) base_log("warning", "Accepting demand with zero or negative revenue!");

  // A copy is recorded because the event's payload is freed once the event has been handled. The
  // copy holds the divisibility after the default was applied, and the clock's time as booking
  // time.
  Rmsim_Demand_Arrival record = *e;
  record.demand_can_be_divided = divisible;
  record.booking_time = sim->sim_time;
  record.accepted_demand = accepted;
  record.revenue = revenue;
  Array_List_Struct& list = sim->accepted_demands;
  insert_array_list(&list.data, &list.size, &list.capacity, &record, -1, list.type_size,
                    list.by_value, list.pool, __FILE__, __LINE__);

  rmsim_allocate_demand(sim, e->product, e->service_period, e->service_length, accepted);

  // Each accepted unit raises or lowers the bid price by lrv_delta, but only for as many units as
  // lrv_count still holds. With count 3, delta 5 and 2 units accepted, the price moves by 10 and
  // the count drops to 1. Another 2 units move it by 5 and leave -1, after which the clamp to 0
  // stops further changes.
  if ((sim->acceptance_policy & RMSIM_ACCEPT_DELTA_LRV) != 0) {
    int32_t n_items = 0;
    const Rmsim_Product_Resource* items = items_of(sim, e->product, &n_items);
    for (int32_t i = 0; i < n_items; ++i) {
      const int32_t r = items[i].index;
      for (int32_t t = e->service_period; t < e->service_period + e->service_length; ++t) {
        int32_t& count = sim->lrv_count[t][r];
        const double x = std::max(0.0, std::min(accepted, static_cast<double>(count)));
        sim->bid_price[t][r] += x * sim->lrv_delta[t][r];
        // Truncated toward zero; a count far below the int32 range stays at its floor.
        const double left = std::trunc(static_cast<double>(count) - accepted);
        count = left < INT32_MIN ? INT32_MIN : static_cast<int32_t>(left);
      }
    }
  }
}

// The event type selects the size passed to base_free, so it must still match the payload that was
// allocated. Clearing the pointer makes a second call harmless.
void free_payload(Rmsim_Event* event) {
  if (event->data == nullptr) return;
  base_free(event->data,
            event->event_type == RMSIM_EVENT_DEMAND_ARRIVAL ? sizeof(Rmsim_Demand_Arrival)
                                                            : sizeof(Rmsim_Refresh_Policy),
            __FILE__, __LINE__);
  event->data = nullptr;
}

}  // namespace

namespace rmsim_internal {

void check_arrival(const Rmsim* sim, const Rmsim_Demand_Arrival* e) {
  check_product(sim, e->product);
  // The length is compared with the nights left, not added to the start, so a huge length cannot
  // overflow. With 10 periods and a start at 8, a length of 2 fits and 3 does not.
  base_assert(e->service_period >= 0 && e->service_length > 0 &&
                      e->service_length <= sim->num_service_periods - e->service_period
                  ? 1
                  : 0,
              "stay within the horizon", __FILE__, __LINE__, "Invalid stay");
}

}  // namespace rmsim_internal

extern "C" {

// All checks come before the first allocation. The returned event belongs to the simulator, which
// frees it after it has run, so the pointer must not be used beyond that.
Rmsim_Event* rmsim_add_demand_arrival(Rmsim* sim, double time, int32_t type, int32_t product,
                                      int32_t service_period, int32_t service_length, double fare,
                                      double demand) {
  // A missing value drops the request quietly with a null result. This must come first, because a
  // NaN would otherwise fail the fare or demand check below.
  if (is_missing(fare) || is_missing(demand)) return nullptr;
  base_assert(service_period >= 0 && service_period < sim->num_service_periods ? 1 : 0,
              "service_period >= 0 && service_period < sim->num_service_periods", __FILE__,
              __LINE__, "Invalid service period");
  base_assert(
      service_length > 0 && service_length <= sim->num_service_periods - service_period ? 1 : 0,
      "service_length > 0 && service_period + service_length <= sim->num_service_periods", __FILE__,
      __LINE__, "Invalid service length");
  base_assert(fare >= 0 ? 1 : 0, "fare >= 0", __FILE__, __LINE__, "Invalid fare");
  base_assert(demand >= 0 ? 1 : 0, "demand >= 0", __FILE__, __LINE__, "Invalid demand");
  check_product(sim, product);
  check_time(sim, time);

  auto* arrival = static_cast<Rmsim_Demand_Arrival*>(
      base_malloc(sizeof(Rmsim_Demand_Arrival), __FILE__, __LINE__, "Rmsim_Demand_Arrival"));
  arrival->type = type;
  arrival->product = product;
  arrival->service_period = service_period;
  arrival->service_length = service_length;
  arrival->fare = fare;
  arrival->demand = demand;
  // These -1 values mean "not set": divisibility falls back to the simulator's default, and
  // acceptance is decided on the product itself with no linked one.
  arrival->demand_can_be_divided = -1;
  arrival->linked_product = -1;
  arrival->linked_type = -1;
  arrival->booking_time = -1.0;
  auto* event = static_cast<Rmsim_Event*>(
      base_malloc(sizeof(Rmsim_Event), __FILE__, __LINE__, "Rmsim_Event"));
  event->time = time;
  event->event_type = RMSIM_EVENT_DEMAND_ARRIVAL;
  event->data = arrival;
  // An interval that is not positive makes the event run once and then be freed.
  event->repeat_interval = -1.0;
  event->repeat_until = -1.0;
  queue_event(sim, event);
  return event;
}

// The callback sits in a small payload of its own, so that refreshes and arrivals share one event
// type and one queue. A null callback is accepted and simply does nothing when its time comes.
Rmsim_Event* rmsim_add_refresh_policy(Rmsim* sim, double time, Rmsim_Refresh_Fn refresh,
                                      double repeat_interval, double repeat_until) {
  check_time(sim, time);
  auto* policy = static_cast<Rmsim_Refresh_Policy*>(
      base_malloc(sizeof(Rmsim_Refresh_Policy), __FILE__, __LINE__, "Rmsim_Refresh_Policy"));
  policy->refresh = refresh;
  auto* event = static_cast<Rmsim_Event*>(
      base_malloc(sizeof(Rmsim_Event), __FILE__, __LINE__, "Rmsim_Event"));
  event->time = time;
  event->event_type = RMSIM_EVENT_POLICY_REFRESH;
  event->data = policy;
  event->repeat_interval = repeat_interval;
  event->repeat_until = repeat_until;
  queue_event(sim, event);
  return event;
}

// Events later than end_time stay queued for a following run, while the clock still moves on to
// end_time.
void rmsim_run_until(Rmsim* sim, double end_time) {
  sim->end_time = end_time;
  while (rmsim_process_next_event(sim) != 0) {
  }
  sim->sim_time = end_time;
}

int32_t rmsim_process_next_event(Rmsim* sim) {
  // The root is the earliest event, so if it lies beyond end_time nothing else is due. An event at
  // exactly end_time is still handled.
  if (sim->event_count == 0 || sim->event_heap[0]->time > sim->end_time) {
    sim->sim_time = sim->end_time;
    return 0;
  }
  // The event leaves the heap before its handler runs, so a refresh callback can queue further
  // events without disturbing it.
  Rmsim_Event* event = take_first(sim);
  // The clock moves first, because the booking time and the check against past events both read
  // it.
  sim->sim_time = event->time;
  if (event->event_type == RMSIM_EVENT_DEMAND_ARRIVAL) {
    handle_arrival(sim, static_cast<Rmsim_Demand_Arrival*>(event->data));
  } else if (event->event_type == RMSIM_EVENT_POLICY_REFRESH) {
    auto* policy = static_cast<Rmsim_Refresh_Policy*>(event->data);
    if (policy != nullptr && policy->refresh != nullptr) policy->refresh(sim);
  }
  if (event->repeat_interval > 0) {
    const double next = event->time + event->repeat_interval;
    // The end is exclusive, and a repeat_until of zero or less means no end. Starting at 0 with
    // interval 7 and end 21, the event fires at 0, 7 and 14.
    if (event->repeat_until <= 0 || next < event->repeat_until) {
      // An interval below the time's resolution would fire at the same instant for ever.
      if (!(next > event->time)) {
        // The event is already out of the queue, so it is freed before the failing check, or
        // nothing would be left to release it. An interval of 1e-9 at time 1e9 ends up here, since
        // the sum rounds back to 1e9.
        free_payload(event);
        base_free(event, sizeof(Rmsim_Event), __FILE__, __LINE__);
        base_assert(0, "next_time > event->time", __FILE__, __LINE__,
                    "Repeat interval too small for the event's time");
      }
      event->time = next;
      // The same event and payload are reused under a new id, so the event runs after those
      // already queued for that time.
      queue_event(sim, event);
      return 1;
    }
  }
  free_payload(event);
  base_free(event, sizeof(Rmsim_Event), __FILE__, __LINE__);
  return 1;
}

// The rules are tried in a fixed order: linked product, custom callback, explicit control, bid
// price, default. The first one that decides ends the search. The result is 0 for refusal, a
// positive value for acceptance and -1 when nothing decided.
int32_t rmsim_accept_demand(Rmsim* sim, Rmsim_Demand_Arrival* e) {
  rmsim_internal::check_arrival(sim, e);
  // This value accepts without consulting any policy; room and price are still tested by
  // handle_arrival.
  if (e->linked_product == -2) return 1;
  if (e->linked_product >= 0 && e->linked_product != e->product) {
    check_product(sim, e->linked_product);
    // The decision is made as if the linked product had been asked for over the same stay. In the
    // copy the product equals linked_product, so the nested call does not follow the link again.
    Rmsim_Demand_Arrival copy = *e;
    copy.product = e->linked_product;
    if (e->linked_type != -1) copy.type = e->linked_type;
    const bool suspend_bid_price =
        copy.type == FIXED_PRICE && (sim->acceptance_policy & RMSIM_ACCEPT_BID_PRICE) != 0;
    // The bit is known to be set here, so the exclusive or clears it.
    if (suspend_bid_price) sim->acceptance_policy ^= RMSIM_ACCEPT_BID_PRICE;
    struct Restore {
      Rmsim* sim;
      bool on;
      // Runs after the nested call has produced its result, and also when an exception leaves it,
      // so the bid-price bit is not lost for later requests.
      ~Restore() {
        if (on) sim->acceptance_policy |= RMSIM_ACCEPT_BID_PRICE;
      }
    } restore{sim, suspend_bid_price};
    return rmsim_accept_demand(sim, &copy);
  }
  if ((sim->acceptance_policy & RMSIM_ACCEPT_CUSTOM) != 0) {
    base_assert(sim->custom_acceptance != nullptr ? 1 : 0, "sim->custom_acceptance != NULL",
                __FILE__, __LINE__, "Custom acceptance policy not defined");
    const int32_t r = sim->custom_acceptance(sim, e);
    // A negative answer from the callback passes the decision to the next rule.
    if (r >= 0) return r;
  }
  if ((sim->acceptance_policy & RMSIM_ACCEPT_EXPLICIT) != 0) {
    const Rmsim_Explicit_Control* control =
        rmsim_internal::find_control(sim, e->product, e->service_period, e->service_length);
    // A control may exist with no acceptance of its own, marked -1, and then the later rules
    // decide.
    if (control != nullptr && control->acceptance != -1) return control->acceptance;
  }
  // When this rule applies its answer is final and the default is not consulted. Unless
  // bid_price_all_types is set, it covers fixed-price requests, and the others only under fare
  // pricing.
  if ((sim->acceptance_policy & RMSIM_ACCEPT_BID_PRICE) != 0 &&
      (sim->bid_price_all_types != 0 || e->type == FIXED_PRICE ||
       sim->pricing_policy == RMSIM_PRICE_FARE)) {
    const double price = rmsim_get_price(sim, e);
    double cost = 0;
    int32_t n_items = 0;
    const Rmsim_Product_Resource* items = items_of(sim, e->product, &n_items);
    for (int32_t i = 0; i < n_items; ++i) {
      for (int32_t t = e->service_period; t < e->service_period + e->service_length; ++t) {
        cost += sim->bid_price[t][items[i].index] * items[i].quantity;
      }
    }
    // Equality accepts. With bid prices 40 and 50 over two nights at quantity 1 the cost is 90, so
    // a price of 90 passes and 89 does not.
    return cost <= price ? 1 : 0;
  }
  if (sim->default_acceptance == 1) return 1;
  if (sim->default_acceptance == 0) return 0;
  // Counted as an error, but the run goes on: the request is then decided by room and price.
  base_log("ERROR2",
           "Explicit acceptance not found for demand arrival [type:%s product:%d "
           "service_period:%d fare:%f demand:%f]\n",
           type_text(e->type), e->product, e->service_period, e->fare, e->demand);
  return -1;
}

// Each night is filled from the resource's own capacity first and then from its upgrades in list
// order. Capacity is changed in place, so the room should be measured beforehand, as
// handle_arrival does.
void rmsim_allocate_demand(Rmsim* sim, int32_t product, int32_t service_period,
                           int32_t service_length, double amount) {
  check_product(sim, product);
  base_assert(service_period >= 0 && service_length > 0 &&
                      service_length <= sim->num_service_periods - service_period
                  ? 1
                  : 0,
              "stay within the horizon", __FILE__, __LINE__, "Invalid stay");
  int32_t n_items = 0;
  const Rmsim_Product_Resource* items = items_of(sim, product, &n_items);
  for (int32_t i = 0; i < n_items; ++i) {
    const int32_t r = items[i].index;
    const double q = items[i].quantity;
    int32_t n_up = 0;
    const int32_t* ups = upgrades_of(sim, r, &n_up);
    for (int32_t t = service_period; t < service_period + service_length; ++t) {
      double& own = sim->capacity[t][r];
      // take counts units of the product, not of the resource, which is why capacity is divided by
      // q here and multiplied back below. With own capacity 2, quantity 1 and amount 5, take is 2
      // and 3 units are left for the upgrades.
      const double take = std::min(own / q, amount);
      // The floor at zero absorbs a tiny negative left by rounding.
      own = std::max(0.0, own - q * take);
      double rest = amount - take;
      if (rest > RMSIM_TOL) {
        for (int32_t k = 0; k < n_up && std::fabs(rest) > RMSIM_TOL; ++k) {
          const int32_t u = ups[k];
          const double limit = sim->upgrade_limit[t][u];
          const double cap = sim->capacity[t][u];
          // Unlike the availability test, a limit of 0 does not bound here.
          const double most = limit <= 0 ? cap : std::min(cap, limit);
          // Takes what this upgrade can give or what is still needed, whichever is smaller; any
          // remainder goes to the next upgrade in the list.
          const double use = most / q <= rest ? most / q : rest;
          sim->capacity[t][u] = std::max(0.0, cap - q * use);
          sim->upgrade_limit[t][u] = std::max(0.0, limit - q * use);
          rest -= use;
        }
      }
      // Compared within the tolerance, because repeated subtraction of fractions rarely ends at
      // exactly zero.
      base_assert(std::fabs(rest) <= RMSIM_TOL ? 1 : 0, "FL_EQ_0(tmp_amt, 1000*MACEPS)", __FILE__,
                  __LINE__, "All the demand was not allocated");
    }
  }
}

}  // extern "C"
