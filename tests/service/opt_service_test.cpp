// The optimisation service over the small hotel library of the end-to-end runs (instances 1 to
// 3 with forecast instances 10, 20, 30; rooms 1 and 2; nights 20 to 22): what only a run in
// the engine's own process can set up, such as instances of one run with different workflows,
// and the service on several worker threads.
#include "service/opt_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/data_access/data_access_fixture.h"
#include "model/dq_table.h"
#include "model/load_fixture.h"

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

class Opt_Service : public belu_test::Load_Test {
 protected:
  void SetUp() override {
    Load_Test::SetUp();
    horizon_[0] = 20;
    horizon_[1] = 20;
    horizon_[2] = 22;
  }

  // A copy of the library in the test's folder.
  std::string library(const std::string& name) {
    const fs::path dst = root() / name;
    belu_test::install_tables(fs::path(BELU_TEST_SOURCE_DIR) / "e2e_service/fixtures/hotel", dst);
    return dst.string();
  }

  bool run_service() {
    journal().clear();
    return guarded([&] { belu_opt_service_process_chunks(&cmd_); });
  }

  static Rows query(const std::string& folder, const std::string& table, const char* sql) {
    if (!fs::exists(fs::path(folder) / (table + ".qdxdat"))) return {};
    return belu_test::sqlite_query(folder + "/" + table + ".qdxdat", sql);
  }
  static Rows status_rows(const std::string& folder) {
    return query(folder, "optimization_status",
                 "SELECT CAST(optimization_instance_id AS INTEGER), CAST(status_code AS INTEGER) "
                 "FROM optimization_status ORDER BY 1");
  }
  // Rows per instance of a result table.
  static Rows rows_per_instance(const std::string& folder, const std::string& table) {
    const std::string sql = "SELECT CAST(optimization_instance_id AS INTEGER), COUNT(*) FROM " +
                            table + " GROUP BY 1 ORDER BY 1";
    return query(folder, table, sql.c_str());
  }

  int count_lines(const std::string& text) {
    int n = 0;
    for (const auto& w : journal().writes()) n += w.text.find(text) != std::string::npos;
    return n;
  }
};

// Workflows are chosen per instance: instance 2 is priced by the randomized LP (workflow 2),
// instance 1 by the decomposition, in one run; both end well and write their results, and only
// workflow 1 writes protection levels.
TEST_F(Opt_Service, EachInstanceRunsItsOwnWorkflow) {
  const std::string a = library("a2");
  start_run({{1, a}, {2, a}});
  instance(2)->workflow = 2;
  ASSERT_TRUE(run_service()) << journal().text();
  EXPECT_EQ(status_rows(a), (Rows{{"1", "0"}, {"2", "0"}}));
  // 2 rooms x 3 nights of each instance.
  EXPECT_EQ(rows_per_instance(a, "bid_price"), (Rows{{"1", "6"}, {"2", "6"}}));
  EXPECT_EQ(rows_per_instance(a, "protection_level"), (Rows{{"1", "6"}}));
  EXPECT_EQ(count_lines("RLP completed 10 out of 10 simulations for Instance 2."), 1)
      << journal().text();
  EXPECT_EQ(count_lines("is not built"), 0);
  end_run();
}

// A workflow outside 1 to 3 adds no task, so its first writer names a predecessor that does not
// exist: the chunk ends, and with it the command. The managers made so far are released with
// the chunk (the leak checker sees their host locks otherwise).
TEST_F(Opt_Service, AnUnknownWorkflowEndsTheCommand) {
  const std::string a = library("a");
  start_run({{1, a}, {2, a}});
  instance(2)->workflow = 7;
  EXPECT_FALSE(run_service());
  EXPECT_EQ(count_lines("Invalid workflow."), 1) << journal().text();
  EXPECT_EQ(count_lines("Dependent tasks needs to be loaded first"), 1);
  const std::vector<std::string> errors = journal_lines(ZR_JOURNAL_ERROR);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "exception in processing"), 1);
  EXPECT_TRUE(status_rows(a).empty());
}

