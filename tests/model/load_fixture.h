// Test support for the load tasks: a run over data libraries written from typed CSV, the
// forecast-instance loading of each data path, a chunk's Multi_Instances prepared as the
// optimisation service prepares them, and load graphs run through the task manager.
#ifndef BELU_TESTS_MODEL_LOAD_FIXTURE_H
#define BELU_TESTS_MODEL_LOAD_FIXTURE_H

#include <gtest/gtest.h>
#include <zr/zr.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/array_list.h"
#include "base/log.h"
#include "model/belu_instance.h"
#include "model/dq_table.h"
#include "model/input_rows_fixture.h"
#include "model/load_tasks.h"
#include "service/runtime/chunk.h"
#include "service/runtime/main_instance.h"
#include "service/runtime/task_manager.h"

namespace belu_test {

// Headers of the input tables as the fixtures write them.
inline constexpr char kInstanceMapHeader[] =
    "optimization_instance_id:double,forecast_instance_id:double,service_start:double\n";
inline constexpr char kParameterHeader[] =
    "instance_id:double,instance_type:double,parameter_name:char(32),parameter_value:char(32)\n";
inline constexpr char kServiceLengthHeader[] =
    "service_length_config_id:double,service_length:double\n";
inline constexpr char kBookingWindowHeader[] =
    "booking_window_config_id:double,booking_window_id:double,booking_window_start:double,"
    "booking_window_end:double\n";
inline constexpr char kAttrHeader[] =
    "forecast_instance_id:double,product_id:double,customer_segment_id:double,priceable:double\n";
inline constexpr char kProductHeader[] =
    "optimization_instance_id:double,product_id:double,resource_id:double,quantity:double,"
    "revenue_pct:double\n";
inline constexpr char kCapacityHeader[] =
    "optimization_instance_id:double,resource_id:double,service_period:double,"
    "effective_capacity:double\n";
inline constexpr char kCostOfWalkHeader[] =
    "optimization_instance_id:double,resource_id:double,service_period:double,"
    "cost_of_walk:double\n";
inline constexpr char kOverbookingHeader[] =
    "optimization_instance_id:double,resource_id:double,service_period:double,"
    "overbooking_upper_bound:double,overbooking_override:double,upgrade_upper_bound:double\n";
inline constexpr char kUpgradePathHeader[] =
    "optimization_instance_id:double,from_resource_id:double,to_resource_id:double\n";
inline constexpr char kOccupancyHeader[] =
    "optimization_instance_id:double,resource_id:double,service_period:double,"
    "occupancy_pct:double\n";
inline constexpr char kRankHeader[] =
    "optimization_instance_id:double,customer_segment_id:double,resource_id:double,rank:double\n";

// Products, segments and pairs of the group's instances from their forecast instance: what the
// product and sold-information task does before the product and resource task.
inline void add_products_task(void* argument, Command*) {
  auto* m = static_cast<Multi_Instance*>(argument);
  for (int32_t k = 0; k < m->instances.size; ++k) {
    auto* instance = static_cast<Belu_Instance**>(m->instances.data)[k];
    if (!belu_instance_is_failed(instance)) belu_instance_add_products_and_segments(instance);
  }
}

class Load_Test : public Input_Rows_Test {
 protected:
  void TearDown() override {
    base_set_debug_flags(nullptr);
    Input_Rows_Test::TearDown();
  }

  // One step of a load graph; ids and predecessors are relative to the group's base.
  struct Step {
    int32_t id;
    Task_Function fn;
    const char* name;
    std::vector<int32_t> predecessors;
  };

  // The load graph up to the product and resource task.
  static std::vector<Step> resource_graph(int32_t workflow) {
    return {{1, belu_instances_opt_load_instance_info, "belu_instances_opt_load_instance_info", {}},
            {2, add_products_task, "add_products", {1}},
            {3,
             workflow == 3 ? belu_instances_opt_load_product_resource_info_dp
                           : belu_instances_opt_load_product_resource_info,
             "belu_instances_opt_load_product_resource_info",
             {2}}};
  }

  // A table file of the data path from a typed header and CSV rows.
  void table(const std::string& path, const char* name, const char* header,
             const std::string& rows) {
    write_table(path, name, header + rows);
  }

