// The set-up of the randomized LP: the index structures its model, simulations and occupancy
// forecast read, hung off the manager.
#include "lp/rlp/rlp_init.h"

#include <cfloat>
#include <cmath>

#include "base/exception.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_product_resources.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"

namespace {

// The set-up reads a product's stay and its prod_cs from this one point, so the points of one grid
// are taken to agree on both. Null when the grid is empty.
const Belu_Opt_Los_Prod_Demand* first_point(const Rlp_Product* p) {
  return p->price_grid_list.size > 0
             ? opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(p->price_grid_list, 0)
             : nullptr;
}

// The start night and service-length index of the product's stays; false for a product that
// has no price point or whose stay the horizon or the service lengths do not know.
bool stay_of(const Belu_Opt_Manager* m, const Rlp_Product* p, int32_t* od, int32_t* los) {
  const Belu_Opt_Los_Prod_Demand* d = first_point(p);
  if (d == nullptr || d->prod_cs == nullptr) return false;
  *od = d->arrival_dt - m->opt_start_period;
  *los = reverse_map_get_index(d->los, m->instance->service_key_map);
  // Both indices are written before this test, so after a false return they can be out of range
  // and must not be used. An arrival_dt of 105 with opt_start_period 100 gives night 5, which
  // passes when num_od is at least 6.
  return *od >= 0 && *od < m->num_od && *los >= 0 && *los < m->num_los;
}

Rlp_Product* product_at(const Belu_Opt_Manager* m, int32_t j) {
  return opt_ref_list_at<Rlp_Product>(m->rlp_product_list, j);
}

// Callers keep the size beside the pointer, because free_pool works out the byte count from it.
// Size 0 gives null, which slice does not touch since it skips empty sets.
int32_t* pool_of(int32_t size) {
  return size > 0
             ? static_cast<int32_t*>(base_malloc(static_cast<uint64_t>(size) * sizeof(int32_t),
                                                 __FILE__, __LINE__, "pool_size * sizeof(int)"))
             : nullptr;
}

void free_pool(int32_t* pool, int32_t size) {
  if (pool != nullptr) BASE_FREE(pool, static_cast<uint64_t>(size) * sizeof(int32_t));
}

// Gives each set with members the next slice of the pool and empties it for the filling pass.
void slice(IntList* sets, int32_t count, int32_t* pool) {
  // Counts 2, 0, 3 put the first set at pool + 0 and the third at pool + 2, and leave the second
  // as it is. The zeroed counts then serve as write positions, so the filling pass must add
  // exactly the members counted before, or a set runs into its neighbour's slice.
  int32_t next = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (sets[i].count == 0) continue;
    sets[i].items = pool + next;
    next += sets[i].count;
    sets[i].count = 0;
  }
}

// Runs before each build as well as at release. The size is reset with the pointers because the
// counting pass adds to it, and a leftover would oversize the next pool. The dimensions must still
// be those the table was made with.
void free_sets_rsl(Belu_Opt_Manager* m) {
  OPT_TABLE_3D_FREE(IntList, m->Rlp_prod_sets_rsl, m->num_rc, m->num_od, m->num_los);
  m->Rlp_prod_sets_rsl = nullptr;
  free_pool(m->Rlp_prod_sets_rsl_pool, m->Rlp_prod_sets_rsl_pool_size);
  m->Rlp_prod_sets_rsl_pool = nullptr;
  m->Rlp_prod_sets_rsl_pool_size = 0;
}

void free_sets_rs(Belu_Opt_Manager* m) {
  OPT_TABLE_2D_FREE(IntList, m->Rlp_prod_sets_rs, m->num_rc, m->num_od);
  m->Rlp_prod_sets_rs = nullptr;
  free_pool(m->Rlp_prod_sets_rs_pool, m->Rlp_prod_sets_rs_pool_size);
  m->Rlp_prod_sets_rs_pool = nullptr;
  m->Rlp_prod_sets_rs_pool_size = 0;
}

