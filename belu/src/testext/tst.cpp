// Builders of the registered tests: small instances and optimisation managers made by hand instead
// of loaded from tables.
#include "testext/tst.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/command.h"
#include "base/exception.h"
#include "base/format.h"
#include "base/hash_map.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/reverse_map.h"
#include "base/thread_context.h"
#include "decomposition/opt_manager.h"
#include "decomposition/opt_steps.h"
#include "decomposition/opt_tables.h"
#include "model/belu_customer_segment.h"
#include "model/belu_instance.h"
#include "model/belu_prod_cs.h"
#include "model/belu_product.h"
#include "model/belu_resource.h"
#include "model/row_checks.h"
#include "service/io/adapter_params.h"
#include "service/io/test_points.h"
#include "service/opt_service.h"
#include "service/runtime/main_instance.h"
#include "testext/belu_opt_auto_test.h"
#include "testext/instance_additions.h"
#include "testext/tst_runner.h"

namespace {

// The block this builder gave a manager last and its next free record. A block the
// decomposition made holds records this builder cannot see, so it never takes from one.
const Belu_Opt_Leg_Res_Demand* g_leg_demand_block = nullptr;
// Counts records, not bytes, and has a meaning only together with g_leg_demand_block. It goes back
// to 0 whenever a new block is made.
int32_t g_next_leg_demand = 0;

// Hands out the next record of the manager's leg-demand block and makes the block on the first
// call. Only the block made last is remembered, so the leg demands of one manager must be complete
// before another manager gets its first. Going back to the earlier manager would fail the check
// below.
Belu_Opt_Leg_Res_Demand* next_leg_demand(Belu_Opt_Manager* m) {
  if (m->leg_res_demand_mem_block == nullptr) {
    // The manager keeps the size of the block in bytes, hence the record count times the record
    // size.
    m->leg_res_demand_mem_block_size =
        static_cast<uint64_t>(TST_LEG_DEMAND_BLOCK_RECORDS) * sizeof(Belu_Opt_Leg_Res_Demand);
    m->leg_res_demand_mem_block =
        static_cast<Belu_Opt_Leg_Res_Demand*>(BASE_MALLOC(m->leg_res_demand_mem_block_size));
    // Pointer arithmetic counts in records, so the second part starts TST_LEG_DEMAND_LIMIT records
    // in.
    m->leg_res_demand_mem_block_2 = m->leg_res_demand_mem_block + TST_LEG_DEMAND_LIMIT;
    g_leg_demand_block = m->leg_res_demand_mem_block;
    g_next_leg_demand = 0;
  }
  base_assert(m->leg_res_demand_mem_block == g_leg_demand_block ? 1 : 0,
              "this->leg_res_demand_mem_block == tst_leg_demand_block", __FILE__, __LINE__,
              "Leg demands added to a block the test builder did not make");
  // The second half belongs to the leg optimisation's copies of these records.
  Belu_Opt_Leg_Res_Demand* record = m->leg_res_demand_mem_block + g_next_leg_demand;
  // Records 0 to TST_LEG_DEMAND_LIMIT - 1 pass. The next one would be the first of the second
  // part, and writing there would mix hand-made demands with the copies.
  base_assert(record < m->leg_res_demand_mem_block_2 ? 1 : 0,
              "leg < this->leg_res_demand_mem_block_2", __FILE__, __LINE__,
              "More leg demands than the first half of the leg-demand block holds");
  ++g_next_leg_demand;
  return record;
}

// The night index of a service period; a period outside the horizon stops the test.
int32_t night_of(const Belu_Opt_Manager* m, int32_t service_period) {
  // With a horizon that starts at period 100, period 102 is night 2. The result is used as an
  // array index without further checks, which is why the range is checked here.
  const int32_t night = service_period - m->opt_start_period;
  base_assert(night >= 0 && night < m->num_od ? 1 : 0, "0 <= night && night < this->num_od",
              __FILE__, __LINE__, "Service period outside the optimisation horizon");
  return night;
}

// The key is the address of the text and not a copy of it. Text under which an entry is stored
// must therefore live as long as the map, while a lookup can use a local buffer.
Hash_Map_Key text_key(const char* text) {
  return static_cast<Hash_Map_Key>(reinterpret_cast<uintptr_t>(text));
}

// Returns NULL for an id the map does not have, which the callers below take as the sign to create
// the record. The cast is unchecked, so T must be the type the map really stores.
template <typename T>
T* map_value(Hash_Map* map, int32_t id) {
  return static_cast<T*>(hash_map_record_get(map, static_cast<Hash_Map_Key>(id)));
}

// The thread's data path, given back when this goes: a debug table's writer points the thread
// at the table's folder. Nothing to give back when the thread had none.
class Kept_Data_Path {
 public:
  Kept_Data_Path() {
    const Base_Thread_Local* ctx = base_get_thread_local();
    const Adapter_Params* p = ctx != nullptr ? ctx->adapter_params : nullptr;
    // Without a thread record, without adapter parameters or with no path set, kept_ stays false
    // and the destructor does nothing.
    if (p == nullptr || p->qdx_data_path_set != 1) return;
    // The characters are copied because a later adapter_set_data_path changes the thread's path,
    // and a pointer to it would then show the new one.
    std::memcpy(path_, p->data_path, sizeof path_);
    kept_ = true;
  }
  ~Kept_Data_Path() {
    if (kept_) adapter_set_data_path(path_);
  }
  // A copy would set the path a second time when it went, possibly over one chosen in the
  // meantime.
  Kept_Data_Path(const Kept_Data_Path&) = delete;
  Kept_Data_Path& operator=(const Kept_Data_Path&) = delete;