  // Makes path the thread's data path, with fresh data access.
  bool open_path(const std::string& path) {
    return guarded([&] {
      adapter_term();
      adapter_init(path.c_str(), 1);
    });
  }

  // The forecast-instance loading of each data path of the run, in the order of the list.
  bool preload() {
    std::vector<std::string> paths;
    for (const Meta_Instance& entry : list_) {
      const std::string path = entry.instance_path;
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
    for (const std::string& path : paths) {
      if (!open_path(path)) return false;
      if (!guarded([&] { belu_instances_opt_load_fcst_instance_info(&cmd_); })) return false;
    }
    return guarded([] { adapter_term(); });
  }

  // The chunk's Multi_Instances in the order the service visits them, prepared as it prepares
  // them before the load graph: write locks, maps, numbering and load state 1.
  std::vector<Multi_Instance*> begin_chunk(int32_t index = 0) {
    std::vector<Multi_Instance*> groups;
    auto* chunk = static_cast<Chunk**>(cmd_.chunk_list.data)[index];
    int32_t n = 0;
    EXPECT_TRUE(guarded([&] {
      chunk_for_each_group(chunk, [&](Multi_Instance* m) {
        m->write_locks = belu_write_locks_for_path(&cmd_, m->path);
        n += 1;
        for (int32_t k = 0; k < m->instances.size; ++k) {
          auto* instance = static_cast<Belu_Instance**>(m->instances.data)[k];
          belu_instance_initialize_maps(instance, n, m->write_locks);
        }
        for (int32_t k = 0; k < m->instances.size; ++k) {
          static_cast<Belu_Instance**>(m->instances.data)[k]->load_state = 1;
        }
        groups.push_back(m);
      });
    }));
    return groups;
  }

  // The steps for every group, through a task manager (inline with one CPU thread), as the
  // service adds them: group k at base 10000 + 25k.
  bool run_graph(const std::vector<Multi_Instance*>& groups, const std::vector<Step>& steps) {
    if (!guarded([] { adapter_term(); })) return false;
    return guarded([&] {
      Task_Manager* tm = task_manager_create(&cmd_, pool(), 1, 0, 1);
      int32_t base = 10000;
      for (Multi_Instance* m : groups) {
        for (const Step& s : steps) {
          std::string predecessors;
          for (int32_t p : s.predecessors) {
            if (!predecessors.empty()) predecessors += ",";
            predecessors += std::to_string(base + p);
          }
          task_manager_add_task(base + s.id, s.fn, s.name,
                                predecessors.empty() ? nullptr : predecessors.c_str(), m->path, m,
                                tm);
        }
        base += 25;
      }
      task_manager_run(tm);
      task_manager_destroy(tm);
    });
  }

  // The whole chunk up to the product and resource task, then load state 2.
  bool load_chunk(int32_t index = 0) {
    std::vector<Multi_Instance*> groups = begin_chunk(index);
    const bool ok = run_graph(groups, resource_graph(cmd_.workflow));
    end_chunk(groups);
    return ok;
  }

  // Sets data-quality mode, runs the forecast-instance loading, then the chunk with the reader's
  // statements in the journal (debug component "io"), which is emptied first.
  bool load_logging_reads(int32_t dq) {
    dq_mode = dq;
    cmd_.dqmode = dq;
    if (!preload()) return false;
    base_set_debug_flags("io");
    journal().clear();
    const bool ok = load_chunk();
    base_set_debug_flags(nullptr);
    return ok;
  }

  // Ends the run, so that the next start_run begins a new one.
  void end_run() {
    guarded([&] { belu_main_instance_teardown(&cmd_); });
    cmd_.all_instances = nullptr;
  }

  static void end_chunk(const std::vector<Multi_Instance*>& groups) {
    for (Multi_Instance* m : groups) {
      for (int32_t k = 0; k < m->instances.size; ++k) {
        static_cast<Belu_Instance**>(m->instances.data)[k]->load_state = 2;
      }
    }
  }

  // The journal's texts of one write type, in order.
  std::vector<std::string> journal_lines(int32_t type) {
    std::vector<std::string> out;
    for (const auto& w : journal().writes()) {
      if (w.type == type) out.push_back(w.text);
    }
    return out;
  }

  bool journal_has(const std::string& text) {
    return journal().text().find(text) != std::string::npos;
  }
};

}  // namespace belu_test

#endif
