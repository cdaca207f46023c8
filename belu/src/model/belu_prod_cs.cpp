// The pair of a product and a customer segment: the unit for which demand is forecast, prices are
// offered and decisions are made, with the records it holds: stays on the books, demand ...
#include "model/belu_prod_cs.h"

#include <algorithm>

#include "base/command.h"
#include "base/memory.h"
#include "base/ordered_array.h"
#include "base/reverse_map.h"
#include "base/text.h"
#include "base/thread_context.h"
#include "model/belu_control_grp.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_product.h"
#include "model/row_checks.h"

namespace {

// Starting capacities of the pair's lists. Each is handed to the list as its first capacity, and
// append passes the capacity by address with every insert.
constexpr int32_t kSoldCapacity = 10;
constexpr int32_t kPastSoldCapacity = 5;
constexpr int32_t kDemandCapacity = 5;
constexpr int32_t kCancelRebookCapacity = 5;
constexpr int32_t kRevAdjustmentCapacity = 40;
constexpr int32_t kPriceCapacity = 5;
constexpr int32_t kOverrideBuckets = 40;

constexpr const char* kPriceGridTable = "PRICE_GRID_FORECAST";

// A list of pointers. With storage_later its storage is made by the first insert: most of a
// pair's stay slots and adjustment lists stay empty, and a horizon of a year has a slot per
// night for every pair.
void init_pointer_list(Array_List_Struct* list, int32_t capacity, bool storage_later = false) {
  // These fields are set in both modes, because append reads type_size and pool from the list on
  // every insert, including the first insert into a list that has no storage yet.
  list->capacity = capacity;
  list->by_value = 0;
  list->type_size = sizeof(void*);
  list->pool = base_get_pool();
  if (storage_later) {
    // A NULL data pointer with size 0 reads as an empty list. The capacity set above stays as the
    // size wanted when the first insert makes the storage.
    list->data = nullptr;
    list->size = 0;
    return;
  }
  init_array_list(&list->data, &list->size, &list->capacity, list->type_size, 0, list->pool,
                  __FILE__, __LINE__);
}

Array_List_Struct* new_pointer_list(int32_t capacity, const char* label,
                                    bool storage_later = false) {
  auto* list = static_cast<Array_List_Struct*>(
      base_malloc(sizeof(Array_List_Struct), __FILE__, __LINE__, label));
  init_pointer_list(list, capacity, storage_later);
  return list;
}

// Passes the list's data, size and capacity by address, so that storage made or moved by the
// insert is recorded in the list itself. The element is a pointer; the record it points to is not
// copied.
void append(Array_List_Struct* list, void* element) {
  insert_array_list(&list->data, &list->size, &list->capacity, element, -1, list->type_size, 0,
                    list->pool, __FILE__, __LINE__);
}

// A zero-filled array of n pointers.
template <typename T>
T** pointer_array(int64_t n, const char* label) {
  // Callers rely on the zero fill: a NULL entry means that the row, list or cell has not been
  // made. The byte count is worked out in 64 bits, so a large n does not overflow.
  return static_cast<T**>(
      base_malloc(sizeof(T*) * static_cast<uint64_t>(n), __FILE__, __LINE__, label));
}

// A map that was never made counts as having no keys, so loops bounded by this count do nothing.
int32_t key_count(const REVERSE_MAP* map) {
  return map != nullptr ? map->max_keys : 0;
}

// The pair keeps no instance pointer of its own, so pair->cs must be set before any function that
// calls this.
Belu_Instance* instance_of(const Belu_Prod_Cs* pair) {
  return pair->cs->belu_instance;
}

// The no-show record is made together with the cell and starts with all rates and refund percents
// at 0. belu_prod_cs_set_noshow_forecast writes through cell->noshow without a NULL test, so a
// cell must not be made without it.
Price_Point_Demand* new_cell() {
  auto* cell = static_cast<Price_Point_Demand*>(
      base_malloc(sizeof(Price_Point_Demand), __FILE__, __LINE__, "sizeof(Price_Point_Demand)"));
  cell->overridden = 0;
  init_pointer_list(&cell->prices, kPriceCapacity);
  cell->noshow = static_cast<NoShowFcst*>(
      base_malloc(sizeof(NoShowFcst), __FILE__, __LINE__, "sizeof(NoShowFcst)"));
  return cell;
}

// Gives 0 when the thread has no context or no command, which belu_prod_cs_add_sold_info treats
// like every mode other than 1: the row's own rates are kept.
int32_t opemode_of_thread() {
  const Base_Thread_Local* ctx = base_get_thread_local();
  return ctx != nullptr && ctx->command != nullptr ? ctx->command->opemode : 0;
}

// The cell that a cancellation or refund row addresses, or NULL when the row is ignored
// (reported with message 38 or 36 where the row's keys are wrong).
Price_Point_Demand* noshow_cell(Belu_Prod_Cs* pair, int32_t service_start, int32_t service_length,
                                int32_t booking_window_id, const char* table) {
  Belu_Instance* in = instance_of(pair);
  char16_t wide_table[64];
  base_to_wide(table, wide_table);
  const int64_t instance_id = in->id;
  const int64_t product_id = pair->product->id;
  const int64_t cs_id = pair->cs->id;
  // A missing service key map gives the same -1 as an unknown length, so both end in message 38.
  const int32_t k = in->service_key_map != nullptr
                        ? reverse_map_get_index(service_length, in->service_key_map)
                        : -1;
  // Slot of the start within the horizon, in 64 bits so that an extreme start cannot overflow the
  // subtraction. With a horizon of 30 periods from 100, starts 100 to 129 give slots 0 to 29; 99
  // gives -1 and 130 gives 30, and both are refused.
  const int64_t d = static_cast<int64_t>(service_start) - in->opt_start_period;
  if (k == -1 || d < 0 || d >= belu_instance_periods(in)) {
    belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_WARNING, table,
                                 belu_message_id(38), wide_table, instance_id, product_id, cs_id,
                                 static_cast<int64_t>(service_start),
                                 static_cast<int64_t>(service_length));
    return nullptr;
  }
  // Shared by the two ways a window id can be wrong: an id the map does not hold for a pair with
  // booking windows, and any id but -1 for a pair without them.
  const auto report_window = [&] {
    belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_WARNING, table,
                                 belu_message_id(36), wide_table, instance_id, product_id, cs_id,
                                 static_cast<int64_t>(booking_window_id));
  };
  // Only mode 1 looks the id up. The cell array is indexed by the window's position in the map,
  // not by its id.
  if (pair->has_booking_windows == 1) {
    const int32_t b = in->booking_window_map != nullptr
                          ? reverse_map_get_index(booking_window_id, in->booking_window_map)
                          : -1;
    if (b < 0) {
      report_window();
      return nullptr;
    }
    // When the cells have not been made the row is dropped without a message, since its keys were
    // right.
    return pair->ppd_bw != nullptr ? pair->ppd_bw[d][k][b] : nullptr;
  }
  if (booking_window_id != -1) {
    report_window();
    return nullptr;
  }
  // A pair whose cells are not made yet (its booking-window mode unknown) has nowhere to keep
  // the rates.
  return pair->ppd != nullptr ? pair->ppd[d][k] : nullptr;
}

