// Forecast instances: the forecast-side configuration that optimisation instances are mapped from
// by the instance_map table (service lengths, booking windows, product-segment attributes ...
#include "model/forecast_instance.h"

#include <algorithm>
#include <cstring>

#include "base/atomics.h"
#include "base/command.h"
#include "base/exception.h"
#include "base/format.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/text.h"
#include "base/thread_context.h"
#include "model/belu_instance.h"
#include "model/data_path_index.h"
#include "model/row_checks.h"
#include "service/io/input_adapter.h"
#include "service/runtime/main_instance.h"

namespace {

// Builds and fills the forecast records of one data path at a time, held in a Path_Forecasts with
// one map from forecast keys to optimisation instances and one from forecast ids to records. Rows
// of the instance map must come first: they create the records, and the other row callbacks find
// nothing to fill without them. Window and service-length rows reach a record through its
// configuration id, attribute and product rows through its forecast id. Records already loaded
// take no more configuration rows. Releasing a path unhooks its instances before the locks of its
// records are destroyed.
constexpr char kBookingWindowTable[] = "BOOKING_WINDOW_CONFIG";
constexpr char kAttrTable[] = "CUSTOMER_SEGMENT_PRODUCT_ATTR";

// Fatal in data-quality mode too: the status setter reports it outside that mode, and the bit
// is set either way.
void set_always_fatal(Belu_Instance* instance) {
  belu_instance_set_status(instance, 4);
  // The atomic OR adds the fatal bit without losing other status bits that another thread may set
  // at the same moment, which a plain read followed by a write could drop.
  atomic_or(reinterpret_cast<int64_t*>(&instance->status), static_cast<int64_t>(BELU_STATUS_FATAL));
}

// Calls fn for every forecast instance of the thread's data path still being configured.
template <typename F>
void for_each_loading_forecast_instance(Command* cmd, F&& fn) {
  Path_Forecasts* held = belu_path_forecasts(cmd);
  if (held == nullptr) return;
  Hash_Map& map = held->forecast_instances_by_id;
  Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count);
  while (it.has_next) {
    Hash_Map_Entry* entry = it.next(&it);
    if (entry == nullptr) break;
    auto* f = static_cast<Forecast_Instance*>(entry->value);
    // A record already loaded is passed over, so a configuration row that arrives late neither
    // changes it nor is reported about it.
    if (f->loaded != 0) continue;
    // Returning false from fn ends the walk early. The callers here return true even after a
    // match, because several forecast instances may use the same configuration.
    if (!fn(f)) return;
  }
}

// Reports an error of a booking_window_config row once, about every forecast instance still
// being configured that uses its configuration, in ascending id (about none when no forecast
// instance uses it): the row is skipped for each of them, and their instances show it.
template <typename... Args>
void report_config_row(Command* cmd, int32_t config_id, uint32_t message_id, Args... args) {
  // The first walk only counts, so that the array gets its exact size, and the second fills it.
  // Both must apply the same test: if one were changed alone, the second walk could write past the
  // end of the array.
  int32_t count = 0;
  for_each_loading_forecast_instance(cmd, [&](Forecast_Instance* f) {
    if (f->booking_window_config_id == config_id) count += 1;
    return true;
  });
  const uint64_t bytes = sizeof(int32_t) * static_cast<uint64_t>(count);
  auto* ids = count > 0 ? static_cast<int32_t*>(
                              base_malloc(bytes, __FILE__, __LINE__, "sizeof(int) * config_users"))
                        : nullptr;
  int32_t n = 0;
  for_each_loading_forecast_instance(cmd, [&](Forecast_Instance* f) {
    if (f->booking_window_config_id == config_id) ids[n++] = f->forecast_instance_id;
    return true;
  });
  // The walk above follows the buckets of the map, not the ids, so the ascending order has to be
  // made here. With no users, ids is null and n is 0, an empty range that the sort leaves alone.
  std::sort(ids, ids + n);
  belu_instance_report_message_to(ids, n, DQ_INSTANCE_TYPE_FORECAST, DQ_SEVERITY_ERROR,
                                  kBookingWindowTable, message_id, args...);
  // The release takes the size again, so bytes must still be the value the array was allocated
  // with.
  if (ids != nullptr) base_free(ids, bytes, __FILE__, __LINE__);
}

