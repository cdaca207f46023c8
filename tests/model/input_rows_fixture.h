// Test support for the row callbacks and checks of the input tables: a run over a list of
// instances and data paths set up as the engine sets it up, fixture tables written from typed
// CSV, reads through the catalogue's descriptors, and the findings the reads produced.
#ifndef BELU_TESTS_MODEL_INPUT_ROWS_FIXTURE_H
#define BELU_TESTS_MODEL_INPUT_ROWS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/command.h"
#include "base/hash_map.h"
#include "base/thread_context.h"
#include "fixtures/data_access/data_access_fixture.h"
#include "model/belu_instance.h"
#include "model/model_support.h"
#include "service/io/adapter_params.h"
#include "service/io/input_adapter.h"
#include "service/runtime/main_instance.h"

namespace belu_test {

class Input_Rows_Test : public Data_Access_Test {
 protected:
  void SetUp() override {
    Data_Access_Test::SetUp();
    dq_mode = 0;
  }

  void TearDown() override {
    if (cmd_.all_instances != nullptr) {
      guarded([&] { belu_main_instance_teardown(&cmd_); });
    }
    if (context() != nullptr) {
      context()->command = nullptr;
      context()->dq_messages_head = nullptr;
      context()->dq_messages_tail = nullptr;
    }
    dq_mode = 0;
    Data_Access_Test::TearDown();
  }

  // Sets up a run over (instance id, data path) entries as the engine does.
  void start_run(const std::vector<std::pair<int32_t, std::string>>& instances,
                 int32_t workflow = 1) {
    std::memset(&cmd_, 0, sizeof cmd_);
    std::memcpy(cmd_.run, "belu_opt", 8);
    cmd_.max_cpu_threads = 1;
    cmd_.max_num_instances = max_num_instances_;
    cmd_.workflow = workflow;
    cmd_.current_period = horizon_[0];
    cmd_.opt_start_period = horizon_[1];
    cmd_.opt_end_period = horizon_[2];
    cmd_.service_start_mode = -1;
    list_.assign(instances.size(), Meta_Instance{});
    for (size_t i = 0; i < instances.size(); ++i) {
      list_[i].instance_id = instances[i].first;
      std::snprintf(list_[i].instance_path, sizeof list_[i].instance_path, "%s",
                    instances[i].second.c_str());
    }
    cmd_.instance_list = list_.data();
    cmd_.instance_list_size = static_cast<int32_t>(list_.size());
    context()->command = &cmd_;
    ASSERT_TRUE(guarded([&] { belu_setup_instances(&cmd_); })) << journal().text();
  }

  Belu_Instance* instance(int32_t id) {
    return static_cast<Belu_Instance*>(
        hash_map_record_get(&cmd_.all_instances->instances_by_id, static_cast<Hash_Map_Key>(id)));
  }

  bool fatal(int32_t id) { return (instance(id)->status & BELU_STATUS_FATAL) != 0; }

  // Makes path the thread's data path (a folder under the test's folder).
  std::string data_path(const std::string& name) {
    const std::string path = (root() / name).string();
    fs::create_directories(path);
    return path;
  }

  bool use_path(const std::string& path) {
    if (context()->adapter_params == nullptr) return init(path);
    return guarded([&] { adapter_set_data_path(path.c_str()); });
  }

  // Reads a table of the thread's data path through a copy of a descriptor.
  bool read(const Input_Adapter_Params& descriptor, const char* clause = nullptr) {
    Input_Adapter_Params p = descriptor;
    if (clause != nullptr) p.where_clause = clause;
    return guarded([&] {
      Input_Adapter* a = input_adapter_create(&p);
      input_adapter_read(a);
      input_adapter_destroy(a);
    });
  }

  Command cmd_{};
  std::vector<Meta_Instance> list_;
  int32_t max_num_instances_ = 100;  // of the next run
  int32_t horizon_[3] = {1, 1, 7};   // current, first and last period of the next run
};

}  // namespace belu_test

#endif
