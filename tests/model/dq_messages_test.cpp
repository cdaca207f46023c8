// Findings: catalog messages by number with their arguments, the log levels, collection in
// data-quality mode with its limit, the dq_messages table written by concurrent load tasks of
// one data path, and messages of worker threads printed through the thread's own journal.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zr/zr.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/command.h"
#include "base/exception.h"
#include "base/thread_context.h"
#include "fixtures/data_access/data_access_fixture.h"
#include "model/belu_instance.h"
#include "model/dq_table.h"
#include "model/input_rows_fixture.h"
#include "model/input_tables.h"
#include "model/opextract_utility.h"
#include "model_support.h"
#include "service/io/adapter_params.h"
#include "service/runtime/chunk.h"
#include "service/runtime/main_instance.h"
#include "service/runtime/task_manager.h"

namespace {

using belu_test::dq_rows;
using belu_test::Finding;
using belu_test::sqlite_query;
using belu_test::Table_Row;
using belu_test::take_findings;

const std::string kMessage13 =
    "OPT_START_PERIOD or OPT_END_PERIOD is not equal to SERVICE_START value specified in "
    "INSTANCE_MAP table for the following optimization instance: OPTIMIZATION_INSTANCE_ID=7.";

class Report_Test : public belu_test::Model_Test {};

TEST_F(Report_Test, MessageNumberAndArgumentsGiveTheCatalogText) {
  dq_mode = 1;
  // One case per kind of argument.
  belu_instance_report_message(7, 2, 1, "NA", 0x88ffc80du, int64_t{7});
  belu_instance_report_message(8, 2, 2, "sold_information", belu_message_id(12),
                               u"SOLD_INFORMATION", int64_t{8});
  belu_instance_report_message(8, 2, 1, "DECISION_CONTROL_CONFIG", belu_message_id(52), int64_t{8},
                               int64_t{3}, int64_t{4}, int64_t{2}, u"XYZ");
  belu_instance_report_message(8, 2, 1, "COST_OF_WALK_CONFIG", belu_message_id(46), int64_t{8},
                               int64_t{3}, int64_t{12}, -2.5);
  belu_instance_report_message(-1, 1, 2, "remaining_demand_override", belu_message_id(77));
  const std::vector<Finding> expected = {
      {7, 2, 1, "NA", kMessage13},
      {8, 2, 2, "sold_information",
       "Invalid OPTIMIZATION_INSTANCE_ID in SOLD_INFORMATION table: OPTIMIZATION_INSTANCE_ID=8."},
      {8, 2, 1, "DECISION_CONTROL_CONFIG",
       "The following combination in DECISION_CONTROL_CONFIG table has invalid CONTROL_TYPE: "
       "OPTIMIZATION_INSTANCE_ID=8, PRODUCT_ID=3, CUSTOMER_SEGMENT_ID=4, CONTROL_TYPE=XY."},
      {8, 2, 1, "COST_OF_WALK_CONFIG",
       "The following combination in COST_OF_WALK_CONFIG table has invalid COST_OF_WALK: "
       "OPTIMIZATION_INSTANCE_ID=8, RESOURCE_ID=3, SERVICE_PERIOD=12, COST_OF_WALK=-2.500000."},
      {-1, 1, 2, "remaining_demand_override",
       "PROCEDURE BELU ignored a row in REMAINING_DEMAND_OVERRIDE table because SCALE is missing. "
       "LAST_UPDATE_DTTM, DEMAND_OVERRIDE, or PRICE is also missing."},
  };
  EXPECT_EQ(take_findings(), expected);
  // Severity 1 is logged as an error ("DQE"), anything else as a warning ("DQW").
  std::vector<std::string> errors, warnings;
  for (const Finding& f : expected) (f.severity == 1 ? errors : warnings).push_back(f.message);
  EXPECT_EQ(journal_lines(ZR_JOURNAL_ERROR), errors);
  EXPECT_EQ(journal_lines(ZR_JOURNAL_WARNING), warnings);
  EXPECT_EQ(context()->error_count, 3);
  EXPECT_EQ(context()->warning_count, 2);
}

TEST_F(Report_Test, OutsideDataQualityModeNothingIsCollected) {
  belu_instance_report_message(7, 2, 2, "NA", belu_message_id(13), int64_t{7});
  belu_instance_add_dq_message(7, 2, 1, "instance_parameter", "invalid max_iter parameter value");
  EXPECT_TRUE(take_findings().empty());
  EXPECT_EQ(journal_lines(ZR_JOURNAL_WARNING), (std::vector<std::string>{kMessage13}));
  EXPECT_TRUE(journal_lines(ZR_JOURNAL_ERROR).empty());

  // In data-quality mode a plain text finding is collected as given, and not logged.
  dq_mode = 1;
  journal().clear();
  belu_instance_add_dq_message(7, 2, 1, "instance_parameter", "invalid max_iter parameter value");
  EXPECT_EQ(
      take_findings(),
      (std::vector<Finding>{{7, 2, 1, "instance_parameter", "invalid max_iter parameter value"}}));
  EXPECT_TRUE(journal().writes().empty());
}

// At most the first 5,000 errors and 5,000 warnings of a thread are collected; later ones are
// still logged while the log takes them.
TEST_F(Report_Test, CollectionStopsAt5000FindingsPerThreadAndClass) {
  dq_mode = 1;
  context()->error_count = 4999;
  context()->warning_count = 5000;
  belu_instance_add_dq_message(1, 2, 1, "NA", "error 5000");
  belu_instance_add_dq_message(1, 2, 2, "NA", "warning 5001");
  belu_instance_report_message(1, 2, 1, "NA", belu_message_id(13), int64_t{1});  // the 5000th
  belu_instance_report_message(1, 2, 1, "NA", belu_message_id(13), int64_t{2});
  belu_instance_report_message(1, 2, 2, "NA", belu_message_id(13), int64_t{3});
  const std::vector<Finding> got = take_findings();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, "error 5000");
  EXPECT_TRUE(got[1].message.ends_with("OPTIMIZATION_INSTANCE_ID=1.")) << got[1].message;
  EXPECT_EQ(journal_lines(ZR_JOURNAL_ERROR).size(), 2u);
}