// Accepts a record without a lock, and clears the pointer afterwards so that a second call for the
// same record does nothing.
void destroy_lock(Forecast_Instance* f) {
  if (f->lock == nullptr) return;
  ZRHandle* h = zrGetHandle();
  h->zrLockDestroy(f->lock);
  f->lock = nullptr;
}

// Gives a key built in a stack buffer storage from the map's pool, so that the stored key outlasts
// the row callback that formatted it. The length includes the terminating zero.
char* pool_copy(ZRPool* pool, const char* text) {
  const size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(
      base_pool_malloc(pool, length, __FILE__, __LINE__, "sizeof(char) * (strlen(key)+1)"));
  std::memcpy(copy, text, length);
  return copy;
}

void free_text(char* text) {
  // The size handed back is worked out from the text itself, so the string must not be shortened
  // or otherwise altered between its allocation and this call.
  if (text != nullptr) base_free(text, std::strlen(text) + 1, __FILE__, __LINE__);
}

}  // namespace

extern "C" {

Forecast_Instance* forecast_instance_create(int32_t forecast_instance_id) {
  auto* f = static_cast<Forecast_Instance*>(
      base_malloc(sizeof(Forecast_Instance), __FILE__, __LINE__, "sizeof(Forecast_Instance)"));
  f->forecast_instance_id = forecast_instance_id;
  // -1 stands for no configuration yet. Booking-window rows are applied only for ids above 0, so
  // they pass over a record that still holds it.
  f->booking_window_config_id = -1;
  f->service_length_config_id = -1;
  f->service_key_map = reverse_map_create(10);
  f->booking_window_map = reverse_map_create(10);
  ZRPool* pool = base_get_pool();
  // Windows are keyed by their integer id. The two maps after it take text keys joined from two
  // ids; each row formats its key anew, so these must be hashed and compared by content, not by
  // address.
  hash_map_record_init(&f->booking_windows, 5, hash_map_int_hash, hash_map_int_equal, pool);
  hash_map_record_init(&f->prod_cs_attr_map, 10, hash_map_string_hash, hash_map_string_equal, pool);
  hash_map_record_init(&f->prod_def_map, 50, hash_map_string_hash, hash_map_string_equal, pool);
  ZRHandle* h = zrGetHandle();
  unsigned char attributes[24] = {};
  f->lock = h->zrLockCreate(h, attributes, 0, nullptr);
  // A lock is a host object: without memory for it, the work that needs it fails as memory
  // that runs out does.
  if (f->lock == nullptr) base_out_of_memory();
  return f;
}

// Null covers two cases: the thread's data path has no forecast records at all, or it has none
// with this id. The row callbacks treat both alike and drop the row.
Forecast_Instance* belu_find_forecast_instance(Command* cmd, int32_t forecast_instance_id) {
  Path_Forecasts* held = belu_path_forecasts(cmd);
  if (held == nullptr) return nullptr;
  return static_cast<Forecast_Instance*>(hash_map_record_get(
      &held->forecast_instances_by_id, static_cast<Hash_Map_Key>(forecast_instance_id)));
}

// Writing and looking up a mapping both go through this function, so the two sides agree on the
// form. Forecast instance 7 with service start 12 gives "7" in mode 0, where the start is ignored,
// and "7_12" in any other mode. Two 32-bit numbers, the underscore and the final zero need at most
// 24 characters, so the callers' 48 are enough.
char* belu_forecast_map_key(char* buffer, int32_t size, int32_t service_start_mode,
                            int32_t forecast_instance_id, int32_t service_start) {
  if (service_start_mode == 0) return base_snprintf(buffer, size, "%d", forecast_instance_id);
  return base_snprintf(buffer, size, "%d_%d", forecast_instance_id, service_start);
}

// The result can be belu_placeholder_instance, which instance_map_row_callback stores for a
// mapping whose optimisation instance is not on this data path; a caller has to tell it from a
// real instance. The service start mode must be the one the keys were written with, or the lookup
// misses.
Belu_Instance* belu_find_mapped_instance(Command* cmd, int32_t forecast_instance_id,
                                         int32_t service_start) {
  Path_Forecasts* held = belu_path_forecasts(cmd);
  if (held == nullptr) return nullptr;
  char key[48];
  belu_forecast_map_key(key, sizeof key, belu_service_start_mode(cmd), forecast_instance_id,
                        service_start);
  return static_cast<Belu_Instance*>(hash_map_record_get(&held->instances_by_forecast_key,
                                                         reinterpret_cast<Hash_Map_Key>(key)));
}

// Starts a data path's forecast records afresh and needs a current data path, hence the assertion.
// Whatever the path held before is released, so pointers to earlier records must not be kept
// across this call.
Path_Forecasts* belu_forecast_instances_begin(Command* cmd) {
  const int32_t ordinal = belu_current_data_path_ordinal(cmd);
  base_assert(ordinal >= 0, "ordinal >= 0", __FILE__, __LINE__,
              "forecast instances are read without a data path of the run");
  // Must come before the slot is overwritten: the old records are reached only through it, and
  // their locks would otherwise never be destroyed.
  belu_forecast_instances_release_path(cmd, ordinal);
  Data_Path_Index* index = belu_data_path_index(cmd);
  ZRPool* pool = base_get_pool();
  auto* held = static_cast<Path_Forecasts*>(
      base_malloc(sizeof(Path_Forecasts), __FILE__, __LINE__, "sizeof(Path_Forecasts)"));
  // Sized by the instances of the path: 250 instances give 250 buckets, and a path with none still
  // gets 1, so that neither map is set up with zero buckets.
  const int32_t buckets = std::max(index->instance_counts[ordinal], 1);
  hash_map_record_init(&held->instances_by_forecast_key, buckets, hash_map_string_hash_nocase,
                       hash_map_string_equal_nocase, pool);
  hash_map_record_init(&held->forecast_instances_by_id, buckets, hash_map_int_hash,
                       hash_map_int_equal, pool);
  index->forecasts[ordinal] = held;
  return held;
}

// A thread that is not working on a data path has a negative ordinal and gets null, as does a path
// whose records were not begun or were released.
Path_Forecasts* belu_path_forecasts(Command* cmd) {
  const int32_t ordinal = belu_current_data_path_ordinal(cmd);
  return ordinal < 0 ? nullptr : belu_data_path_index(cmd)->forecasts[ordinal];
}

// An ordinal out of range and a path that holds nothing are both ignored, so repeated release is
// allowed. Clearing the slot first makes later lookups on this path return null.
void belu_forecast_instances_release_path(Command* cmd, int32_t ordinal) {
  Data_Path_Index* index = belu_data_path_index(cmd);
  if (ordinal < 0 || ordinal >= index->path_count) return;
  Path_Forecasts* held = index->forecasts[ordinal];
  if (held == nullptr) return;
  index->forecasts[ordinal] = nullptr;
  // The path's instances are done with the records: none is read through them from now on.
  for (int32_t k = 0; k < index->instance_counts[ordinal]; ++k) {
    Belu_Instance* instance = index->instances[ordinal][k];
    instance->forecast_instance = nullptr;
    instance->service_key_map = nullptr;
    // With this pointer null, belu_prod_cs_for_each_cell counts zero windows, so a pair priced per
    // booking window yields no cells after the release.
    instance->booking_window_map = nullptr;
  }
  Hash_Map& map = held->forecast_instances_by_id;
  Hash_Map_Iterator it = hash_map_iterator(map.buckets, map.bucket_count);
  while (it.has_next) {
    Hash_Map_Entry* entry = it.next(&it);
    if (entry == nullptr) break;
    destroy_lock(static_cast<Forecast_Instance*>(entry->value));
  }
}

// Can be called at any stage of a run: without a command, its instances or the data path index
// there is nothing to release, and paths without records are skipped one by one.
void belu_forecast_instances_release(Command* cmd) {
  if (cmd == nullptr || cmd->all_instances == nullptr ||
      cmd->all_instances->data_path_index == nullptr) {
    return;
  }
  const int32_t paths = cmd->all_instances->data_path_index->path_count;
  for (int32_t p = 0; p < paths; ++p) belu_forecast_instances_release_path(cmd, p);
}

// The first row for a forecast key decides its mapping and creates the forecast record; later rows
// for that key never replace it. Rejected rows return 0 like accepted ones, so their effect shows
// only in messages and instance status.
int instance_map_row_callback(void*, Input_Adapter* a, Command* cmd) {
  int32_t optimization_instance_id = 0;
  int32_t forecast_instance_id = 0;
  int32_t service_start = 0;
  if (validate_columns(a, nullptr, 0,
                       {{CHECK_OPTIMIZATION_INSTANCE_ID, &optimization_instance_id},
                        {CHECK_FORECAST_INSTANCE_ID, &forecast_instance_id},
                        {CHECK_SERVICE_START_OR_ALL, &service_start}}) != CHECK_OK) {
    return 0;
  }
  // Only this data path's instances take their forecast instance from this data path's map.
  Belu_Instance* instance = belu_data_path_instance(cmd, optimization_instance_id);

  int32_t mode = belu_service_start_mode(cmd);
  // The first valid row fixes the mode for the rows after it, even when its instance belongs to
  // another data path. A start of -1 gives mode 0, any other start mode 1. After a row with start
  // 12, a row with -1 is refused, and the reverse holds too.
  if (mode == -1) {
    mode = service_start == -1 ? 0 : 1;
    belu_set_service_start_mode(cmd, mode);
    // The command's own mode is filled in only while it is still unset, so a value it already
    // carries is kept.
    if (cmd->service_start_mode == -1) cmd->service_start_mode = mode;
  } else if ((mode == 1 && service_start == -1) || (mode == 0 && service_start != -1)) {
    belu_instance_add_dq_message(optimization_instance_id, DQ_INSTANCE_TYPE_OPTIMIZATION,
                                 DQ_SEVERITY_ERROR, "instance_map",
                                 "the service start should either be missing or a positive "
                                 "value for all instances, it is not uniform here");
    base_log("DQE",
             "the forecast instance map is not consistent with previous entries service_dt "
             "should be either -1 or nonmissing \n");
    if (instance != nullptr) set_always_fatal(instance);
    return 0;
  }

  // Read on its own (not by the forecast-instance reading), the map begins the path's.
  Path_Forecasts* held = belu_path_forecasts(cmd);
  if (held == nullptr) held = belu_forecast_instances_begin(cmd);
  char key[48];
  belu_forecast_map_key(key, sizeof key, mode, forecast_instance_id, service_start);
  Hash_Map& keys = held->instances_by_forecast_key;
  auto* mapped = static_cast<Belu_Instance*>(
      hash_map_record_get(&keys, reinterpret_cast<Hash_Map_Key>(key)));
  // The instance is not on this data path, yet its key is marked as taken by the placeholder. If
  // an instance of this path later claims the same key, it gets the warning below instead of the
  // mapping. A real instance already stored is left in place.
  if (instance == nullptr) {
    if (mapped == nullptr) {
      hash_map_record_put(&keys, reinterpret_cast<Hash_Map_Key>(pool_copy(keys.pool, key)),
                          belu_placeholder_instance);
    }
    return 0;
  }
  if (mapped == nullptr) {
    instance->forecast_instance_id = forecast_instance_id;
    Forecast_Instance* f = forecast_instance_create(forecast_instance_id);
    hash_map_record_put(&keys, reinterpret_cast<Hash_Map_Key>(pool_copy(keys.pool, key)),
                        instance);
    const auto f_key = static_cast<Hash_Map_Key>(forecast_instance_id);
    // The newest record of a forecast id wins; the instances are joined to it when they load.
    auto* replaced = static_cast<Forecast_Instance*>(
        hash_map_record_get(&held->forecast_instances_by_id, f_key));
    // In mode 1, keys "7_1" and "7_2" each create a record for forecast 7, and the second takes
    // the place of the first. The release walk sees only records still in the map, so the lock of
    // the replaced one has to be destroyed here.
    if (replaced != nullptr) destroy_lock(replaced);
    hash_map_record_put(&held->forecast_instances_by_id, f_key, f);
    instance->forecast_instance = f;
    instance->service_start = service_start;
    // Start and end are the same period, which makes the horizon exactly one night long.
    if (cmd->workflow == 3) {
      instance->opt_start_period = service_start;
      instance->opt_end_period = service_start;
      // The night workflow 3 prices is its horizon: a night past the calendar's last has no
      // date, and nothing is computed for it, in data-quality mode either.
      if (service_start > BELU_LAST_PERIOD) {
        char text[160];
        base_snprintf(text, sizeof text, "%d (the night of workflow 3: a day from 1 to %d)",
                      service_start, BELU_LAST_PERIOD);
        report_column_message(CHECK_SERVICE_START_OR_ALL, text, a, instance, DQ_SEVERITY_ERROR);
        if (dq_mode) {
          atomic_or(reinterpret_cast<int64_t*>(&instance->status),
                    static_cast<int64_t>(BELU_STATUS_FATAL));
        }
      }
    }
    return 0;
  }
  // A repeated row for the same instance passes silently and changes nothing. A different
  // instance, or the placeholder, means the key was claimed earlier: that claim stands and this
  // row only leaves a warning.
  if (mapped != instance) {
    // The id is the row's optimisation instance, whose mapping is not read: the finding is
    // its own, not a forecast instance's.
    belu_instance_report_message(optimization_instance_id, DQ_INSTANCE_TYPE_OPTIMIZATION,
                                 DQ_SEVERITY_WARNING, "INSTANCE_MAP", belu_message_id(63),
                                 static_cast<int64_t>(forecast_instance_id),
                                 static_cast<int64_t>(service_start));
  }
  return 0;
}

// Copies one window into each loading forecast instance that uses the row's configuration, so
// those instances must have their configuration id before these rows are read.
int booking_window_config_row_callback(void*, Input_Adapter* a, Command* cmd) {
  int32_t config_id = 0;
  int32_t window_id = 0;
  int32_t start = 0;
  int32_t end = 0;
  if (validate_columns(a, nullptr, 0,
                       {{CHECK_BOOKING_WINDOW_CONFIG_ID, &config_id},
                        {CHECK_BOOKING_WINDOW_ID, &window_id},
                        {CHECK_BOOKING_WINDOW_START, &start},
                        {CHECK_BOOKING_WINDOW_END, &end}}) != CHECK_OK) {
    return 0;
  }
  // A start of 0 is valid, since the windows begin at the day of arrival. An end of 0 gets through
  // this test but not the next one, because it cannot lie above the start.
  if (!(config_id > 0 && window_id > 0 && start >= 0 && end >= 0)) {
    report_config_row(cmd, config_id, belu_message_id(32), static_cast<int64_t>(config_id));
    return 0;
  }
  // The end is exclusive in belu_booking_window_holds, so a window from 7 to 7 would hold no day,
  // while 7 to 8 holds day 7 alone.
  if (end <= start) {
    report_config_row(cmd, config_id, belu_message_id(35), static_cast<int64_t>(config_id));
    return 0;
  }
  // Every forecast instance of the configuration has read its rows alike: a window given twice
  // is given twice to each of them.
  bool duplicate = false;
  for_each_loading_forecast_instance(cmd, [&](Forecast_Instance* f) {
    if (f->booking_window_config_id != config_id) return true;
    // The first row for a window id keeps its bounds; a second one is only noted, whether its
    // bounds differ or not.
    if (reverse_map_get_index(window_id, f->booking_window_map) != -1) {
      duplicate = true;
      return true;
    }
    reverse_map_add(f->booking_window_map, window_id);
    const auto key = static_cast<Hash_Map_Key>(window_id);
    if (hash_map_record_get(&f->booking_windows, key) == nullptr) {
      // Each forecast instance gets a record of its own, so no window is shared between the
      // instances of one configuration.
      auto* window = static_cast<Booking_Window*>(
          base_malloc(sizeof(Booking_Window), __FILE__, __LINE__, "sizeof(Booking_Window)"));
      window->booking_window_id = window_id;
      window->start = start;
      window->end = end;
      hash_map_record_put(&f->booking_windows, key, window);
    }
    return true;
  });
  // Reported after the walk because report_config_row makes its own walk over the users; calling
  // it inside the loop would repeat the message for each of them.
  if (duplicate) {
    report_config_row(cmd, config_id, belu_message_id(30), static_cast<int64_t>(config_id),
                      static_cast<int64_t>(window_id));
  }
  return 0;
}

// Adds one service length to each loading forecast instance of the configuration. Unlike a
// repeated booking window, a repeated length is not an error: the index lookup finds it and the
// row has no further effect.
int service_length_config_row_callback(void*, Input_Adapter* a, Command* cmd) {
  int32_t config_id = 0;
  int32_t service_length = 0;
  if (validate_columns(a, nullptr, 0,
                       {{CHECK_SERVICE_LENGTH_CONFIG_ID, &config_id},
                        {CHECK_SERVICE_LENGTH, &service_length}}) != CHECK_OK) {
    return 0;
  }
  for_each_loading_forecast_instance(cmd, [&](Forecast_Instance* f) {
    if (f->service_length_config_id == config_id &&
        reverse_map_get_index(service_length, f->service_key_map) == -1) {
      reverse_map_add(f->service_key_map, service_length);
    }
    return true;
  });
  return 0;
}

int customer_segment_product_attr_row_callback(void*, Input_Adapter* a, Command* cmd) {
  int32_t forecast_instance_id = 0;
  int32_t product_id = 0;
  int32_t segment_id = 0;
  int32_t priceable = 0;
  // A bad forecast id cannot be given to any forecast instance; its message already made the
  // data path's instances fatal.
  if (validate_column_value(CHECK_FORECAST_INSTANCE_ID, &forecast_instance_id, a, 0, nullptr) !=
      CHECK_OK) {
    return 0;
  }
  // The attributes belong to the forecast instance, so a bad row fails the optimisation instances
  // mapped from it together, in data-quality mode as well.
  auto fail_forecast_instance = [&] {
    belu_for_each_mapped_instance(cmd, forecast_instance_id, set_always_fatal);
  };
  // A named object lives until the callback returns and so spans the column checks below; an
  // unnamed temporary would be gone at the end of this statement.
  const Row_Of_Forecast_Instance owner(forecast_instance_id);
  if (validate_columns(a, nullptr, 1,
                       {{CHECK_PRODUCT_ID, &product_id},
                        {CHECK_CUSTOMER_SEGMENT_ID, &segment_id},
                        {CHECK_PRICEABLE, &priceable}}) != CHECK_OK) {
    fail_forecast_instance();
    return 0;
  }
  if (priceable != 0 && priceable != 1) {
    belu_instance_report_message(forecast_instance_id, DQ_INSTANCE_TYPE_FORECAST, DQ_SEVERITY_ERROR,
                                 kAttrTable, belu_message_id(42),
                                 static_cast<int64_t>(forecast_instance_id),
                                 static_cast<int64_t>(product_id), static_cast<int64_t>(segment_id),
                                 static_cast<int64_t>(priceable));
    fail_forecast_instance();
    return 0;
  }
  Forecast_Instance* f = belu_find_forecast_instance(cmd, forecast_instance_id);
  // The forecast id has no record on this data path, so the row is dropped without a message.
  // Faults in its values were already reported above, before this lookup.
  if (f == nullptr) return 0;
  char* key = base_asprintf_short("%d_%d", product_id, segment_id);
  // Product 12 and segment 3 share the key "12_3". The first row for a pair stores its attributes,
  // and the map then keeps using the key, which is why this branch does not free it.
  if (hash_map_record_get(&f->prod_cs_attr_map, reinterpret_cast<Hash_Map_Key>(key)) == nullptr) {
    auto* attr = static_cast<Prod_Cs_Attr*>(
        base_malloc(sizeof(Prod_Cs_Attr), __FILE__, __LINE__, "sizeof(Prod_Cs_Attr)"));
    attr->product_id = product_id;
    attr->customer_segment_id = segment_id;
    attr->priceable = priceable;
    hash_map_record_put(&f->prod_cs_attr_map, reinterpret_cast<Hash_Map_Key>(key), attr);
    return 0;
  }
  // A second row for the pair is an error even when it repeats the same priceable value; the
  // attributes stored first stay.
  belu_instance_report_message(forecast_instance_id, DQ_INSTANCE_TYPE_FORECAST, DQ_SEVERITY_ERROR,
                               kAttrTable, belu_message_id(43),
                               static_cast<int64_t>(forecast_instance_id),
                               static_cast<int64_t>(product_id), static_cast<int64_t>(segment_id));
  fail_forecast_instance();
  free_text(key);
  return 0;
}

// Checks that the optimisation instances sharing a forecast instance define a product alike. The
// first row for a product and resource becomes the reference in the shared record, and later rows
// are only compared with it.
int product_definition_fcst_row_callback(void*, Input_Adapter* a, Command* cmd) {
  int32_t instance_id = 0;
  if (validate_column_value(CHECK_OPTIMIZATION_INSTANCE_ID, &instance_id, a, 0, nullptr) !=
      CHECK_OK) {
    return 0;
  }
  Belu_Instance* instance = belu_data_path_instance(cmd, instance_id);
  // Rows of an instance that has already failed are left out, so from then on they neither set the
  // reference nor make the other instances fail.
  if (instance == nullptr || belu_instance_is_failed(instance)) return 0;
  Product_Definition_Row row;
  if (peek_product_definition_row(a, instance, &row) != CHECK_OK) return 0;
  int32_t product_id = row.product_id;
  int32_t resource_id = row.resource_id;
  const int32_t quantity = row.quantity;
  const double revenue_pct = row.revenue_pct;
  Forecast_Instance* f = belu_find_forecast_instance(cmd, instance->forecast_instance_id);
  if (f == nullptr) return 0;
  // Percentages agree to two decimals: 50 and 50.004 are the same share.
  const int32_t pct100 = static_cast<int32_t>(100.0 * revenue_pct);
  char* key = base_asprintf_short("%d_%d", product_id, resource_id);
  // Quantity 2 at 50 percent becomes "2_5000", and at 50.5 percent "2_5050". Joining both numbers
  // into one text lets a single string comparison cover them.
  char* value = base_asprintf_short("%d_%d", quantity, pct100);
  auto* stored = static_cast<const char*>(
      hash_map_record_get(&f->prod_def_map, reinterpret_cast<Hash_Map_Key>(key)));
  if (stored == nullptr) {
    hash_map_record_put(&f->prod_def_map, reinterpret_cast<Hash_Map_Key>(key), value);
    return 0;
  }
  // Equal text is the normal case, since each instance repeats the definition. A stored "2_5000"
  // against a row giving "3_5000" is a conflict; the stored value remains the reference for the
  // rows that follow.
  if (std::strcmp(stored, value) != 0) {
    const int32_t forecast_instance_id = f->forecast_instance_id;
    char* text = base_asprintf(
        "product_id %d resource_id %d quantity:%d revenue:%f are not consistent for all "
        "optimization instances belonging to forecast instance %d",
        product_id, resource_id, quantity, static_cast<double>(pct100 / 100), forecast_instance_id);
    belu_instance_add_dq_message(forecast_instance_id, DQ_INSTANCE_TYPE_FORECAST, DQ_SEVERITY_ERROR,
                                 "product_definition", text);
    base_log("DQE", "%s", text);
    // The conflict concerns the instances as a group, so each mapped one gets the status, not just
    // the row's own. It goes through the status setter alone, without the fatal bit that
    // set_always_fatal adds.
    belu_for_each_mapped_instance(cmd, forecast_instance_id,
                                  [](Belu_Instance* i) { belu_instance_set_status(i, 4); });
    free_text(text);
  }
  // Reached only when the key was already stored: these copies served the comparison alone. On a
  // first row both strings stay with the map, which is why that branch returns earlier.
  free_text(key);
  free_text(value);
  return 0;
}

}  // extern "C"