// OPT_WRITE=1 writes each instance's inputs as loaded until the first failed instance of the
// chunk (instance 4 has no instance_map row); other values write none.
TEST_F(Opt_Service, DebugTablesStopAtTheFirstFailedInstanceOfTheChunk) {
  struct Case {
    std::vector<int32_t> ids;
    int32_t opt_write;
    Rows written;  // instances in opt_write/resource_index
  };
  const std::vector<Case> cases = {
      {{1, 4}, 1, {{"1"}}},
      {{4, 1}, 1, {}},
      {{1, 2}, 2, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string a = library(std::string("w").append(std::to_string(n++)));
    std::vector<std::pair<int32_t, std::string>> entries;
    for (int32_t id : c.ids) entries.push_back({id, a});
    start_run(entries);
    cmd_.opt_write = c.opt_write;
    ASSERT_TRUE(run_service()) << journal().text();
    EXPECT_EQ(query(a + "/opt_write", "resource_index",
                    "SELECT DISTINCT CAST(instance_id AS INTEGER) FROM resource_index ORDER BY 1"),
              c.written);
    end_run();
  }
}

// Several workers: the load tasks of the three groups of a chunk (folders a, b, a), the
// workflows and the writers run in parallel in the chunk's pool; the groups of folder a share
// its slot locks, so its first writer of each table replaces it and the other appends.
TEST_F(Opt_Service, GroupsOfOneChunkRunOnWorkerThreads) {
  const std::string a = library("a");
  const std::string b = library("b");
  start_run({{1, a}, {2, b}, {3, a}});
  cmd_.max_cpu_threads = 4;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(run_service()) << journal().text();
    EXPECT_TRUE(journal_lines(ZR_JOURNAL_ERROR).empty()) << journal().text();
    EXPECT_EQ(status_rows(a), (Rows{{"1", "0"}, {"3", "0"}}));
    EXPECT_EQ(status_rows(b), (Rows{{"2", "0"}}));
    for (const char* table : {"bid_price", "bid_price_vector", "protection_level", "overbooking",
                              "occupancy_revenue_forecast", "price_decision"}) {
      SCOPED_TRACE(table);
      Rows per_instance = rows_per_instance(a, table);
      ASSERT_EQ(per_instance.size(), 2u);
      EXPECT_EQ(per_instance[0][0], "1");
      EXPECT_EQ(per_instance[1][0], "3");
      // The instances are alike, so are their results.
      EXPECT_EQ(per_instance[0][1], per_instance[1][1]);
    }
    // A second run over the same instances replaces what the first wrote.
    end_run();
    start_run({{1, a}, {2, b}, {3, a}});
    cmd_.max_cpu_threads = 4;
  }
}

// Two folders taking turns in one chunk (a, b, a, b): each folder's rows of every table, and its
// status rows, come in the order of the instance table, whatever the chunk size and the number
// of workers. Instance 4 has no instance_map row: it fails and writes its status row only.
TEST_F(Opt_Service, SharedPathsWriteInTheOrderOfTheInstanceTable) {
  const std::string a = library("a");
  const std::string b = library("b");
  // The instance ids of each stretch of a table's rows, in the order they were written.
  const auto writers = [](const std::string& folder, const std::string& table) {
    std::vector<std::string> ids;
    const std::string sql =
        "SELECT CAST(optimization_instance_id AS INTEGER) FROM " + table + " ORDER BY rowid";
    for (const auto& row : query(folder, table, sql.c_str())) {
      if (ids.empty() || ids.back() != row[0]) ids.push_back(row[0]);
    }
    return ids;
  };
  using Ids = std::vector<std::string>;
  for (int32_t threads : {1, 4}) {
    for (int32_t per_chunk = 1; per_chunk <= 4; ++per_chunk) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(per_chunk) +
                   " instances per chunk");
      max_num_instances_ = per_chunk;
      start_run({{1, a}, {2, b}, {4, a}, {3, b}});
      cmd_.max_cpu_threads = threads;
      ASSERT_TRUE(run_service()) << journal().text();
      EXPECT_EQ(writers(a, "optimization_status"), (Ids{"1", "4"}));
      EXPECT_EQ(writers(b, "optimization_status"), (Ids{"2", "3"}));
      for (const char* table : {"bid_price", "bid_price_vector", "protection_level", "overbooking",
                                "occupancy_revenue_forecast", "price_decision"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(writers(a, table), (Ids{"1"}));
        EXPECT_EQ(writers(b, table), (Ids{"2", "3"}));
      }
      end_run();
    }
  }
}

}  // namespace