// ---- findings in the status of their instances ----------------------------------------------

// Two data paths that both map forecast instance 10: instances 1 and 2 of "a" (two service
// starts), 3 of "b".
class Finding_Status_Test : public belu_test::Input_Rows_Test {
 protected:
  void SetUp() override {
    Input_Rows_Test::SetUp();
    a_ = data_path("a");
    b_ = data_path("b");
    const std::string header =
        "optimization_instance_id:double,forecast_instance_id:double,service_start:double\n";
    write_table(a_, "instance_map", header + "1,10,5\n2,10,6\n");
    write_table(b_, "instance_map", header + "3,10,5\n");
    start_run({{1, a_}, {2, a_}, {3, b_}});
    for (const std::string& path : {b_, a_}) {
      ASSERT_TRUE(use_path(path));
      ASSERT_TRUE(read(input_params_instance_map)) << journal().text();
    }
    ASSERT_EQ(statuses(), (std::vector<uint64_t>{0, 0, 0})) << journal().text();
  }

  std::vector<uint64_t> statuses() {
    return {instance(1)->status, instance(2)->status, instance(3)->status};
  }

  std::string a_, b_;
};

// Outside data-quality mode a finding about an instance sets its bit: a warning 1, an error 2
// (the error of a finding that stops the instance adds the fatal state itself). Only instances
// of the thread's data path are found: a row of one hotel's table naming another hotel's
// instance costs that hotel nothing.
TEST_F(Finding_Status_Test, AFindingAboutAnInstanceSetsItsBit) {
  belu_instance_report_message(1, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_WARNING,
                               "DEMAND_FORECAST", belu_message_id(13), int64_t{1});
  EXPECT_EQ(statuses(), (std::vector<uint64_t>{BELU_STATUS_WARNING, 0, 0}));
  belu_instance_add_dq_message(2, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR,
                               "get_demand_forecast", "Cannot find remdmd_multi_helper");
  EXPECT_EQ(statuses(), (std::vector<uint64_t>{BELU_STATUS_WARNING, BELU_STATUS_ERROR, 0}));
  // A missing value's message names its instance with no kind.
  belu_instance_report_message(1, -1, DQ_SEVERITY_ERROR, "PRODUCT_DEFINITION", belu_message_id(20),
                               u"QUANTITY", u"PRODUCT_DEFINITION", int64_t{1});
  EXPECT_EQ(statuses(),
            (std::vector<uint64_t>{BELU_STATUS_WARNING | BELU_STATUS_ERROR, BELU_STATUS_ERROR, 0}));
  // Instance 3 is hotel b's; -1 names no instance.
  belu_instance_report_message(3, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, "NA",
                               belu_message_id(13), int64_t{3});
  belu_instance_add_dq_message(-1, -1, DQ_SEVERITY_ERROR, "NA", "about the data path");
  EXPECT_EQ(statuses(),
            (std::vector<uint64_t>{BELU_STATUS_WARNING | BELU_STATUS_ERROR, BELU_STATUS_ERROR, 0}));
}