// Building and releasing the rebook lists both go through this filter, so a pair's excluded flag
// has to stay the same in between for the release to reach its bookings.
template <typename F>
void for_each_pair(Belu_Opt_Manager* m, F&& f) {
  const Belu_Instance* instance = m->instance;
  if (instance->prod_cs_matrix == nullptr) return;
  for (int32_t p = 0; p < m->num_prod; ++p) {
    for (int32_t s = 0; s < m->num_cs; ++s) {
      Belu_Prod_Cs* pair = instance->prod_cs_matrix[p][s];
      if (pair != nullptr && pair->excluded == 0) f(pair);
    }
  }
}

template <typename F>
void for_each_booking(Belu_Opt_Manager* m, Belu_Prod_Cs* pair, F&& f) {
  // The position in sold_lists is the night index handed to f, which the rebook set-up uses
  // directly as the start night of the product sets.
  for (int32_t od = 0; od < m->num_od && pair->sold_lists != nullptr; ++od) {
    Sold_List* list = pair->sold_lists[od];
    for (int32_t i = 0; list != nullptr && i < list->size; ++i) {
      Sold_Info* o = opt_ref_list_at<Sold_Info>(*list, i);
      if (o != nullptr) f(od, o);
    }
  }
}

// rebook_count is also the allocated length of both arrays, so they must be allocated at exactly
// that length. After the reset a second call frees nothing.
void free_rebook_lists(Sold_Info* o) {
  if (o->rebook_count > 0) {
    const auto n = static_cast<uint64_t>(o->rebook_count);
    BASE_FREE(o->rebook_products, n * sizeof(int32_t));
    BASE_FREE(o->rebook_infos, n * sizeof(Cancel_Rebook_Info*));
  }
  o->rebook_count = 0;
  o->rebook_products = nullptr;
  o->rebook_infos = nullptr;
}

uint64_t level_1_images(const Belu_Opt_Manager* m, int32_t windows) {
  return static_cast<uint64_t>(m->num_prod) * static_cast<uint64_t>(m->num_cs) *
         static_cast<uint64_t>(m->num_od) * static_cast<uint64_t>(windows);
}

// The window count and table shape are worked out again here, not stored, so sampling_level,
// dynamic_price, num_bw and the table dimensions must not change while images exist.
void free_images(Belu_Opt_Manager* m) {
  if (m->rlp_product_images == nullptr) return;
  const int32_t windows = belu_opt_rlp_image_windows(m);
  if (m->sampling_level == 2) {
    OPT_TABLE_2D_FREE(RLP_Product_Image, static_cast<Rlp_Images_By_Night>(m->rlp_product_images),
                      m->num_od, windows);
  } else if (m->sampling_level == 1) {
    auto images = static_cast<Rlp_Images_By_Product>(m->rlp_product_images);
    // The image block is reached through the table's first leaf, so it has to be freed before the
    // table itself.
    BASE_FREE(images[0][0][0], level_1_images(m, windows) * sizeof(RLP_Product_Image));
    OPT_TABLE_3D_FREE(RLP_Product_Image*, images, m->num_prod, m->num_cs, m->num_od);
  }
  m->rlp_product_images = nullptr;
}

}  // namespace

extern "C" {

int32_t belu_opt_rlp_image_windows(const Belu_Opt_Manager* m) {
  return m->instance->dynamic_price != 0 ? m->num_bw : 2;
}

// With 2 windows, hb_id 0 goes to column 0 while 1, 5 and -3 all go to column 1; with 4 windows, 7
// goes to column 3.
int32_t belu_opt_rlp_image_column(int32_t hb_id, int32_t windows) {
  const int32_t b = hb_id < 0 ? -hb_id : hb_id;
  return b < windows ? b : windows - 1;
}

// Works in two passes over the same products: the first counts members per set and in total, then
// the pool is allocated and sliced, and the second writes the indices. Both passes must skip the
// same products. Counts are added to without being set first, which relies on the table starting
// zeroed.
void belu_opt_rlp_init_product_sets_rsl(Belu_Opt_Manager* m) {
  free_sets_rsl(m);
  m->Rlp_prod_sets_rsl = OPT_TABLE_3D(IntList, m->num_rc, m->num_od, m->num_los);
  const int32_t sets = m->num_rc * m->num_od * m->num_los;
  if (sets <= 0) return;
  // Treats the table's leaves as one contiguous array, so that slice can walk all the sets with a
  // single index.
  IntList* all = m->Rlp_prod_sets_rsl[0][0];
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t j = 0; j < m->rlp_product_list.size; ++j) {
      int32_t od = 0;
      int32_t los = 0;
      const Rlp_Product* p = product_at(m, j);
      if (!stay_of(m, p, &od, &los)) continue;
      const Opt_Product_Resources uses(first_point(p)->prod_cs->product);
      for (const Opt_Res_Use& use : uses) {
        IntList& set = m->Rlp_prod_sets_rsl[use.index][od][los];
        // A product using two resources is entered in two sets. Since j rises, the members of each
        // set are in ascending index.
        if (pass == 1) set.items[set.count] = j;
        set.count += 1;
        if (pass == 0) m->Rlp_prod_sets_rsl_pool_size += 1;
      }
    }
    if (pass == 0) {
      m->Rlp_prod_sets_rsl_pool = pool_of(m->Rlp_prod_sets_rsl_pool_size);
      slice(all, sets, m->Rlp_prod_sets_rsl_pool);
    }
  }
}

