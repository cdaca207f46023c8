// The test extension's foundation additions: the CPU count from the host settings, the debug
// component test against a given list, and the allocation counter line.
#include "testext/base_additions.h"

#include <gtest/gtest.h>
#include <zr/host.h>

#include <climits>

#include "base/log.h"
#include "base/memory.h"
#include "support/base_fixture.h"

namespace {

using belu_test::Base_Test;

class Base_Additions_Test : public Base_Test {
 protected:
  void TearDown() override {
    zr::host::clear_setting("host.cpucorecount");
    zr::host::clear_setting("host.cpucount");
    Base_Test::TearDown();
  }
};

TEST_F(Base_Additions_Test, CpuCountPrefersCoresThenCpusThenOne) {
  struct Case {
    const char* name;
    bool cores_readable;
    int64_t cores;
    bool cpus_readable;
    int64_t cpus;
    int expected;
  };
  const Case cases[] = {
      {"cores first, cpus not read", true, 3, true, 5, 3},
      {"cpus when cores cannot be read", false, 0, true, 5, 5},
      {"one when neither can be read", false, 0, false, 0, 1},
      {"a count below one is one", true, 0, true, 5, 1},
      {"a negative count is one", true, -4, true, 5, 1},
      {"an 8-byte count beyond int is clamped", true, int64_t{1} << 40, true, 5, INT_MAX},
  };
  for (const Case& c : cases) {
    zr::host::clear_setting("host.cpucorecount");
    zr::host::clear_setting("host.cpucount");
    if (c.cores_readable) {
      zr::host::set_setting_int("host.cpucorecount", c.cores);
    } else {
      zr::host::refuse_setting_type("host.cpucorecount", ZR_NV_INT64);
    }
    if (c.cpus_readable) {
      zr::host::set_setting_int("host.cpucount", c.cpus);
    } else {
      zr::host::refuse_setting_type("host.cpucount", ZR_NV_INT64);
    }
    EXPECT_EQ(base_get_cpu_count(), c.expected) << c.name;
  }
}

TEST_F(Base_Additions_Test, DebugFlagInList) {
  struct Case {
    const char* component;
    const char* list;
    int expected;
  };
  const Case cases[] = {
      {"malloc", "malloc job_scheduling", 1},
      {"malloc", "job", 0},
      {"malloc", "mall", 1},  // a token inside the name enables it
      {"malloc", "_all_", 1},
      {"malloc", "job _all_", 1},
      {"_all_", "job", 1},
      {"_all_", "", 1},
      {"malloc", nullptr, 0},
      {"_all_", nullptr, 0},
      {"malloc", "", 0},
      {"malloc", "job  io", 1},  // two blanks make an empty token, found in every name
      {"malloc", " job", 1},
      {"malloc", "job ", 1},
      {"Malloc", "malloc", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base_debug_flag_in_list(c.component, c.list), c.expected)
        << c.component << " in [" << (c.list ? c.list : "NULL") << "]";
  }
}

TEST_F(Base_Additions_Test, PoolSizeCountsTracedAllocationsOnly) {
  const int before = base_print_pool_size(nullptr);
  void* untraced = BASE_MALLOC(4096);
  EXPECT_EQ(base_print_pool_size(nullptr), before);
  BASE_FREE(untraced, 4096);

  context()->alloc_trace = 1;
  {
    belu_test::Stdout_Capture quiet;  // traced allocations print a line each
    void* traced = BASE_MALLOC(3 * 1048576 / 2);
    BASE_FREE(traced, 3 * 1048576 / 2);
  }
  context()->alloc_trace = 0;
  EXPECT_EQ(base_print_pool_size("mem"), before + 3 * 1048576 / 2);
  // "mem" is no reporting level: nothing is printed unless the component is enabled.
  EXPECT_EQ(journal().text(), "");
  context()->debug_flags = "mem";
  base_print_pool_size(nullptr);
  EXPECT_EQ(journal().text(), "mem: MEMory pool 'main': size=1.500 MB\n");
}

TEST_F(Base_Additions_Test, CreatePoolNamedOrAfterTheThread) {
  ZRPool* named = base_create_pool(nullptr, nullptr, "job pool", 1);
  ZRPool* unnamed = base_create_pool(nullptr, nullptr, nullptr, 0);
  ASSERT_NE(named, nullptr);
  ASSERT_NE(unnamed, nullptr);
  void* block = BASE_POOL_MALLOC(named, 64);
  EXPECT_NE(block, nullptr);
  base_destroy_memory_pool(named);
  base_destroy_memory_pool(unnamed);
}

}  // namespace