 private:
  // Sized from the member it copies, so the two cannot differ in length when that member changes.
  char path_[sizeof(Adapter_Params::data_path)] = {};
  bool kept_ = false;
};

// OUTPUT=, or NULL without one.
char* output_path() {
  // An empty option counts as none. The cast only removes const for receivers that want a plain
  // char pointer.
  return tst_output_path != nullptr && tst_output_path[0] != '\0'
             ? const_cast<char*>(tst_output_path)
             : nullptr;
}

// The creation's on-the-books wash, with the manager's tables sent to OUTPUT= first.
int32_t wash_into_output(Belu_Opt_Manager* m) {
  m->table_data_path = output_path();
  m->table_subdirectory = nullptr;
  // Made before the wash and destroyed after its result is known, so the path comes back on a
  // normal return and also when the wash throws.
  const Kept_Data_Path kept;
  return belu_opt_onbook_wash_los(m);
}

}  // namespace

extern "C" {

// Returns 1 when the folder exists and also when none was given, because the option may be left
// out. Otherwise it logs the test, the option and the reason, and returns 0, leaving it to the
// caller to fail the test. A symbolic link to a folder passes, since stat follows links.
int32_t tst_folder_usable(const char* test, const char* option, const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return 1;
  struct stat st {};
  const bool seen = ::stat(folder, &st) == 0;
  if (seen && S_ISDIR(st.st_mode)) return 1;
  // Read at once, because building the text below may change errno. The value is used only when
  // stat failed, not when the path exists but is no folder.
  const int code = errno;
  std::string why = "is not a folder";
  if (!seen)
    why = code == ENOENT ? "does not exist"
                         : std::string("cannot be looked at: ") + std::strerror(code);
  base_log("ERROR2", "%s: %s '%s' %s; the test fails.\n", test, option, folder, why.c_str());
  return 0;
}

// Returns 0 when the values are set and the negative index when the instance does not know the
// resource, in which case nothing is changed. The reverse map has to be built already, as it turns
// the id into a position in resource_list.
int32_t tst_set_resource_details(Belu_Instance* instance, int32_t resource_id,
                                 int32_t service_period, int32_t effective_capacity,
                                 int32_t remaining_capacity, double cost_of_walk,
                                 int32_t ovbk_upper_bound, int32_t ovbk_override,
                                 int32_t upgrade_upper_bound, double occupancy_pct) {
  const int32_t index = reverse_map_get_index(resource_id, instance->res_reverse_map);
  if (index < 0) return index;
  Belu_Resource* resource = instance->resource_list[index];
  belu_resource_set_capacity(resource, service_period, effective_capacity);
  // The array starts at the first period of the horizon: with a start of 10, period 12 is entry 2.
  // The period must therefore lie within the horizon.
  resource->remaining_capacity[service_period - instance->opt_start_period] = remaining_capacity;
  belu_resource_set_cost_of_walk(resource, service_period, cost_of_walk);
  belu_resource_set_ovbk_upgrade_bounds(resource, service_period, ovbk_upper_bound, ovbk_override,
                                        upgrade_upper_bound);
  belu_resource_set_occupancy_target(resource, service_period, occupancy_pct);
  return 0;
}

// Overwrites the statistics of one night and resource, so a second call replaces the first and
// adds nothing to it. An unknown resource is passed over without a message, while a period outside
// the horizon stops the test in night_of.
void tst_set_resource_ovbk_stats(Belu_Opt_Manager* m, int32_t resource_id, int32_t service_period,
                                 double sum_s, double sum_sq, double sum_spq, double sum_rev,
                                 double rate, double cancel_rate, double noshow_rate,
                                 double cancel_refund_pct, double noshow_refund_pct) {
  const int32_t r = reverse_map_get_index(resource_id, m->instance->res_reverse_map);
  if (r < 0) return;
  // A reference, so the assignments below go straight into the manager's table, which is indexed
  // by night and then by resource.
  Belu_Opt_Ovbk_Stats& stats = m->ovbk_stats[night_of(m, service_period)][r];
  stats.sum_s = sum_s;
  stats.sum_sq = sum_sq;
  stats.sum_spq = sum_spq;
  stats.sum_rev = sum_rev;
  stats.rate = rate;
  stats.cancel_rate = cancel_rate;
  stats.noshow_rate = noshow_rate;
  stats.cancel_refund_pct = cancel_refund_pct;
  stats.noshow_refund_pct = noshow_refund_pct;
}

// Adds one demand to the list of its night and resource, so repeated calls for the same pair add
// further entries and replace none. An unknown resource stops the test here, unlike in
// tst_set_resource_ovbk_stats. The returned record lies in the manager's block and must not be
// freed on its own.
Belu_Opt_Leg_Res_Demand* tst_add_leg_demand(Belu_Opt_Manager* m, int32_t service_period,
                                            int32_t resource_id, double demand, double variance,
                                            double leg_rate, int32_t force_open) {
  const int32_t night = night_of(m, service_period);
  const int32_t r = reverse_map_get_index(resource_id, m->instance->res_reverse_map);
  base_assert(r >= 0 ? 1 : 0, "rc_idx >= 0", __FILE__, __LINE__,
              "Leg demand for a resource the instance does not have");
  Belu_Opt_Leg_Res_Demand* leg = next_leg_demand(m);
  leg->demand = demand;
  leg->variance = variance;
  leg->force_open = force_open;
  leg->leg_rate = leg_rate;
  opt_ref_list_append(&m->leg_demand[night][r], leg);
  // A hand-made leg demand has no stay, so nothing joins the manager's stay list: the
  // methods walk that list and take every entry for a record.
  return leg;
}

// Makes a pair for each product and segment of each instance, so 2 products and 3 segments give 6
// pairs. Existing pairs are kept, which makes a second call after adding products or segments
// harmless. It has to run before tst_add_products_sold, which stops at a row without a pair.
void tst_build_prod_cs(Array_List_Struct* instances) {
  for (int32_t i = 0; i < instances->size; ++i) {
    auto* instance = opt_ref_list_at<Belu_Instance>(*instances, i);
    Hash_Map& products = instance->prod_map;
    Hash_Map& segments = instance->cs_map;
    Hash_Map_Iterator p = hash_map_iterator(products.buckets, products.bucket_count);
    while (p.has_next) {
      auto* product = static_cast<Belu_Product*>(p.next(&p)->value);
      // An iterator can be walked only once, so each product gets a new one over the segments.
      Hash_Map_Iterator c = hash_map_iterator(segments.buckets, segments.bucket_count);
      while (c.has_next) {
        auto* cs = static_cast<Belu_Customer_Segment*>(c.next(&c)->value);
        // Two 32-bit numbers with sign take at most 11 characters each, which with the underscore
        // and the terminator makes 24.
        char probe[32];
        base_snprintf(probe, sizeof probe, "%d_%d", product->id, cs->id);
        // Looking up with the local buffer first means that a lasting key is allocated only for a
        // pair that is really added.
        if (hash_map_record_get(&instance->prod_cs_map, text_key(probe)) != nullptr) continue;
        // The stored key lives as long as the map, in the test's pool.
        char* key = base_asprintf_short("%d_%d", product->id, cs->id);
        Belu_Prod_Cs* pair = belu_prod_cs_create(instance, product, cs, 0);
        hash_map_record_put(&instance->prod_cs_map, text_key(key), pair);
      }
    }
  }
}

// Compares the two texts exactly, including spaces and line ends, and prints both only when they
// differ. It takes over the text and frees it in either case, so the caller must not use it
// afterwards. The expected text is only read.
int32_t tst_compare_printed(const char* label, char* text, const char* expected) {
  const int32_t same = std::strcmp(text, expected) == 0 ? 1 : 0;
  if (!same) {
    std::printf("%s\n", label);
    std::printf("****Result****\n");
    std::printf("%s", text);
    std::printf("***Expected***\n");
    std::printf("%s", expected);
    std::printf("**************\n");
    // Brings the difference out of the buffer at once, so it is not lost if a later step ends the
    // process.
    std::fflush(stdout);
  }
  // The size includes the terminator: a text of 12 characters is freed with 13.
  base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
  return same;
}

// Books the rows on their product and segment pairs in the order given. The order matters near the
// limit, because a row is judged together with those booked before it. A row over the limit is
// logged, counted and skipped, and the rows after it are still tried.
void tst_add_products_sold(Belu_Instance* instance, const Test_Prod_Sold* rows, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const Test_Prod_Sold& row = rows[i];
    Belu_Prod_Cs* pair =
        belu_instance_get_prod_cs(row.product_id, row.customer_segment_id, instance);
    base_assert(pair != nullptr ? 1 : 0, "pair != NULL", __FILE__, __LINE__,
                "Sold row for a product and segment without a pair (tst_build_prod_cs first)");
    // The price point demand is made only while the pair has neither form of it, so further rows
    // for the same pair build on the first one's.
    if (pair->ppd == nullptr && pair->ppd_bw == nullptr) {
      belu_prod_cs_add_price_point_demand(pair, instance);
    }
    // The result is 0 when the row was booked, and otherwise the night on which the units sold
    // would pass BELU_MAX_ON_BOOKS.
    const int32_t night =
        belu_prod_cs_add_sold_info(pair, row.service_start, row.service_length, row.sold,
                                   row.revenue, row.cancel_rate, row.noshow_rate);
    if (night != 0) {
      // The engine refuses such a row too: the units on the books of a night stay countable.
      base_log("ERROR2",
               "Table product_sold, column sold = %d: with the rows before it, product %d has "
               "more than %d units sold on night %d; the row is skipped.\n",
               row.sold, row.product_id, BELU_MAX_ON_BOOKS, night);
      belu_opt_auto_test_count_skipped_row();
    }
  }
}