// The cell a pair's price grid is compared in: its only cell, or the first booking window's.
Price_Point_Demand* grid_cell(const Belu_Prod_Cs* pair, int32_t d, int32_t k) {
  // The key count is tested as well as the array: with no booking windows the innermost array has
  // no element 0 to read.
  if (pair->has_booking_windows == 1) {
    return pair->ppd_bw != nullptr && key_count(instance_of(pair)->booking_window_map) > 0
               ? pair->ppd_bw[d][k][0]
               : nullptr;
  }
  return pair->ppd != nullptr ? pair->ppd[d][k] : nullptr;
}

// A missing cell and a cell without prices both count as 0, so the grid check needs no separate
// case for cells that were never made.
int32_t price_count(const Price_Point_Demand* cell) {
  return cell != nullptr ? cell->prices.size : 0;
}

// Does no range check: the cell must exist and i must be below price_count(cell).
const Price_Demand* price_at(const Price_Point_Demand* cell, int32_t i) {
  return static_cast<const Price_Demand* const*>(cell->prices.data)[i];
}

// Only the first letter of control_type decides, in either case. A pair with no control type is
// not linked.
bool price_linked(const Belu_Prod_Cs* pair) {
  return pair->control_type != nullptr &&
         (pair->control_type[0] == 'L' || pair->control_type[0] == 'l');
}