// Spreads each start-night set over the nights its stay occupies, so it needs the sets by
// resource, start night and service length to be current. It uses the same count, slice and fill
// passes.
void belu_opt_rlp_init_product_sets_rs(Belu_Opt_Manager* m) {
  free_sets_rs(m);
  m->Rlp_prod_sets_rs = OPT_TABLE_2D(IntList, m->num_rc, m->num_od);
  const int32_t sets = m->num_rc * m->num_od;
  if (sets <= 0 || m->Rlp_prod_sets_rsl == nullptr) return;
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t rc = 0; rc < m->num_rc; ++rc) {
      for (int32_t od = 0; od < m->num_od; ++od) {
        for (int32_t los = 0; los < m->num_los; ++los) {
          const IntList& from = m->Rlp_prod_sets_rsl[rc][od][los];
          const int32_t L = reverse_map_get_key(los, m->instance->service_key_map);
          // Nights past the horizon are cut off: with num_od 10, a stay of 3 from night 8 counts
          // on nights 8 and 9 only.
          const int32_t end = od + L < m->num_od ? od + L : m->num_od;
          for (int32_t n = od; n < end; ++n) {
            IntList& set = m->Rlp_prod_sets_rs[rc][n];
            for (int32_t i = 0; pass == 1 && i < from.count; ++i) {
              set.items[set.count + i] = from.items[i];
            }
            set.count += from.count;
            if (pass == 0) m->Rlp_prod_sets_rs_pool_size += from.count;
          }
        }
      }
    }
    if (pass == 0) {
      m->Rlp_prod_sets_rs_pool = pool_of(m->Rlp_prod_sets_rs_pool_size);
      slice(m->Rlp_prod_sets_rs[0], sets, m->Rlp_prod_sets_rs_pool);
    }
  }
}