// A forecast instance stands for every optimisation instance mapped to it in the thread's data
// path, however the finding is reported.
TEST_F(Finding_Status_Test, AFindingAboutAForecastInstanceSetsTheBitsOfItsInstances) {
  opextract_report_error(10, "byvar_list", "Unknown item_name=X of by_var_list is not used", 0);
  EXPECT_EQ(statuses(), (std::vector<uint64_t>{BELU_STATUS_WARNING, BELU_STATUS_WARNING, 0}));
  ASSERT_TRUE(use_path(b_));
  opextract_report_error(10, "season_config", "Invalid Season_Config season_cfg_id=1", 1);
  EXPECT_EQ(statuses(),
            (std::vector<uint64_t>{BELU_STATUS_WARNING, BELU_STATUS_WARNING, BELU_STATUS_ERROR}));
  ASSERT_TRUE(use_path(a_));
  belu_instance_report_message(10, DQ_INSTANCE_TYPE_FORECAST, DQ_SEVERITY_ERROR,
                               "CUSTOMER_SEGMENT_PRODUCT_ATTR", belu_message_id(43), int64_t{10},
                               int64_t{101}, int64_t{1});
  const uint64_t both = BELU_STATUS_WARNING | BELU_STATUS_ERROR;
  EXPECT_EQ(statuses(), (std::vector<uint64_t>{both, both, BELU_STATUS_ERROR}));
  // A forecast instance no instance is mapped to: nothing.
  opextract_report_error(11, "season_config", "Invalid Season_Config season_cfg_id=2", 1);
  EXPECT_EQ(statuses(), (std::vector<uint64_t>{both, both, BELU_STATUS_ERROR}));
}

// Data-quality mode collects the finding and leaves the status alone; a status row once written
// is final.
TEST_F(Finding_Status_Test, DataQualityModeAndAWrittenStatusAreLeftAlone) {
  dq_mode = 1;
  belu_instance_add_dq_message(1, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, "NA", "x");
  opextract_report_error(10, "season_config", "y", 1);
  EXPECT_EQ(belu_test::take_findings().size(), 2u);
  EXPECT_EQ(statuses(), (std::vector<uint64_t>{0, 0, 0}));
  dq_mode = 0;
  instance(2)->status_written = 1;
  opextract_report_error(10, "season_config", "y", 1);
  EXPECT_EQ(statuses(), (std::vector<uint64_t>{BELU_STATUS_ERROR, 0, 0}));
}

// ---- the dq_messages table --------------------------------------------------------------------

namespace fs = std::filesystem;

// The findings one load task collects: a few catalog messages and many plain texts, more rows
// than one block of the writer.
constexpr int kRowsPerTask = 2500;

std::string plain_text(int task, int i) {
  return "task " + std::to_string(task) + " finding " + std::to_string(i);
}

struct Load_Task {
  Multi_Instance* group;
  int task;
};

void collecting_task(void* argument, Command*) {
  auto* t = static_cast<Load_Task*>(argument);
  for (int i = 0; i < kRowsPerTask; ++i) {
    if (i % 500 == 0) {
      belu_instance_report_message(t->task, 2, 2, "NA", belu_message_id(13), int64_t{t->task});
    } else {
      belu_instance_add_dq_message(t->task, 2, 1, "instance_parameter",
                                   plain_text(t->task, i).c_str());
    }
  }
  if (t->task == 1) {
    // Texts longer than their columns are cut there; the run goes on.
    belu_instance_add_dq_message(1, 1, 2, "map_date_to_syskey_with_service_length_id",
                                 std::string(1024, 'm').c_str());
  }
  belu_instance_flush_dq_messages(t->group);
  // Flushed: the thread's list is empty again.
  EXPECT_EQ(base_get_thread_local()->dq_messages_head, nullptr);
}

std::vector<Table_Row> expected_task_rows(int task) {
  std::vector<Table_Row> rows;
  for (int i = 0; i < kRowsPerTask; ++i) {
    if (i % 500 == 0) {
      std::string text = kMessage13;
      text.replace(text.size() - 2, 1, std::to_string(task));
      rows.push_back({task, 2, "NA", "WARNING", text});
    } else {
      rows.push_back({task, 2, "instance_parameter", "ERROR", plain_text(task, i)});
    }
  }
  if (task == 1) {
    // A reporter name of 41 characters keeps its first 40.
    rows.push_back(
        {1, 1, "map_date_to_syskey_with_service_length_i", "WARNING", std::string(1000, 'm')});
  }
  return rows;
}