void tst_add_customer_segments(Belu_Instance* instance, const int32_t* ids, int32_t count) {
  for (int32_t i = 0; i < count; ++i) belu_instance_add_customer_segment(instance, ids[i]);
}

// Each row joins one product to one resource, and either is created when a row first names it. Two
// rows with product 7 and resources 1 and 2 give one product that uses both. The rows may
// therefore come in any order, and nothing has to be declared beforehand.
void tst_add_product_definitions(Belu_Instance* instance, const Test_Prod_Def* rows,
                                 int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const Test_Prod_Def& row = rows[i];
    auto* resource = map_value<Belu_Resource>(&instance->res_map, row.resource_id);
    if (resource == nullptr) resource = belu_instance_add_resource(instance, row.resource_id);
    auto* product = map_value<Belu_Product>(&instance->prod_map, row.product_id);
    if (product == nullptr) product = belu_instance_add_product(instance, row.product_id);
    // A row carries a single revenue percentage, which is passed for two parameters in a row.
    belu_product_add_resource(product, resource, row.quantity, row.revenue_pct, row.revenue_pct, 0);
  }
}

// Builds a stay by hand and adds it to the manager's list of stays. Its pair and product are made
// for this stay alone and are not entered in the instance's maps; only the links down to the
// resource indexes and quantities are filled. Both arrays must hold count entries. Their values
// are copied, so the caller may reuse them.
Belu_Opt_Los_Prod_Demand* tst_add_los_prod_demand(Belu_Opt_Manager* m, int32_t arrival, int32_t los,
                                                  double demand, double variance, double rate,
                                                  int32_t* resource_indexes, int32_t* quantities,
                                                  int32_t count) {
  auto* stay = static_cast<Belu_Opt_Los_Prod_Demand*>(base_malloc(
      sizeof(Belu_Opt_Los_Prod_Demand), __FILE__, __LINE__, "sizeof(Belu_Opt_Los_Prod_Demand)"));
  stay->arrival_dt = arrival;
  stay->los = los;
  stay->demand = demand;
  stay->demand_var = variance;
  stay->price = rate;
  auto* pair = static_cast<Belu_Prod_Cs*>(
      base_malloc(sizeof(Belu_Prod_Cs), __FILE__, __LINE__, "sizeof(Belu_Prod_Cs)"));
  auto* product = static_cast<Belu_Product*>(
      base_malloc(sizeof(Belu_Product), __FILE__, __LINE__, "sizeof(Belu_Product)"));
  hash_map_record_init(&product->resources, count, hash_map_int_hash, hash_map_int_equal,
                       base_get_pool());
  // Each stay has resource records of its own, keyed by their identity.
  for (int32_t i = 0; i < count; ++i) {
    // A new record for each entry, so an index given twice stays as two entries of the map instead
    // of the second replacing the first.
    auto* resource = static_cast<Belu_Resource*>(
        base_malloc(sizeof(Belu_Resource), __FILE__, __LINE__, "sizeof(Belu_Resource)"));
    resource->index = resource_indexes[i];
    auto* attr = static_cast<Prod_Res_Attr*>(
        base_malloc(sizeof(Prod_Res_Attr), __FILE__, __LINE__, "sizeof(Prod_Res_Attr)"));
    attr->quantity = quantities[i];
    hash_map_record_put(&product->resources,
                        static_cast<Hash_Map_Key>(reinterpret_cast<uintptr_t>(resource)), attr);
  }
  pair->product = product;
  stay->prod_cs = pair;
  // A reference, because the insertion may move the data and changes size and capacity in the
  // manager's own list.
  Array_List_Struct& list = m->all_los_demand_list;
  insert_array_list(&list.data, &list.size, &list.capacity, stay, -1, list.type_size, list.by_value,
                    list.pool, __FILE__, __LINE__);
  return stay;
}