// For each booking, finds the RLP products that have the same start night and service length and
// belong to the prod_cs of one of the pair's cancel-rebook terms. The two result arrays run in
// parallel: entry i holds a product index and the term that led to it.
void belu_opt_rlp_init_cancel_rebook_products(Belu_Opt_Manager* m) {
  if (m->Rlp_prod_sets_rsl == nullptr) return;
  const REVERSE_MAP* lengths = m->instance->service_key_map;
  for_each_pair(m, [m, lengths](Belu_Prod_Cs* pair) {
    const Array_List_Struct& terms = pair->cancel_rebook_list;
    for_each_booking(m, pair, [&](int32_t od, Sold_Info* o) {
      free_rebook_lists(o);
      const int32_t los =
          reverse_map_get_index(o->service_length, const_cast<REVERSE_MAP*>(lengths));
      // The old lists are already freed at this point, so a booking that drops out here ends with
      // count 0 and null arrays, not with results of an earlier run.
      if (los < 0 || los >= m->num_los || o->sold < 1 || terms.size == 0) return;
      // At most every product of every term's set: sized by a first count.
      int32_t most = 0;
      for (int32_t t = 0; t < terms.size; ++t) {
        const auto* ci = opt_ref_list_at<Cancel_Rebook_Info>(terms, t);
        const Opt_Product_Resources uses(ci->prod_cs != nullptr ? ci->prod_cs->product : nullptr);
        // Looking under the first resource is enough, as a product is listed under every resource
        // it uses; searching the others would find the same products again.
        if (uses.count() > 0) most += m->Rlp_prod_sets_rsl[uses[0].index][od][los].count;
      }
      if (most == 0) return;
      auto* products =
          static_cast<int32_t*>(BASE_MALLOC(static_cast<uint64_t>(most) * sizeof(int32_t)));
      auto* infos = static_cast<Cancel_Rebook_Info**>(
          BASE_MALLOC(static_cast<uint64_t>(most) * sizeof(Cancel_Rebook_Info*)));
      int32_t found = 0;
      for (int32_t t = 0; t < terms.size; ++t) {
        auto* ci = opt_ref_list_at<Cancel_Rebook_Info>(terms, t);
        const Opt_Product_Resources uses(ci->prod_cs != nullptr ? ci->prod_cs->product : nullptr);
        if (uses.count() == 0) continue;
        const IntList& set = m->Rlp_prod_sets_rsl[uses[0].index][od][los];
        for (int32_t i = 0; i < set.count; ++i) {
          const Belu_Opt_Los_Prod_Demand* d = first_point(product_at(m, set.items[i]));
          // The set holds whatever products share the resource and stay, so those of another
          // prod_cs are dropped here.
          if (d == nullptr || d->prod_cs != ci->prod_cs) continue;
          products[found] = set.items[i];
          infos[found++] = ci;
        }
      }
      // Copies the matches into arrays of the exact length, which free_rebook_lists depends on.
      // Two terms with sets of 3 and 2 give scratch arrays of 5; if one product matches in each,
      // the booking keeps arrays of 2.
      if (found > 0) {
        o->rebook_count = found;
        o->rebook_products =
            static_cast<int32_t*>(BASE_MALLOC(static_cast<uint64_t>(found) * sizeof(int32_t)));
        o->rebook_infos = static_cast<Cancel_Rebook_Info**>(
            BASE_MALLOC(static_cast<uint64_t>(found) * sizeof(Cancel_Rebook_Info*)));
        for (int32_t i = 0; i < found; ++i) {
          o->rebook_products[i] = products[i];
          o->rebook_infos[i] = infos[i];
        }
      }
      BASE_FREE(products, static_cast<uint64_t>(most) * sizeof(int32_t));
      BASE_FREE(infos, static_cast<uint64_t>(most) * sizeof(Cancel_Rebook_Info*));
    });
  });
}

// Reads ref_price_idx, so the reference price points must be chosen first. Old images are released
// before the new table is made.
void belu_opt_rlp_init_product_images(Belu_Opt_Manager* m) {
  base_assert(m->rlp_product_list.size > 0 ? 1 : 0, "m->rlp_product_list_size > 0", __FILE__,
              __LINE__, "RLP: Empty product set!");
  free_images(m);
  const int32_t windows = belu_opt_rlp_image_windows(m);
  if (m->sampling_level == 2) {
    m->rlp_product_images = OPT_TABLE_2D(RLP_Product_Image, m->num_od, windows);
    base_assert(m->rlp_product_images != nullptr ? 1 : 0, "ptr!=NULL", __FILE__, __LINE__,
                "RLP: memory allocation error.");
  } else if (m->sampling_level == 1) {
    auto images = OPT_TABLE_3D(RLP_Product_Image*, m->num_prod, m->num_cs, m->num_od);
    const uint64_t n = level_1_images(m, windows);
    base_assert(images != nullptr && n > 0 ? 1 : 0, "ptr!=NULL", __FILE__, __LINE__,
                "RLP: memory allocation error.");
    auto* block = static_cast<RLP_Product_Image*>(base_malloc(
        n * sizeof(RLP_Product_Image), __FILE__, __LINE__,
        "(m->num_prod) * (m->num_cs) * (m->num_od) * (effNumBW) * sizeof(RLP_Product_Image)"));
    RLP_Product_Image** leaves = images[0][0];
    const uint64_t cells = n / static_cast<uint64_t>(windows);
    // Each leaf gets its own run of windows images in the one block: with 2 windows, leaf 3 starts
    // at image 6.
    for (uint64_t i = 0; i < cells; ++i) leaves[i] = block + i * static_cast<uint64_t>(windows);
    m->rlp_product_images = images;
  } else {
    // Level 0 has no images and passes silently; an unknown level warns and is then treated the
    // same, leaving the table null.
    if (m->sampling_level != 0) {
      base_log("WARNING",
               "RLP: unknown value of the SAMPLING_LEVEL= option. Continue with the default "
               "level.\n");
    }
    return;
  }
  for (int32_t j = 0; j < m->rlp_product_list.size; ++j) {
    const Rlp_Product* p = product_at(m, j);
    if (p->ref_price_idx < 0) continue;
    const auto* r = opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(p->price_grid_list, p->ref_price_idx);
    const int32_t ss = r->arrival_dt - m->opt_start_period;
    base_assert(0 <= ss && ss < m->num_od ? 1 : 0, "0 <= ss && ss < m->num_od", __FILE__, __LINE__,
                "RLP: indexing error in service start period");
    const int32_t b = belu_opt_rlp_image_column(r->hb_id, windows);
    RLP_Product_Image* image = nullptr;
    if (m->sampling_level == 2) {
      image = &static_cast<Rlp_Images_By_Night>(m->rlp_product_images)[ss][b];
    } else {
      image = &static_cast<Rlp_Images_By_Product>(
          m->rlp_product_images)[r->prod_cs->product->index][r->prod_cs->cs->index][ss][b];
    }
    image->mean_sum += r->demand;
    // Standard deviations are added, not variances: variances 4 and 9 in one image give 2 + 3 = 5,
    // not the square root of 13.
    image->std_sum += std::sqrt(r->demand_var);
  }
}