// The host's locks are not pool memory.
void destroy_locks(Instance_Write_Locks* locks) {
  ZRHandle* h = zrGetHandle();
  for (Write_Lock_Slot* slot :
       {&locks->bid_price_slot, &locks->bid_price_vector_slot, &locks->ocpn_rev_fcst_slot,
        &locks->overbooking_slot, &locks->price_decision_slot, &locks->protection_level_slot,
        &locks->status_slot, &locks->dq_messages_slot}) {
    h->zrLockDestroy(slot->lock);
  }
}

class Dq_Table_Test : public belu_test::Data_Access_Test {
 protected:
  void SetUp() override {
    Data_Access_Test::SetUp();
    dq_mode = 1;
    data_ = (root() / "data").string();
    fs::create_directories(data_);
  }
  void TearDown() override {
    dq_mode = 0;
    Data_Access_Test::TearDown();
  }
  std::string data_;
};

TEST_F(Dq_Table_Test, ConcurrentLoadTasksOfOnePathAppendTheirRowsTogether) {
  // A finding of the path's pre-load, written without the lock, before the tasks run.
  ASSERT_TRUE(init(data_));
  ASSERT_TRUE(guarded([] {
    belu_instance_add_dq_message(20, 1, 1, "BOOKING_WINDOW_CONFIG", "before the chunk");
    belu_instance_flush_dq_messages_unlocked();
  }));
  EXPECT_EQ(context()->dq_messages_head, nullptr);

  Multi_Instance group{};
  group.path = data_.data();
  ASSERT_TRUE(guarded([&] { group.write_locks = belu_opt_service_create_write_locks(); }));
  Command cmd{};
  cmd.max_cpu_threads = 2;
  Load_Task tasks[] = {{&group, 1}, {&group, 2}};
  ASSERT_TRUE(guarded([&] {
    Task_Manager* tm = task_manager_create(&cmd, pool(), 1, 0, 1);
    task_manager_add_task(1, collecting_task, "load_one", nullptr, data_.c_str(), &tasks[0], tm);
    task_manager_add_task(2, collecting_task, "load_two", nullptr, data_.c_str(), &tasks[1], tm);
    task_manager_run(tm);
    task_manager_destroy(tm);
  })) << journal().text();
  EXPECT_EQ(group.write_locks->dq_messages_slot.first_write, 0);

  const std::vector<Table_Row> rows = dq_rows(data_);
  const std::vector<Table_Row> one = expected_task_rows(1);
  const std::vector<Table_Row> two = expected_task_rows(2);
  ASSERT_EQ(rows.size(), 1 + one.size() + two.size());
  EXPECT_EQ(rows[0], (Table_Row{20, 1, "BOOKING_WINDOW_CONFIG", "ERROR", "before the chunk"}));
  // Each task's rows in one run and in their order; the tasks in either order.
  const bool one_first = rows[1].instance_id == 1;
  const std::vector<Table_Row>& first = one_first ? one : two;
  const std::vector<Table_Row>& second = one_first ? two : one;
  std::vector<Table_Row> want = {rows[0]};
  want.insert(want.end(), first.begin(), first.end());
  want.insert(want.end(), second.begin(), second.end());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i], want[i]) << "row " << i;
  }

  EXPECT_EQ(sqlite_query(data_ + "/dq_messages.qdxdat",
                         "SELECT name, type FROM pragma_table_info('dq_messages') ORDER BY cid"),
            (std::vector<std::vector<std::string>>{{"instance_id", "DOUBLE"},
                                                   {"instance_type", "DOUBLE"},
                                                   {"table_name", "CHAR(40)"},
                                                   {"error_lvl", "CHAR(10)"},
                                                   {"message", "CHAR(1000)"}}));
  destroy_locks(group.write_locks);
}

struct Waiting_Flush {
  Base_Thread_Local* parent;
  const char* path;
  Multi_Instance* group;
  std::atomic<bool> done{false};
};

void waiting_flush(void* argument) {
  auto* w = static_cast<Waiting_Flush*>(argument);
  base_init_thread_with_path("load_three", nullptr, w->parent, w->path);
  Guarded_Block block;
  block.run([&] {
    belu_instance_add_dq_message(3, 2, 1, "NA", "after the lock");
    belu_instance_flush_dq_messages(w->group);
  });
  w->done = true;
  block.run([] { adapter_term(); });
  base_term();
}