// The list holds pointers to Price_Demand, and the comparison reads the int32 at the start of an
// element. The order is by price id only while price_id remains the first member of Price_Demand.
void sort_cell(Price_Point_Demand* cell) {
  sort_ordered_array(&cell->prices.data, &cell->prices.size, sizeof(void*), 0,
                     belu_prod_cs_compare_int);
}

// A price-grid finding: an error that makes the instance fatal outside data-quality mode.
template <typename... Args>
void grid_finding(Belu_Instance* in, int32_t number, Args... args) {
  // Every argument is widened to int64_t here, so callers can mix 32-bit ids and periods with
  // 64-bit ids and the message still receives one type throughout.
  belu_instance_report_message(in->id, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                               kPriceGridTable, belu_message_id(number),
                               static_cast<int64_t>(args)...);
  // Setting the status does not stop the check. The callers go on, so one run reports all the
  // findings of the grid.
  belu_instance_set_status(in, 4);
}

// Compares one cell of the anchor with the same cell of each linked pair, position by position
// rather than by searching for ids. Both lists must therefore be in the same order, which is why
// belu_prod_cs_sort_price_points has to run before the check.
void check_group_cell(Belu_Instance* in, const Control_Grp* group, int32_t d, int32_t k) {
  // Messages carry the real period and service length, so the slot and key index are turned back:
  // slot 3 of a horizon from 100 is reported as period 103.
  const int64_t period = static_cast<int64_t>(in->opt_start_period) + d;
  const int32_t length = reverse_map_get_key(k, in->service_key_map);
  const Belu_Prod_Cs* anchor = group->anchor;
  const Price_Point_Demand* anchor_cell = grid_cell(anchor, d, k);
  const int32_t n = price_count(anchor_cell);
  const auto* linked = static_cast<Belu_Prod_Cs* const*>(group->linked.data);
  const auto mismatch = [&](const Belu_Prod_Cs* x) {
    grid_finding(in, 73, period, length, in->id, x->product->id, x->cs->id);
  };
  // With no prices on the anchor, a linked pair that has prices in this cell is a mismatch,
  // reported once per pair.
  if (n == 0) {
    for (int32_t j = 0; j < group->linked.size; ++j) {
      if (price_linked(linked[j]) && price_count(grid_cell(linked[j], d, k)) > 0) {
        mismatch(linked[j]);
      }
    }
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    const Price_Demand* point = price_at(anchor_cell, i);
    // A point made by a price override holds -1.0 until the grid supplies its price, so one that
    // the grid never filled is reported here.
    if (point->price < 0) {
      grid_finding(in, 74, in->id, anchor->product->id, anchor->cs->id, point->price_id, period,
                   length);
    }
    for (int32_t j = 0; j < group->linked.size; ++j) {
      const Belu_Prod_Cs* x = linked[j];
      if (!price_linked(x)) continue;
      const Price_Point_Demand* cell = grid_cell(x, d, k);
      const int32_t m = price_count(cell);
      // A linked pair with no prices in this cell is passed over, without a finding.
      if (m == 0) continue;
      // A different number of prices leaves own NULL, which counts as a mismatch at every
      // position. With 3 anchor prices against 2, message 73 comes three times for the pair. With
      // ids 1, 2, 3 against 1, 3, 4 it comes twice, for the second and third positions.
      const Price_Demand* own = m == n ? price_at(cell, i) : nullptr;
      if (own == nullptr || own->price_id != point->price_id) {
        // The pair's own price is tested for its sign only when the ids agree, so one position
        // gives at most one finding per linked pair.
        mismatch(x);
      } else if (own->price < 0) {
        grid_finding(in, 74, in->id, x->product->id, x->cs->id, own->price_id, period, length);
      }
    }
  }
}

}  // namespace