// Makes a command with its period range and an empty chunk list, and also makes it the current
// command of the thread. A later call replaces it there, so code that reads the thread's command
// sees the latest one.
Command* tst_create_command(int32_t opt_start_period, int32_t opt_end_period) {
  auto* cmd = static_cast<Command*>(BASE_MALLOC(sizeof(Command)));
  cmd->opt_start_period = opt_start_period;
  cmd->opt_end_period = opt_end_period;
  // These fields describe a list of pointers with room for one, and they must be set before
  // init_array_list, which takes them as its input.
  cmd->chunk_list.capacity = 1;
  cmd->chunk_list.by_value = 0;
  cmd->chunk_list.type_size = sizeof(void*);
  cmd->chunk_list.pool = base_get_pool();
  init_array_list(&cmd->chunk_list.data, &cmd->chunk_list.size, &cmd->chunk_list.capacity,
                  cmd->chunk_list.type_size, 0, cmd->chunk_list.pool, __FILE__, __LINE__);
  base_get_thread_local()->command = cmd;
  return cmd;
}

// Creates a manager that follows the default steps except for the on-the-books wash, which is
// replaced by wash_into_output. The table of steps is static: it is built on the first call and
// its address stays valid after the return.
Belu_Opt_Manager* tst_create_manager(Belu_Instance* instance) {
  static const Belu_Opt_Steps steps = [] {
    // Works on a copy, so the shared default steps stay as they are for other users.
    Belu_Opt_Steps own = *belu_opt_default_steps();
    own.onbook_wash_los = wash_into_output;
    return own;
  }();
  return belu_opt_manager_create_with_steps(instance, &steps);
}

}  // extern "C"