// The order matters: the sets by night and the rebook targets read the sets built first, and the
// images read the reference price points chosen in the last loop.
void belu_opt_rlp_init(Belu_Opt_Manager* m) {
  belu_opt_rlp_init_product_sets_rsl(m);
  belu_opt_rlp_init_product_sets_rs(m);
  belu_opt_rlp_init_upgrade_edges(m);
  belu_opt_rlp_init_cancel_rebook_products(m);

  int32_t grid_values = 0;
  for (int32_t j = 0; j < m->rlp_product_list.size; ++j) {
    Rlp_Product* p = product_at(m, j);
    // Running total of grid sizes: sizes 3, 0, 2 give first indices 0, 3, 3, so a product without
    // price points shares its index with the next one.
    p->first_grid_value_idx = grid_values;
    grid_values += p->price_grid_list.size;
  }
  const Rlp_Product* p = m->rlp_product_list.size > 0 ? product_at(m, 0) : nullptr;
  base_assert(p != nullptr ? 1 : 0, "p!=NULL", __FILE__, __LINE__, "Empty RLP products set!");

  const int32_t distribution = m->instance->demand_distribution;
  // Only a warning and a finding are recorded; the instance's demand_distribution keeps its value.
  if (distribution != 1 && distribution != 2) {
    base_log("WARNING",
             "RLP: unknown random demand distribution! This is replaced by Gamma distribution.\n");
    belu_instance_note_finding(m->instance, DQ_SEVERITY_WARNING);
  }

  for (int32_t j = 0; j < m->rlp_product_list.size; ++j) {
    Rlp_Product* q = product_at(m, j);
    q->ref_price_idx = -1;
    double lowest = DBL_MAX;
    for (int32_t k = 0; k < q->price_grid_list.size; ++k) {
      const auto* d = opt_ref_list_at<Belu_Opt_Los_Prod_Demand>(q->price_grid_list, k);
      base_assert(d->demand >= 0 && d->demand_var >= 0 ? 1 : 0,
                  "mean >= 0 && (**d).demand.var >= 0", __FILE__, __LINE__,
                  "RLP: Invalid random demand. Negative mean or variance!");
      // The strict comparison keeps the earlier point on a tie: demands 0, 4, 2, 2 give index 2,
      // the 0 being under the floor.
      if (d->demand >= 1e-6 && d->demand < lowest) {
        lowest = d->demand;
        q->ref_price_idx = k;
      }
    }
  }
  belu_opt_rlp_init_product_images(m);
}

void belu_opt_rlp_init_delete(Belu_Opt_Manager* m) {
  free_sets_rs(m);
  free_sets_rsl(m);
  for_each_pair(m, [m](Belu_Prod_Cs* pair) {
    for_each_booking(m, pair, [](int32_t, Sold_Info* o) { free_rebook_lists(o); });
  });
  free_images(m);
}

}  // extern "C"
