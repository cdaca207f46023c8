// The booking simulator's prices (fare, resource prices by channel, FPLOS best available
// rates with interpolation, explicit prices, a caller's callback) and the heuristic refresh
// that turns occupancy into best available rates, bid prices and upgrade openings.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/exception.h"
#include "base/log.h"
#include "base/memory.h"
#include "testext/rmsim/rmsim.h"
#include "testext/rmsim/rmsim_internal.h"

namespace {

// Adds price times quantity for each resource and night of the stay, using the price table of the
// product's sales channel. Two nights at 80 and 100 with quantity 1 give 180.
double resource_price(Rmsim* sim, const Rmsim_Demand_Arrival* e) {
  const int32_t channel = sim->products[e->product].channel;
  base_assert(sim->resource_prices != nullptr ? 1 : 0, "sim->resource_prices != NULL", __FILE__,
              __LINE__, "Pricing policy not implemented");
  base_assert(channel >= 0 && channel < sim->resource_price_channels ? 1 : 0,
              "channel >= 0 && channel < sim->num_channels", __FILE__, __LINE__,
              "Invalid sales channel");
  const Array_List_Struct& list = sim->products[e->product].resources;
  const auto* items = static_cast<const Rmsim_Product_Resource*>(list.data);
  double price = 0;
  for (int32_t i = 0; i < list.size; ++i) {
    for (int32_t sp = e->service_period; sp < e->service_period + e->service_length; ++sp) {
      const double p = sim->resource_prices[channel][sp][items[i].index];
      // A price of zero or less counts as not specified and fails, so it cannot silently make the
      // stay cheaper.
      base_assert(p > 0 ? 1 : 0,
                  "sim->resource_prices[channel][sp][sim->products[p].resources[r].index] > 0",
                  __FILE__, __LINE__, "Resource price not specified");
      price += p * items[i].quantity;
    }
  }
  return price;
}

double explicit_price(Rmsim* sim, const Rmsim_Demand_Arrival* e) {
  const Rmsim_Explicit_Control* control =
      rmsim_internal::find_control(sim, e->product, e->service_period, e->service_length);
  // The stored price is returned as it stands, whatever the control says about acceptance.
  if (control != nullptr) return control->price;
  char* key = rmsim_internal::control_key(e->product, e->service_period, e->service_length);
  // Counted as an error; the run goes on with the price -1.
  base_log("ERROR2", "Explicit pricing not found for key %s", key);
  // The key was built only for the message and is owned here; the extra byte is its terminator.
  base_free(key, std::strlen(key) + 1, __FILE__, __LINE__);
  return -1.0;
}

// A positive table entry is a rate, a negative one means no rate for that length, and zero is
// refused as an error. Lengths are stored from index 0, so a stay of n nights is read at n - 1.
double fplos_price(Rmsim* sim, const Rmsim_Demand_Arrival* e) {
  base_assert(sim->bar_price != nullptr ? 1 : 0, "sim->bar_price != NULL", __FILE__, __LINE__,
              "FPLOS pricing policy not defined");
  // The table keeps the lengths it was made with, even if fplos_max_los changed since.
  const int32_t max_los = std::min(sim->fplos_max_los, sim->bar_price_los);
  base_assert(e->service_length <= max_los ? 1 : 0, "e->service_length <= sim->fplos_max_los",
              __FILE__, __LINE__, "Demand LOS larger than FPLOS-defined fplos_max_los");
  const int32_t s = e->service_period;
  const int32_t n = e->service_length;
  const int32_t p = e->product;
  const double own = sim->bar_price[s][n - 1][p];
  base_assert(own != 0 ? 1 : 0,
              "sim->bar_price[e->service_period][e->service_length-1][e->product] != 0", __FILE__,
              __LINE__, "BAR price set to zero!");
  if (own > 0) return own;

  // No rate of its own: interpolate between the nearest shorter and longer stays with rates.
  const int32_t longest = std::min(max_los, sim->num_service_periods - s);
  int32_t upper = 0;
  for (int32_t los = n + 1; los <= longest; ++los) {
    if (sim->bar_price[s][los - 1][p] > 0) {
      upper = los;
      break;
    }
  }
  // Without a longer stay to lean on, the request gets its own fare as price, even if a shorter
  // stay has a rate.
  if (upper == 0) return e->fare;
  const double upper_rate = sim->bar_price[s][upper - 1][p];
  for (int32_t los = n - 1; los >= 1; --los) {
    const double lower_rate = sim->bar_price[s][los - 1][p];
    if (lower_rate > 0) {
      // Linear between the two neighbours. For 3 nights, with 200 at 2 nights and 440 at 5, the
      // price is 200 + 1 * 240 / 3 = 280.
      return lower_rate + (n - los) * (upper_rate - lower_rate) / (upper - los);
    }
  }
  // With no shorter rate, the longer one is shared out per night: 400 for 4 nights makes 300 for
  // 3.
  return n * upper_rate / upper;
}

}  // namespace

