// Test support for the data model: a base context per test with data-quality mode off unless
// a test turns it on, instances with their maps and horizon, and the thread's findings.
#ifndef BELU_TESTS_MODEL_SUPPORT_H
#define BELU_TESTS_MODEL_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/array_list.h"
#include "base/reverse_map.h"
#include "base/thread_context.h"
#include "model/belu_instance.h"
#include "service/runtime/chunk.h"
#include "support/base_fixture.h"

namespace belu_test {

struct Finding {
  int32_t instance_id;
  int32_t instance_type;
  int32_t severity;
  std::string table;
  std::string message;
  bool operator==(const Finding&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Finding& f) {
  return os << "{" << f.instance_id << ", " << f.instance_type << ", " << f.severity << ", "
            << f.table << ", \"" << f.message << "\"}";
}

// The calling thread's collected findings, in order; the list is emptied (its records stay
// in the pool).
inline std::vector<Finding> take_findings() {
  Base_Thread_Local* ctx = base_get_thread_local();
  std::vector<Finding> out;
  for (DQ_Message* m = ctx->dq_messages_head; m != nullptr; m = m->next) {
    out.push_back({m->instance_id, m->instance_type, m->severity, m->table_name, m->message});
  }
  ctx->dq_messages_head = nullptr;
  ctx->dq_messages_tail = nullptr;
  return out;
}

// A Multi_Instance holding the instances, for the load tasks.
inline Multi_Instance group_of(std::initializer_list<Belu_Instance*> instances) {
  Multi_Instance m{};
  Array_List_Struct& list = m.instances;
  list.capacity = static_cast<int32_t>(instances.size());
  list.type_size = sizeof(void*);
  list.pool = base_get_pool();
  init_array_list(&list.data, &list.size, &list.capacity, list.type_size, 0, list.pool, __FILE__,
                  __LINE__);
  for (Belu_Instance* in : instances) {
    insert_array_list(&list.data, &list.size, &list.capacity, in, -1, list.type_size, 0, list.pool,
                      __FILE__, __LINE__);
  }
  return m;
}

// The ids of a reverse map in index order.
inline std::vector<int32_t> reverse_map_keys(REVERSE_MAP* map) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < map->max_keys; ++i) out.push_back(reverse_map_get_key(i, map));
  return out;
}

class Model_Test : public Base_Test {
 protected:
  void SetUp() override {
    Base_Test::SetUp();
    dq_mode = 0;
  }
  void TearDown() override {
    dq_mode = 0;
    Base_Test::TearDown();
  }

  // An instance with its maps and per-period arrays for the horizon [start, end].
  static Belu_Instance* make_instance(int32_t id, int32_t start, int32_t end, int32_t current = 1,
                                      int32_t workflow = 1) {
    Belu_Instance* in = belu_instance_create(id, start, end, current, workflow);
    belu_instance_initialize_maps(in, 1, nullptr);
    belu_instance_allocate_period_arrays(in);
    return in;
  }

  static Multi_Instance group_of(std::initializer_list<Belu_Instance*> instances) {
    return belu_test::group_of(instances);
  }

  // The texts of the journal's writes of one type.
  std::vector<std::string> journal_lines(int32_t type) {
    std::vector<std::string> out;
    for (const auto& w : journal().writes()) {
      if (w.type == type) out.push_back(w.text);
    }
    return out;
  }
};

}  // namespace belu_test

#endif