// The path's lock is what orders the writes: a flush on other threads waits while it is held.
TEST_F(Dq_Table_Test, FlushOnOtherThreadsWaitsForThePathLock) {
  Multi_Instance group{};
  ASSERT_TRUE(guarded([&] { group.write_locks = belu_opt_service_create_write_locks(); }));
  ZRHandle* h = zrGetHandle();
  ZRLock* lock = group.write_locks->dq_messages_slot.lock;
  ASSERT_EQ(h->zrLockAcquire(lock, 1, 1), ZR_OK);
  Waiting_Flush w{context(), data_.c_str(), &group};
  ZRThreadAttributes attributes{};
  attributes.function = waiting_flush;
  attributes.argument = &w;
  ZRThread* t = h->zrThreadCreate(h, &attributes, nullptr, "load_three");
  ASSERT_NE(t, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(w.done);
  EXPECT_FALSE(fs::exists(data_ + "/dq_messages.qdxdat"));
  h->zrLockRelease(lock);
  EXPECT_EQ(h->zrThreadDestroy(t), ZR_OK);
  EXPECT_TRUE(w.done);
  EXPECT_EQ(dq_rows(data_), (std::vector<Table_Row>{{3, 2, "NA", "ERROR", "after the lock"}}));
  destroy_locks(group.write_locks);
}

// A flush that fails inside its lock still releases it: the next flush of the path goes on.
TEST_F(Dq_Table_Test, AFailedFlushReleasesThePathLock) {
  ASSERT_TRUE(init(data_));
  Multi_Instance group{};
  ASSERT_TRUE(guarded([&] { group.write_locks = belu_opt_service_create_write_locks(); }));
  // A file in the way of the table: the writer cannot create it and ends the unit of work.
  fs::create_directories(data_ + "/dq_messages.qdxdat");
  EXPECT_FALSE(guarded([&] {
    belu_instance_add_dq_message(1, 2, 1, "NA", "first");
    belu_instance_flush_dq_messages(&group);
  }));
  fs::remove_all(data_ + "/dq_messages.qdxdat");
  ZRHandle* h = zrGetHandle();
  ZRLock* lock = group.write_locks->dq_messages_slot.lock;
  ASSERT_EQ(h->zrLockAcquire(lock, 1, 0), ZR_OK) << "the lock was left held";
  h->zrLockRelease(lock);
  ASSERT_TRUE(guarded([&] { belu_instance_flush_dq_messages(&group); }));
  EXPECT_EQ(dq_rows(data_), (std::vector<Table_Row>{{1, 2, "NA", "ERROR", "first"}}));
  destroy_locks(group.write_locks);
}

// ---- worker threads ----------------------------------------------------------------------------

struct Worker {
  Base_Thread_Local* parent;
  ZRJournal* journal_before = nullptr;
  ZRJournal* journal_after = nullptr;
  ZRJournal* journal_second = nullptr;
};

void reporting_worker(void* argument) {
  auto* w = static_cast<Worker*>(argument);
  Base_Thread_Local* ctx = base_init_thread("loader", nullptr, w->parent);
  w->journal_before = ctx->journal;
  belu_instance_report_message(7, 2, 1, "NA", belu_message_id(13), int64_t{7});
  w->journal_after = ctx->journal;
  belu_instance_report_message(7, 2, 2, "NA", belu_message_id(13), int64_t{7});
  w->journal_second = ctx->journal;
  base_term();
}

void run_worker(Worker* w) {
  ZRHandle* h = zrGetHandle();
  ZRThreadAttributes attributes{};
  attributes.function = reporting_worker;
  attributes.argument = w;
  ZRThread* t = h->zrThreadCreate(h, &attributes, nullptr, "loader");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(h->zrThreadDestroy(t), ZR_OK);
}

TEST_F(Report_Test, WorkerThreadsPrintThroughTheirOwnJournal) {
  // A worker without a journal opens a console journal on its first message and keeps it.
  Worker alone{nullptr};
  belu_test::Stdout_Capture out;
  run_worker(&alone);
  const std::string printed = out.take();
  EXPECT_EQ(alone.journal_before, nullptr);
  EXPECT_NE(alone.journal_after, nullptr);
  EXPECT_EQ(alone.journal_second, alone.journal_after);
  EXPECT_NE(printed.find("ERROR: " + kMessage13 + "\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("WARNING: " + kMessage13 + "\n"), std::string::npos) << printed;
  EXPECT_TRUE(journal().writes().empty());

  // A worker that inherits its parent's journal writes there.
  Worker child{context()};
  run_worker(&child);
  EXPECT_EQ(child.journal_after, journal().journal());
  EXPECT_EQ(journal_lines(ZR_JOURNAL_ERROR), (std::vector<std::string>{kMessage13}));
  EXPECT_EQ(journal_lines(ZR_JOURNAL_WARNING), (std::vector<std::string>{kMessage13}));
}

}  // namespace