// Loads one instance folder through the service's own steps and builds a manager on it. A folder
// that cannot be used leaves the object without a manager and prints the reason, so the caller has
// to check for one before going on. Only one such object may exist at a time, because the command
// points to a single static entry.
Tst_Folder_Instance::Tst_Folder_Instance(Command* cmd, int32_t workflow, int32_t current_period,
                                         const char* dir, const char* test)
    : cmd_(cmd) {
  static Meta_Instance entry;
  // The entry is static because the command uses it until the teardown, so what the previous case
  // left in it has to be cleared.
  std::memset(&entry, 0, sizeof entry);
  // Strictly shorter than the array, so the terminator that strcpy writes below still fits.
  base_assert(std::strlen(dir) < sizeof(entry.instance_path) ? 1 : 0,
              "strlen(dirName) < sizeof(cmd->instance_list[i].instance_path)", __FILE__, __LINE__,
              nullptr);
  // The same id is used below to find the loaded instance.
  entry.instance_id = 1;
  std::strcpy(entry.instance_path, dir);
  // Where a test of the test build finds the allocations of this load.
  char phase[sizeof(entry.instance_path) + 32];
  // The fixed words take 16 characters, so the 32 extra bytes are enough for them and the
  // terminator behind the longest path.
  std::snprintf(phase, sizeof phase, "instance folder %s", dir);
  result_set_phase_point(phase);
  cmd->instance_list = &entry;
  cmd->instance_list_size = 1;
  cmd->max_num_instances = 1;
  cmd->max_cpu_threads = 1;
  cmd->workflow = workflow;
  cmd->current_period = current_period;
  cmd->service_start_mode = -1;
  // Copies the 8 letters and the terminator.
  std::memcpy(cmd->run, "belu_opt", 9);
  // The set-up takes the host's locks before anything can fail: a failure from here on gives
  // them back. One that ends the loading (a folder that is not there, a table the engine's
  // loader cannot read) is this case's: it fails, and the test's next case runs.
  const char* why = nullptr;
  // Declared outside the try block because why may point into it when the message is printed at
  // the end.
  std::string failure;
  try {
    Guarded_Block block;
    // The result is false only when the loading itself was broken off. An instance that loaded but
    // cannot be used still gives true, with the reason in why, so both have to be looked at.
    const bool loaded = block.run_quiet([&] {
      // The order is fixed: the set-up comes first, then the forecast instances, then chunk 0.
      // Only after that can the instance be looked up.
      belu_setup_instances(cmd);
      belu_opt_service_load_forecast_instances(cmd);
      belu_opt_service_load_chunk(cmd, 0);
      auto* instance = static_cast<Belu_Instance*>(
          hash_map_record_get(&cmd->all_instances->instances_by_id, static_cast<Hash_Map_Key>(1)));
      if (instance == nullptr) {
        why = "was not loaded";
      } else if (belu_instance_is_failed(instance) != 0) {
        why = "did not load (the errors above say why)";
      } else if (instance->resource_list == nullptr || instance->res_reverse_map == nullptr ||
                 instance->res_reverse_map->max_keys < 1) {
        why = "has no resource";
      } else if (belu_instance_periods(instance) < 1) {
        why = "has no night";
      } else {
        // The loading has closed its data access: the manager's tables (debug tables under
        // TRACE=) are written through the thread's own, on OUTPUT=.
        adapter_init(output_path(), 1);
        // Noted before the manager is created, so that the data access is ended even if the
        // creation fails.
        data_access_ = true;
        manager_ = tst_create_manager(instance);
      }
    });
    if (!loaded) {
      (void)get_thread_status();
      failure = "did not load: " + block.failure_message();
      why = failure.c_str();
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, so the data access and the instances are
    // given back here before the exception goes on.
    if (data_access_) adapter_term();
    belu_main_instance_teardown(cmd);
    throw;
  }
  if (why != nullptr) {
    base_print("%s: instance 1 of %s %s; the case cannot go on.\n", test, dir, why);
  }
}

// Undoes the constructor in reverse. The manager goes first, because it was built on the instance
// and writes its tables through the data access, and the teardown comes last. It also serves an
// object whose loading failed, where there may be no manager or data access to give back.
Tst_Folder_Instance::~Tst_Folder_Instance() {
  if (manager_ != nullptr) belu_opt_manager_delete(manager_);
  if (data_access_) adapter_term();
  belu_main_instance_teardown(cmd_);
}