// A block of records of one kind: a pair with few records takes a few small blocks, one with
// many takes blocks of a few megabytes, each of them a mapping of whole huge pages (its size
// leaves room for the pool's own header), so that filling it takes a page fault per 2 MB
// rather than per 4 KB; on a virtual machine those faults cost more than the records' writes.
struct Record_Block {
  // Links to the block made before this one. The list's head is the newest block, the only one
  // that still hands out records.
  Record_Block* next;
  // The pool the block came from, kept so that release_blocks returns it there whichever pool is
  // current by then.
  ZRPool* pool;
  uint64_t bytes;
  uint64_t used;  // bytes handed out after the header
};
// Records start right after the header, so a header size that is a multiple of 16 keeps the first
// record as well aligned as the block itself.
static_assert(sizeof(Record_Block) % 16 == 0);

namespace {

// Block sizes double from 16 KB to 32 KB and 64 KB. The next doubling, 128 KB, passes the small
// limit and is replaced by the large size of 4190208 bytes, and every later block has that size
// too.
constexpr uint64_t kFirstRecordBlock = 16 * 1024;
constexpr uint64_t kLastSmallRecordBlock = 64 * 1024;
constexpr uint64_t kLargeRecordBlock = 4 * 1024 * 1024 - 4096;

// A zero-filled record of size bytes (a multiple of 8) from the list's newest block.
void* carve(Record_Block** head, uint64_t size) {
  // Hands out the next unused bytes of the newest block, or of a fresh one when they do not
  // suffice. A fresh block is not tested again, so size must fit into the first block's 16 KB less
  // the header.
  Record_Block* block = *head;
  // The unsigned subtraction cannot wrap, because used never grows past the bytes that follow the
  // header. The unused tail of a block that is too full is left behind.
  if (block == nullptr || block->bytes - sizeof(Record_Block) - block->used < size) {
    uint64_t bytes = block == nullptr ? kFirstRecordBlock : 2 * block->bytes;
    if (bytes > kLastSmallRecordBlock) bytes = kLargeRecordBlock;
    ZRPool* pool = base_get_pool();
    auto* fresh =
        static_cast<Record_Block*>(base_pool_malloc(pool, bytes, __FILE__, __LINE__, "records"));
    // The older blocks stay reachable through next. Records in them are still in use, and
    // release_blocks needs the whole chain.
    fresh->next = block;
    fresh->pool = pool;
    fresh->bytes = bytes;
    *head = block = fresh;
  }
  // Blocks come zero-filled and each record is handed out once.
  void* record = reinterpret_cast<char*>(block + 1) + block->used;
  block->used += size;
  return record;
}

void release_blocks(Record_Block** head) {
  for (Record_Block* block = *head; block != nullptr;) {
    // The link is read before the free, since it lies inside the block being freed.
    Record_Block* next = block->next;
    // Freed with the size stored in the block, as sizes differ along the chain. All records carved
    // from the block become invalid at once.
    base_pool_free(block->pool, block, block->bytes, __FILE__, __LINE__);
    block = next;
  }
  *head = nullptr;
}

}  // namespace

