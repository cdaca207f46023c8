// Forecast instances: the forecast-side configuration that optimisation instances are mapped
// from by the instance_map table (service lengths, booking windows, product-segment
// attributes, product definitions), and the row callbacks of the tables that build them.
//
// Forecast instances and instance-map keys belong to the data path whose tables made them: each
// data path holds its own (Path_Forecasts), so two data libraries of one run may both use
// forecast instance 1, and what one path read is given back without touching another's.
#ifndef BELU_MODEL_FORECAST_INSTANCE_H
#define BELU_MODEL_FORECAST_INSTANCE_H

#include <zr/zr.h>

#include <cstdint>

#include "base/hash_map.h"
#include "base/reverse_map.h"
#include "model/belu_instance.h"
#include "model/data_path_index.h"

struct Belu_Instance;
struct Belu_OPExtract_Helper;
struct Command;
struct Input_Adapter;

// Days before the service start.
struct Booking_Window {
  int32_t booking_window_id;
  int32_t start;
  int32_t end;
};

struct Prod_Cs_Attr {
  int32_t product_id;
  int32_t customer_segment_id;
  int32_t priceable;  // 0 or 1
};

struct Forecast_Instance {
  // 1 once the forecast-instance loading has read all its tables; configuration rows only
  // add to records still at 0.
  int32_t loaded;
  int32_t forecast_instance_id;
  int32_t booking_window_config_id;  // -1 until the instance parameter gives it
  int32_t service_length_config_id;  // -1 until the instance parameter gives it
  int32_t booking_windows_valid;
  // 1 once an instance_parameter row gave it a value that was refused: the optimisation
  // instances it configures stop, whichever row came first.
  int32_t parameter_refused;
  REVERSE_MAP* service_key_map;     // the configured service lengths
  REVERSE_MAP* booking_window_map;  // booking window ids in the order of their start
  Hash_Map booking_windows;         // booking_window_id -> Booking_Window
  Hash_Map prod_cs_attr_map;        // "%d_%d" (product, segment) -> Prod_Cs_Attr
  // "%d_%d" (product, resource) -> text "%d_%d" (quantity, trunc(100 * revenue_pct)).
  Hash_Map prod_def_map;
  ZRLock* lock;  // held by the forecast extraction of this forecast instance
  int32_t opextract_done;
  Belu_OPExtract_Helper* opextract_result;
};

// What a data path's forecast-instance reading made, all in the pool it was read in: its
// forecast instances and the keys of its instance_map rows (a row of an instance outside the run
// too). Its memory grows with the path's tables, so it is the path's: the run gives it back as
// soon as the path needs it no more.
struct Path_Forecasts {
  Hash_Map instances_by_forecast_key;  // belu_forecast_map_key text -> instance or placeholder
  Hash_Map forecast_instances_by_id;   // forecast instance id -> Forecast_Instance
};

extern "C" {

// A new record from the thread's pool with its maps and lock.
Forecast_Instance* forecast_instance_create(int32_t forecast_instance_id);

// The forecast instance of this id of the thread's data path, or NULL.
Forecast_Instance* belu_find_forecast_instance(Command* cmd, int32_t forecast_instance_id);

// Key text of instances_by_forecast_key: "%d_%d" of forecast id and service start, or "%d"
// of the forecast id alone when the data path's service-start mode is 0. Returns buffer.
char* belu_forecast_map_key(char* buffer, int32_t size, int32_t service_start_mode,
                            int32_t forecast_instance_id, int32_t service_start);
// The value stored under the key of the thread's data path (an instance, or the placeholder
// of an instance outside the run), or NULL.
Belu_Instance* belu_find_mapped_instance(Command* cmd, int32_t forecast_instance_id,
                                         int32_t service_start);

// The thread's data path's forecast instances, made empty in the thread's pool: what its
// forecast-instance reading fills. What the path held before is released first.
Path_Forecasts* belu_forecast_instances_begin(Command* cmd);
// The thread's data path's forecast instances, or NULL when it holds none.
Path_Forecasts* belu_path_forecasts(Command* cmd);
// Forgets the forecast instances of a data path (by ordinal) and destroys their host locks;
// their records go with the pool they were read in, which the caller may then destroy.
void belu_forecast_instances_release_path(Command* cmd, int32_t ordinal);
// The same for every data path of the run.
void belu_forecast_instances_release(Command* cmd);

// Row callbacks of the forecast-instance tables.
int instance_map_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int booking_window_config_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int service_length_config_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int customer_segment_product_attr_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
int product_definition_fcst_row_callback(void* context, Input_Adapter* adapter, Command* cmd);
}

// Calls fn for every instance of the thread's data path mapped to this forecast instance. An
// instance's forecast id is set once, when its data path's instance map is read, and is 0 while
// it is mapped to none (forecast ids are positive); its record is joined later, by its own load
// task, so other tasks go by the id.
template <typename F>
void belu_for_each_mapped_instance(Command* cmd, int32_t forecast_instance_id, F&& fn) {
  if (forecast_instance_id < 1) return;
  int32_t count = 0;
  Belu_Instance** instances = belu_data_path_instances(cmd, &count);
  for (int32_t i = 0; i < count; ++i) {
    if (instances[i]->forecast_instance_id == forecast_instance_id) fn(instances[i]);
  }
}

#endif