extern "C" {

// The arrival is checked first because the pricing policies index their tables with its product
// and stay. Fixed-price requests get their fare under every policy.
double rmsim_get_price(Rmsim* sim, Rmsim_Demand_Arrival* e) {
  rmsim_internal::check_arrival(sim, e);
  if (e->type == FIXED_PRICE || sim->pricing_policy == RMSIM_PRICE_FARE) return e->fare;
  switch (sim->pricing_policy) {
    case RMSIM_PRICE_RESOURCE:
      return resource_price(sim, e);
    case RMSIM_PRICE_EXPLICIT:
      return explicit_price(sim, e);
    case RMSIM_PRICE_FPLOS:
      return fplos_price(sim, e);
    case RMSIM_PRICE_CUSTOM:
      base_assert(sim->custom_pricing != nullptr ? 1 : 0, "sim->custom_pricing != NULL", __FILE__,
                  __LINE__, "Custom pricing policy not defined");
      return sim->custom_pricing(sim, e);
    default:
      base_assert(0, "0==1", __FILE__, __LINE__, "Pricing policy not implemented");
      return -1.0;
  }
}

// Works in three steps that build on each other: occupancy sets the best available rates, the
// one-night rates set the bid prices, and comparing bid prices opens upgrades. All checks come
// before the first write, so a failed one leaves the tables unchanged.
void rmsim_heuristic_refresh(Rmsim* sim) {
  BM_Sim_Heuristic_Refresh_Data* h = sim->heuristic_refresh_data;
  base_assert(h != nullptr && sim->bar_price != nullptr && sim->bid_price != nullptr ? 1 : 0,
              "heuristic_refresh_data, bar_price and bid_price present", __FILE__, __LINE__,
              "Heuristic refresh needs its data, FPLOS pricing and the bid-price policy");
  for (int32_t r = 0; r < sim->num_resources; ++r) {
    const int32_t p = sim->resource_bar_product[r];
    base_assert(p >= 0 && p < sim->num_products ? 1 : 0,
                "resource_bar_product[r] >= 0 && resource_bar_product[r] < sim->num_products",
                __FILE__, __LINE__, "Invalid resource_bar_product");
  }
  const int32_t nights = sim->num_service_periods;
  const int32_t resources = sim->num_resources;
  const int32_t max_los = std::min(sim->fplos_max_los, sim->bar_price_los);
  const int32_t points = h->num_price_points;

  for (int32_t t = 0; t < nights; ++t) {
    // Running sums over the stay's nights: each longer stay adds one night's resources in
    // order to the sums of the shorter one, the same additions as summing it afresh.
    double remaining = 0;
    double total = 0;
    for (int32_t l = 0; l < max_los; ++l) {
      int32_t k = 0;
      if (points >= 1) {
        const int32_t night = t + l;
        // Nights beyond the horizon add nothing, so a stay running over the edge keeps the
        // occupancy of its nights inside.
        if (night < nights) {
          for (int32_t r = 0; r < resources; ++r) {
            remaining += sim->capacity[night][r];
            total += static_cast<double>(sim->total_capacity[night][r]);
          }
        }
        // With no capacity at all the division is skipped and k stays 0, the first price point.
        if (total > 0) {
          const double occupancy = 1 - remaining / total;
          double cumulated = 0;
          for (k = 0; k < points; ++k) {
            cumulated += h->occupancy_steps[k];
            // Finds the step whose running sum first exceeds the occupancy. With steps 0.5, 0.3
            // and 0.2, occupancy 0.6 gives k = 1, and so does exactly 0.5. At full occupancy no
            // step exceeds it and k ends at points.
            if (cumulated - occupancy > RMSIM_TOL) break;
          }
        }
      }
      double* bar = sim->bar_price[t][l];
      for (int32_t p = 0; p < sim->num_products; ++p) {
        const Price_Grid& grid = h->price_grids[p][t][l];
        if (grid.size <= 0) {
          // The negative mark is what makes fplos_price interpolate for this length.
          bar[p] = -1.0;
        } else {
          const auto* infos = static_cast<Price_Info* const*>(grid.data);
          // The index is held to the grid's last price, both when k has run past the steps and
          // when the grid has fewer prices than there are steps.
          bar[p] = infos[std::min(k, grid.size - 1)]->price;
        }
      }
    }
  }

  for (int32_t t = 0; t < nights; ++t) {
    for (int32_t r = 0; r < resources; ++r) {
      // The one-night rate of the product tied to the resource is scaled by the factor: 120 at 0.5
      // gives a bid price of 60.
      sim->bid_price[t][r] =
          h->bid_price_factor * sim->bar_price[t][0][sim->resource_bar_product[r]];
    }
  }

  if (sim->upgrade_limit != nullptr) {
    if (nights > 0 && resources > 0) {
      // Closes every upgrade before the loop below reopens some. The whole table is filled through
      // its first row, which relies on the cells being one block; the 64-bit product keeps the
      // cell count from overflowing.
      std::fill(sim->upgrade_limit[0],
                sim->upgrade_limit[0] + static_cast<int64_t>(nights) * resources, 0.0);
    }
    // A target can be listed by several resources. One that qualifies is enough to open it for
    // that night, and the others do not close it again. A target at bid price 60 opens for a
    // source at 60 or more, but not for one at 50.
    for (int32_t i = 0; i < resources; ++i) {
      const Array_List_Struct& list = sim->resources[i].upgrades;
      const auto* targets = static_cast<const int32_t*>(list.data);
      for (int32_t u = 0; u < list.size; ++u) {
        const int32_t j = targets[u];
        for (int32_t t = 0; t < nights; ++t) {
          // Open without bound while the better room is not dearer than one that may move up.
          if (sim->bid_price[t][i] >= sim->bid_price[t][j]) sim->upgrade_limit[t][j] = -1.0;
        }
      }
    }
  }
}

}  // extern "C"