extern "C" {

Demand_Fcst* belu_prod_cs_new_demand(Belu_Prod_Cs* pair) {
  // Records are laid end to end, so a size that is a multiple of 8 keeps each following one
  // aligned. A new member that breaks this stops the build here.
  static_assert(sizeof(Demand_Fcst) % 8 == 0 && alignof(Demand_Fcst) <= 8);
  return static_cast<Demand_Fcst*>(carve(&pair->demand_blocks, sizeof(Demand_Fcst)));
}

Price_Demand* belu_prod_cs_new_price(Belu_Prod_Cs* pair) {
  // The same layout rule as for demand entries. Prices have a chain of their own, so releasing the
  // demand blocks leaves them untouched.
  static_assert(sizeof(Price_Demand) % 8 == 0 && alignof(Price_Demand) <= 8);
  return static_cast<Price_Demand*>(carve(&pair->price_blocks, sizeof(Price_Demand)));
}

void belu_prod_cs_release_demand(Belu_Prod_Cs* pair, const Belu_Instance* instance) {
  if (pair->demand_lists != nullptr) {
    // The array sizes given to base_free are worked out again from the instance, so its horizon
    // and service keys must be the same as when belu_prod_cs_demand_list made the arrays.
    const int32_t periods = belu_instance_periods(instance);
    const int32_t keys = key_count(instance->service_key_map);
    for (int32_t d = 0; d < periods; ++d) {
      Demand_List** row = pair->demand_lists[d];
      // Rows and lists are made one by one on demand, so gaps are normal at each level.
      if (row == nullptr) continue;
      for (int32_t k = 0; k < keys; ++k) {
        Demand_List* list = row[k];
        if (list == nullptr) continue;
        if (list->data != nullptr) {
          // Frees only the list's array of pointers. The entries themselves lie in the demand
          // blocks and go with them below.
          free_array_list(&list->data, &list->size, &list->capacity, list->type_size, list->pool);
        }
        base_free(list, sizeof(Demand_List), __FILE__, __LINE__);
      }
      base_free(row, sizeof(Demand_List*) * static_cast<uint64_t>(keys), __FILE__, __LINE__);
    }
    base_free(pair->demand_lists, sizeof(Demand_List**) * static_cast<uint64_t>(periods), __FILE__,
              __LINE__);
    // With the pointer NULL a second release finds nothing to free, and belu_prod_cs_demand_list
    // would build the levels afresh.
    pair->demand_lists = nullptr;
  }
  // Runs even when there are no lists, because entries may have been carved without being put into
  // one.
  release_blocks(&pair->demand_blocks);
}

void belu_instance_release_demand(Belu_Instance* instance) {
  Hash_Map& pairs = instance->prod_cs_map;
  // The map and its pairs stay; each pair loses only its demand lists and demand blocks.
  for (Hash_Map_Iterator it = hash_map_iterator(pairs.buckets, pairs.bucket_count); it.has_next;) {
    belu_prod_cs_release_demand(static_cast<Belu_Prod_Cs*>(it.next(&it)->value), instance);
  }
}

Belu_Prod_Cs* belu_prod_cs_create(Belu_Instance* /*instance*/, Belu_Product* product,
                                  Belu_Customer_Segment* cs, int32_t priceable) {
  // The memory comes zero-filled, so the members not set below start as NULL or 0. The lazy
  // creation of sold_lists, demand_lists, ppd and the overrides depends on that.
  auto* pair = static_cast<Belu_Prod_Cs*>(
      base_malloc(sizeof(Belu_Prod_Cs), __FILE__, __LINE__, "sizeof(Belu_Prod_Cs)"));
  pair->product = product;
  pair->cs = cs;
  pair->priceable = priceable;
  // Only a priceable value of exactly 1 gives a price grid. belu_prod_cs_sort_price_points skips
  // pairs without one.
  pair->has_price_grid = priceable == 1 ? 1 : 0;
  pair->control_grp_id = -1;
  // The mode must become 0 or 1 before belu_prod_cs_add_price_point_demand can make cells, as -1
  // matches neither of its branches.
  pair->has_booking_windows = -1;
  // The stay slots, demand cells and overrides come with the pair's first row of each (a pair
  // named by customer_segment_product_attr alone costs no horizon): readers take a NULL array,
  // row or cell as empty.
  init_pointer_list(&pair->past_sold_list, kPastSoldCapacity, true);
  init_pointer_list(&pair->cancel_rebook_list, kCancelRebookCapacity, true);
  init_pointer_list(&pair->rev_adjustments, kRevAdjustmentCapacity, true);
  return pair;
}

// Makes just the levels that are missing on the way to [d][k]. Neither index is checked: d must
// lie within the horizon's periods and k within the service keys.
Demand_List* belu_prod_cs_demand_list(Belu_Prod_Cs* pair, int32_t d, int32_t k) {
  const Belu_Instance* in = instance_of(pair);
  if (pair->demand_lists == nullptr) {
    pair->demand_lists = pointer_array<Demand_List*>(
        belu_instance_periods(in),
        "sizeof(Demand_List*) * (this->cs->belu_instance->opt_end_period - "
        "this->cs->belu_instance->opt_start_period + 1)");
  }
  // A reference to the table's entry, so that the assignment below stores the new row in the table
  // and not in a local copy.
  Demand_List**& row = pair->demand_lists[d];
  if (row == nullptr) {
    row = pointer_array<Demand_List>(key_count(in->service_key_map),
                                     "sizeof(Demand_List*) * service_keys");
  }
  if (row[k] == nullptr) row[k] = new_pointer_list(kDemandCapacity, "sizeof(Demand_List)");
  return row[k];
}

Hash_Map* belu_prod_cs_overrides(Belu_Prod_Cs* pair) {
  // NULL buckets mark a map not yet set up. Readers that go to demand_overrides directly must
  // allow for that state.
  if (pair->demand_overrides.buckets == nullptr) {
    hash_map_record_init(&pair->demand_overrides, kOverrideBuckets, hash_map_string_hash_nocase,
                         hash_map_string_equal_nocase, base_get_pool());
  }
  return &pair->demand_overrides;
}

int32_t belu_prod_cs_add_sold_info(Belu_Prod_Cs* pair, int32_t service_start,
                                   int32_t service_length, int32_t sold, double revenue,
                                   double cancel_rate, double noshow_rate) {
  Belu_Instance* in = instance_of(pair);
  const int64_t first_night = service_start;
  // A stay from 98 of length 5 covers nights 98 to 102, so end_night is 103. With a horizon from
  // 100 it has d = -2, counts on nights 100 to 102 and goes into past_sold_list.
  const int64_t end_night = first_night + service_length;  // the night after the stay
  const int64_t d = first_night - in->opt_start_period;
  if (d >= belu_instance_periods(in)) return 0;
  // A stay that began earlier is dropped only if its last night is also before the horizon. One
  // that ends at 100 has its last night on 99.
  if (d < 0 && end_night <= in->opt_start_period) return 0;
  // Only the stay's nights inside the horizon are visited, however long the stay.
  const int64_t first = std::max<int64_t>(first_night, in->opt_start_period);
  const int64_t last = std::min<int64_t>(end_night - 1, in->opt_end_period);
  // The counts belong to the product, so the stays of all its customer segments add up against the
  // same limit.
  int32_t* units = belu_product_sold_nights(pair->product);
  for (int64_t night = first; night <= last; ++night) {
    // All nights are tested before anything is stored or counted, so a refused stay leaves the
    // counts and lists as they were. The sum is taken in 64 bits to keep it from overflowing
    // before the comparison.
    if (static_cast<int64_t>(units[night - in->opt_start_period]) + sold > BELU_MAX_ON_BOOKS) {
      return static_cast<int32_t>(night);
    }
  }

  auto* info = static_cast<Sold_Info*>(
      base_malloc(sizeof(Sold_Info), __FILE__, __LINE__, "sizeof(Sold_Info)"));
  info->sold = sold;
  info->revenue = revenue;
  info->service_length = service_length;
  info->service_start = service_start;
  // The forecast extraction brings its own rates; the rows' rates are not used then.
  const bool rates_taken = !(opemode_of_thread() == 1 && in->workflow != 3);
  info->cancel_rate = rates_taken ? cancel_rate : 0.0;
  info->noshow_rate = rates_taken ? noshow_rate : 0.0;
  // The first stay that starts inside the horizon makes a list for every slot, so a non-NULL
  // sold_lists has no NULL entries. A stay begun earlier does not need the array.
  if (d >= 0 && pair->sold_lists == nullptr) {
    const int32_t periods = belu_instance_periods(in);
    pair->sold_lists = pointer_array<Sold_List>(periods, "sizeof(Sold_List*) * length");
    for (int32_t slot = 0; slot < periods; ++slot) {
      pair->sold_lists[slot] = new_pointer_list(kSoldCapacity, "sizeof(Sold_List)", true);
    }
  }
  // A negative d cannot index sold_lists, so such stays are kept apart. Their nights inside the
  // horizon are still counted on the next line.
  append(d < 0 ? &pair->past_sold_list : pair->sold_lists[d], info);
  for (int64_t night = first; night <= last; ++night) units[night - in->opt_start_period] += sold;
  return 0;
}

void belu_prod_cs_add_price_point_demand(Belu_Prod_Cs* pair, Belu_Instance* instance) {
  // Set whatever the mode, even at -1 when no cells are made. Whether cells exist is told by ppd
  // or ppd_bw.
  pair->ppd_allocated = 1;
  const int32_t periods = belu_instance_periods(instance);
  const int32_t keys = key_count(instance->service_key_map);
  const int32_t windows = key_count(instance->booking_window_map);
  // The array sizes come from the instance's horizon and maps, so these must be complete first. A
  // later call keeps an existing array as it is and does not extend it for new keys.
  if (pair->has_booking_windows == 0 && pair->ppd == nullptr) {
    pair->ppd = pointer_array<Price_Point_Demand*>(periods, "sizeof(Price_Point_Demand*) * length");
    for (int32_t d = 0; d < periods; ++d) {
      pair->ppd[d] =
          pointer_array<Price_Point_Demand>(keys, "sizeof(Price_Point_Demand*) * service_length");
      for (int32_t k = 0; k < keys; ++k) pair->ppd[d][k] = new_cell();
    }
  } else if (pair->has_booking_windows == 1 && pair->ppd_bw == nullptr) {
    // One cell is made for each slot, service key and window together: 365 slots, 7 keys and 4
    // windows give 10220 cells, each with its own price list and no-show record.
    pair->ppd_bw =
        pointer_array<Price_Point_Demand**>(periods, "sizeof(Price_Point_Demand*) * length");
    for (int32_t d = 0; d < periods; ++d) {
      pair->ppd_bw[d] =
          pointer_array<Price_Point_Demand*>(keys, "sizeof(Price_Point_Demand*) * service_length");
      for (int32_t k = 0; k < keys; ++k) {
        pair->ppd_bw[d][k] = pointer_array<Price_Point_Demand>(
            windows, "sizeof(Price_Point_Demand*) * booking_window_length");
        for (int32_t b = 0; b < windows; ++b) pair->ppd_bw[d][k][b] = new_cell();
      }
    }
  }
}

void belu_prod_cs_set_noshow_forecast(Belu_Prod_Cs* pair, int32_t service_start,
                                      int32_t service_length, double cancel_rate,
                                      double noshow_rate, int32_t booking_window_id) {
  // Because a forecast row sets the refund percents to 0, a cell's refund row has to be applied
  // after its forecast row to last.
  Price_Point_Demand* cell =
      noshow_cell(pair, service_start, service_length, booking_window_id, "CANCEL_NOSHOW_FORECAST");
  if (cell == nullptr) return;
  // A later forecast row for the cell replaces the earlier one whole, refunds included.
  *cell->noshow = NoShowFcst{cancel_rate, noshow_rate, 0.0, 0.0};
}

void belu_prod_cs_set_noshow_refund(Belu_Prod_Cs* pair, int32_t service_start,
                                    int32_t service_length, double cancel_refund_pct,
                                    double noshow_refund_pct, int32_t booking_window_id) {
  Price_Point_Demand* cell = noshow_cell(pair, service_start, service_length, booking_window_id,
                                         "CANCEL_NOSHOW_REFUND_CONFIG");
  if (cell == nullptr) return;
  if (cell->noshow == nullptr) {
    cell->noshow = static_cast<NoShowFcst*>(
        base_malloc(sizeof(NoShowFcst), __FILE__, __LINE__, "sizeof(NoShowFcst)"));
  }
  // Only the two refund fields are written, so the rates from an earlier forecast row remain.
  cell->noshow->cancel_refund_pct = cancel_refund_pct;
  cell->noshow->noshow_refund_pct = noshow_refund_pct;
}

void belu_prod_cs_add_cancel_rebook(Belu_Prod_Cs* pair, double cancel_rebook_rate, double penalty,
                                    int32_t penalty_type) {
  auto* info = static_cast<Cancel_Rebook_Info*>(
      base_malloc(sizeof(Cancel_Rebook_Info), __FILE__, __LINE__, "sizeof(Cancel_Rebook_Info)"));
  // Points back to the pair that holds the list, so the terms can be traced to it when handled on
  // their own.
  info->prod_cs = pair;
  info->cancel_rebook_rate = cancel_rebook_rate;
  info->penalty = penalty;
  info->penalty_type = penalty_type;
  append(&pair->cancel_rebook_list, info);
}

void belu_prod_cs_sort_price_points(Belu_Instance* instance) {
  // Without the matrix there is nothing to walk and no cell is sorted.
  if (instance->prod_cs_matrix == nullptr) return;
  const int32_t periods = belu_instance_periods(instance);
  const int32_t keys = key_count(instance->service_key_map);
  const int32_t windows = key_count(instance->booking_window_map);
  for (int32_t p = 0; p < key_count(instance->prod_reverse_map); ++p) {
    for (int32_t c = 0; c < key_count(instance->cs_reverse_map); ++c) {
      // The entry is used without a NULL test, so the matrix must hold a pair, or a placeholder,
      // for every product and segment.
      Belu_Prod_Cs* pair = instance->prod_cs_matrix[p][c];
      if (pair->has_price_grid != 1) continue;
      for (int32_t d = 0; d < periods; ++d) {
        for (int32_t k = 0; k < keys; ++k) {
          // The mode picks the one array to sort. A pair whose mode is unknown or whose cells were
          // not made is left alone.
          if (pair->has_booking_windows == 1 && pair->ppd_bw != nullptr) {
            for (int32_t b = 0; b < windows; ++b) sort_cell(pair->ppd_bw[d][k][b]);
          } else if (pair->has_booking_windows == 0 && pair->ppd != nullptr) {
            sort_cell(pair->ppd[d][k]);
          }
        }
      }
    }
  }
}

int32_t belu_prod_cs_compare_int(void* a, void* b) {
  const int32_t x = *static_cast<const int32_t*>(a);
  const int32_t y = *static_cast<const int32_t*>(b);
  // Compares instead of returning x - y, which would overflow for ids far apart, such as
  // -2147483648 and 1.
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Needs the anchors set and the price points sorted beforehand. It changes no prices; its only
// effects are the messages and the instance's status.
void belu_instance_check_price_grid(Belu_Instance* instance) {
  const int32_t periods = belu_instance_periods(instance);
  const int32_t keys = key_count(instance->service_key_map);
  Hash_Map& groups = instance->control_grp_map;
  for (Hash_Map_Iterator it = hash_map_iterator(groups.buckets, groups.bucket_count);
       it.has_next;) {
    const auto* group = static_cast<const Control_Grp*>(it.next(&it)->value);
    // A configured group without an anchor has failed its instance already.
    if (group->anchor == nullptr) continue;
    // Every slot and service key is visited even after a finding. Cells that were never made need
    // no test here, as they count as having no prices.
    for (int32_t d = 0; d < periods; ++d) {
      for (int32_t k = 0; k < keys; ++k) check_group_cell(instance, group, d, k);
    }
  }
}

}  // extern "C"
