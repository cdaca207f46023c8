// Pooled table-services connections, output-folder ids, column descriptions and the
// diagnostic printers.
#include "service/io/connection_pool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "fixtures/data_access/data_access_fixture.h"
#include "support/descriptors_taken.h"

namespace {

namespace fs = std::filesystem;
using belu_test::Data_Access_Test;

// The helpers run their calls under guarded, which turns a failure inside the pool into a false
// result, and so into a failed expectation. They use EXPECT because the ASSERT macros of
// GoogleTest return without a value and do not compile in functions that return one.
class ConnectionPoolTest : public Data_Access_Test {
 protected:
  void SetUp() override {
    Data_Access_Test::SetUp();
    path_ = install("path_a");
    ASSERT_TRUE(init(path_));
  }
  // Gives null when the call fails, so a caller that goes on to read the handle checks it first.
  ConnectionHandle* get(int db_type, int partition, int mode) {
    ConnectionHandle* c = nullptr;
    EXPECT_TRUE(guarded([&] { c = adapter_get_connection(db_type, partition, mode); }));
    return c;
  }
  ConnectionHandle* output(const std::string& folder, int mode) {
    ConnectionHandle* c = nullptr;
    EXPECT_TRUE(guarded([&] { c = adapter_get_output_connection(folder.c_str(), mode); }));
    return c;
  }
  void release(ConnectionHandle* c) {
    EXPECT_TRUE(guarded([&] { adapter_release_connection(c); }));
  }
  // The entries are copied out before column_info_list_free, since data points into the list. A
  // table that is not found gives an empty vector, not a failed call.
  std::vector<Column_Info> columns(const char* table) {
    Column_Info_List list;
    EXPECT_TRUE(guarded([&] { adapter_get_column_info(&list, QDX, 0, nullptr, table); }));
    const auto* data = static_cast<const Column_Info*>(list.list.data);
    std::vector<Column_Info> out(data, data + list.list.size);
    column_info_list_free(&list);
    return out;
  }
  std::string path_;
};

TEST_F(ConnectionPoolTest, SequentialReadsReuseOneConnection) {
  // The first connection must be released before the second request. While it is held, a request
  // for the same pool gets a different one.
  ConnectionHandle* first = get(QDX, 0, CONNECTION_MODE_SHRREAD);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first->path), path_);
  EXPECT_EQ(first->db_type, QDX);
  EXPECT_EQ(first->mode, CONNECTION_MODE_SHRREAD);
  release(first);
  ConnectionHandle* second = get(QDX, 0, CONNECTION_MODE_SHRREAD);
  EXPECT_EQ(second, first);
  release(second);
  // Another mode or partition is another pool.
  ConnectionHandle* writer = get(QDX, 0, CONNECTION_MODE_SHARE);
  EXPECT_NE(writer, first);
  ConnectionHandle* part = get(QDX, 2, CONNECTION_MODE_SHRREAD);
  EXPECT_NE(part, first);
  // Partition 2 lives in the folder 1/2 below the data path, while partition 0 is the data path
  // itself.
  EXPECT_EQ(std::string(part->path), path_ + "/1/2");
  ConnectionHandle* negative = nullptr;
  // The folder must exist before the request, as a missing one makes it fail. A negative partition
  // is written with an n in place of the sign, so -4 becomes 1/n4.
  fs::create_directories(fs::path(path_) / "1" / "n4");
  // adapter_acquire_connection takes the mode before the partition, the reverse of
  // adapter_get_connection.
  EXPECT_TRUE(guarded([&] { negative = adapter_acquire_connection(QDX, 2, -4, nullptr, 1); }));
  ASSERT_NE(negative, nullptr);
  EXPECT_EQ(std::string(negative->path), path_ + "/1/n4");
  release(writer);
  release(part);
  release(negative);
}

TEST_F(ConnectionPoolTest, ConnectionsOpenAtOnceComeBackFirstInFirstOut) {
  ConnectionHandle* a = get(QDX, 0, CONNECTION_MODE_SHRREAD);
  ConnectionHandle* b = get(QDX, 0, CONNECTION_MODE_SHRREAD);
  ASSERT_NE(a, b);
  // b goes back before a, so a pool that hands out the oldest return gives b first. A stack would
  // give a.
  release(b);
  release(a);
  EXPECT_EQ(get(QDX, 0, CONNECTION_MODE_SHRREAD), b);
  EXPECT_EQ(get(QDX, 0, CONNECTION_MODE_SHRREAD), a);
  release(a);
  release(b);
}

TEST_F(ConnectionPoolTest, MissingPartitionFolderFails) {
  // This request succeeds on the data path itself, so the failure that follows is down to
  // partition 9 alone. The journal is then cleared to hold just that failure.
  EXPECT_EQ(get(QDX, 0, CONNECTION_MODE_SHRREAD) != nullptr, true);
  journal().clear();
  EXPECT_FALSE(guarded([] { adapter_get_connection(QDX, 9, CONNECTION_MODE_SHRREAD); }));
  const std::string text = journal().text();
  EXPECT_NE(text.find("Path does not exist: " + path_ + "/1/9"), std::string::npos) << text;
  EXPECT_NE(text.find("Error in exclusive block"), std::string::npos) << text;
}

TEST_F(ConnectionPoolTest, OutputFoldersGetReservedIds) {
  const std::string out1 = (root() / "out1").string();
  const std::string out2 = (root() / "out2").string();
  fs::create_directories(out1);
  fs::create_directories(out2);
  // The data path named as an output folder keeps partition 0 and uses up no reserved id, which is
  // why out1 still gets the first one.
  ConnectionHandle* own = output(path_, CONNECTION_MODE_SHARE);
  EXPECT_EQ(own->partition_id, 0);
  ConnectionHandle* c1 = output(out1, CONNECTION_MODE_SHARE);
  ConnectionHandle* c2 = output(out2, CONNECTION_MODE_SHARE);
  // Reserved ids count down from 2147483645 in the order in which new folders are first named.
  EXPECT_EQ(c1->partition_id, 2147483645);
  EXPECT_EQ(c2->partition_id, 2147483644);
  EXPECT_EQ(std::string(c1->path), out1);
  release(c1);
  // A folder named again keeps its id, and so finds its own pool, where the released c1 is
  // waiting.
  ConnectionHandle* again = output(out1, CONNECTION_MODE_SHARE);
  EXPECT_EQ(again, c1);
  release(again);
  release(c2);
  release(own);
}

// A folder name that reads like connection options is carried quoted: it connects that folder
// and changes no option.
TEST_F(ConnectionPoolTest, OutputFolderNamedLikeConnectionOptionsIsThatFolder) {
  // The quote in the name would end a quoted value early if it were copied as it stands, and
  // LOCKTABLE=SHRREAD would then read as an option of its own.
  const std::string odd = (root() / "o';LOCKTABLE=SHRREAD;(x)").string();
  fs::create_directories(odd);
  ConnectionHandle* c = nullptr;
  ASSERT_TRUE(guarded([&] { c = adapter_get_output_connection(odd.c_str(), 2); }));
  EXPECT_STREQ(c->path, odd.c_str());
  // The mode is still the one asked for, whatever the name says.
  EXPECT_EQ(c->mode, 2);
  adapter_release_connection(c);
}

TEST_F(ConnectionPoolTest, ReservedIdsRunOutWithinOneSetUpOnly) {
  const fs::path base = root() / "many";
  int last_id = 0;
  // Names a new folder and releases its connection at once. The id stays with the folder after the
  // release, so each new folder uses one up.
  auto map_folder = [&](int k) {
    const fs::path folder = base / std::to_string(k);
    fs::create_directories(folder);
    return guarded([&] {
      ConnectionHandle* c = adapter_get_output_connection(folder.string().c_str(), 1);
      last_id = c->partition_id;
      adapter_release_connection(c);
    });
  };
  // There are 1023 ids: the folders 0 to 1022 take 2147483645 down to 2147483645 - 1022 =
  // 2147482623, and the next new folder finds none left.
  for (int k = 0; k < 1023; ++k) ASSERT_TRUE(map_folder(k)) << k;
  EXPECT_EQ(last_id, 2147482623);
  journal().clear();
  EXPECT_FALSE(map_folder(1023));
  EXPECT_NE(journal().text().find("Error: reserved partition id pool depleted"), std::string::npos);
  // A new set-up of the thread hands the ids out afresh.
  ASSERT_TRUE(guarded([] { adapter_term(); }));
  // adapter_term dropped the set-up, so the data path has to be set up again before a connection
  // can be made.
  ASSERT_TRUE(init(path_));
  // Folder 1024 has not been named before, and its id is again the first one, which shows that the
  // count restarted.
  EXPECT_TRUE(map_folder(1024));
  EXPECT_EQ(last_id, 2147483645);
}

TEST_F(ConnectionPoolTest, DatabaseRequestWithoutSettingsReadsTransFolder) {
  // With no database settings the request falls back to the native store in the folder _trans.
  // That folder gets the first reserved id, like an output folder, so the 7 appears in neither the
  // path nor the id.
  ConnectionHandle* c = get(RDBMS, 7, CONNECTION_MODE_SHRREAD);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->db_type, QDX);
  EXPECT_EQ(std::string(c->path), path_ + "/_trans");
  EXPECT_EQ(c->partition_id, 2147483645);
  release(c);
}

TEST_F(ConnectionPoolTest, DatabaseConnectionIsRefusedAndNotPooled) {
  journal().clear();
  // Calls adapter_acquire_connection directly, because adapter_get_connection without settings
  // would turn the request into one for the native store, as in the test before this.
  EXPECT_FALSE(guarded([] { adapter_acquire_connection(RDBMS, 1, 2147483647, nullptr, 1); }));
  const std::string text = journal().text();
  EXPECT_NE(text.find("Diagnostic Record 1: SQL State"), std::string::npos) << text;
  EXPECT_NE(text.find("Error in exclusive block"), std::string::npos) << text;
  // The pool is looked up in the map for mode 1, under the partition as its key. It exists,
  // because it is made before the connection is tried, but its size stays 0: a connection that
  // failed is not kept.
  Adapter_Params* p = context()->adapter_params;
  auto* pool = static_cast<ConnectionPool*>(
      hash_map_get(&p->share_pools.buckets, &p->share_pools.count, &p->share_pools.bucket_count,
                   2147483647u, p->share_pools.hash_fn, p->share_pools.equal_fn));
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->size, 0);
}

TEST_F(ConnectionPoolTest, NewDataPathDoesNotReuseConnectionsOfTheOldOne) {
  const fs::path b = root() / "b";
  fs::create_directories(b);
  ConnectionHandle* c = get(QDX, 0, CONNECTION_MODE_SHARE);
  // The connection now lies idle in the pool for partition 0, and the request after the change of
  // path asks with the same type, partition and mode. Without regard to the data path it would get
  // this one back.
  release(c);
  ASSERT_TRUE(guarded([&] { adapter_set_data_path(b.string().c_str()); }));
  ConnectionHandle* d = get(QDX, 0, CONNECTION_MODE_SHARE);
  ASSERT_NE(d, nullptr);
  // The path is compared and not the pointer, since the address of a freed handle may be handed
  // out again.
  EXPECT_EQ(std::string(d->path), b.string());
  release(d);
}

TEST_F(ConnectionPoolTest, ColumnInfoFromTheCatalogue) {
  const std::vector<Column_Info> cols = columns("typed");
  ASSERT_EQ(cols.size(), 5u);
  struct Expected {
    const char* name;
    int sql_type;
    int size;
    int is_numeric;
    int is_integer;
  };
  // The native store keeps numbers as doubles with 15 digits, dates 91, datetimes 93.
  const Expected expected[] = {{"n", 8, 8, 1, 0},
                               {"d", 91, 8, 1, 1},
                               {"t", 93, 8, 1, 1},
                               {"s", 1, 6, 0, 0},
                               {"w", 1, 3, 0, 0}};
  for (size_t k = 0; k < cols.size(); ++k) {
    SCOPED_TRACE(expected[k].name);
    EXPECT_STREQ(cols[k].name, expected[k].name);
    EXPECT_EQ(cols[k].sql_type, expected[k].sql_type);
    EXPECT_EQ(cols[k].column_size, expected[k].size);
    EXPECT_EQ(cols[k].is_numeric, expected[k].is_numeric);
    EXPECT_EQ(cols[k].is_integer, expected[k].is_integer);
    EXPECT_EQ(cols[k].is_nullable, 1);
  }
  EXPECT_TRUE(columns("no_such_table").empty());
  // The connection went back to its pool.
  ConnectionHandle* c = get(QDX, 0, CONNECTION_MODE_SHRREAD);
  release(c);
  EXPECT_EQ(get(QDX, 0, CONNECTION_MODE_SHRREAD), c);
  release(c);
}

TEST_F(ConnectionPoolTest, DescribeOfAQuery) {
  Column_Info_List list;
  ASSERT_TRUE(guarded(
      [&] { adapter_describe_sql(&list, QDX, 0, nullptr, "SELECT s, n FROM typed WHERE n > 0"); }));
  ASSERT_EQ(list.list.size, 2);
  const auto* cols = static_cast<const Column_Info*>(list.list.data);
  // The columns come in the order of the select list, not of the table, so s is first although n
  // leads in the table.
  EXPECT_STREQ(cols[0].name, "s");
  EXPECT_EQ(cols[0].is_numeric, 0);
  EXPECT_EQ(cols[0].column_size, 6);
  EXPECT_STREQ(cols[1].name, "n");
  EXPECT_EQ(cols[1].is_numeric, 1);
  column_info_list_free(&list);

  // The message about the limit is looked for with warnings switched on.
  base_set_debug_flags("WARNING");
  // The text starts with 33 characters and grows by 2, so the loop stops at 16385, the first
  // length above 16384. The closing bracket makes it 16386, a statement that would be valid but
  // for its length.
  std::string long_sql = "SELECT n FROM typed WHERE n in (1";
  while (long_sql.size() <= 16384) long_sql += ",1";
  long_sql += ")";
  // A statement over the limit is no failure: the call goes on and leaves the list empty.
  ASSERT_TRUE(guarded([&] { adapter_describe_sql(&list, QDX, 0, nullptr, long_sql.c_str()); }));
  EXPECT_EQ(list.list.size, 0);
  EXPECT_NE(journal().text().find("is greater than limit of 16384"), std::string::npos);
}

// A statement whose table file cannot be opened for want of a descriptor fails as that table
// (its data path's failure), naming the limit of open files, never as an internal check: so
// too when other work has given descriptors back by the time the failure is told.
TEST_F(ConnectionPoolTest, ATableFileOpenedWithNoDescriptorLeftIsThatTablesFailure) {
  for (const bool given_back_first : {false, true}) {
    SCOPED_TRACE(given_back_first ? "descriptors given back before the failure is told"
                                  : "none left while it is told");
    ConnectionHandle* c = get(QDX, 0, CONNECTION_MODE_SHRREAD);
    ZRTSHandle* stmt = nullptr;
    // The statement is allocated while descriptors are still free, so that the shortage is met
    // when the query opens the table's file.
    ASSERT_EQ(ZRTSAllocStmt(c->handle, &stmt, 0), ZRTS_SUCCESS);
    // Every descriptor up to a lowered limit taken, as a run's table work finds them.
    belu_test::Descriptors_Taken taken;
    ASSERT_TRUE(taken.ok());
    const ZRStatus zrs = ZRTSExecDirect(stmt, u"SELECT a.n FROM typed a", ZRTS_NTS);
    if (given_back_first) taken.close_taken();
    journal().clear();
    // Clears any table error left from before, so the pending one found below comes from this
    // call.
    adapter_clear_table_error();
    const bool went_on = guarded([&] { adapter_print_diagnostics(zrs, stmt, ZRTS_HANDLE_STMT); });
    // The descriptors go back before the first check, so that telling a failed expectation, or
    // leaving the test early, does not happen with none left.
    taken.give_back();
    ASSERT_EQ(zrs, ZRTS_ERROR);
    EXPECT_FALSE(went_on);
    const std::string text = journal().text();
    // The text of the internal check must not appear. A failed call of another kind does end with
    // it, as the missing table in DiagnosticsOfAFailedCallArePrintedAndFail shows.
    EXPECT_EQ(text.find("ZRTS_SUCCEEDED(zrs)"), std::string::npos) << text;
    EXPECT_EQ(adapter_table_error_pending(), 1) << text;
    EXPECT_NE(text.find("the run's limit of open files is 64"), std::string::npos) << text;
    // Cleared again so that the second round, and whatever runs later on this thread, does not
    // start with a pending error.
    adapter_clear_table_error();
    EXPECT_EQ(ZRTSFreeStmt(stmt), ZRTS_SUCCESS);
    release(c);
  }
}

// A read that fails because SQLite found no memory is memory that ran out, for the owner of the
// work to take (its hotel fails), not a fault of the table that ends the unit of work.
TEST_F(ConnectionPoolTest, ATableReadWithoutMemoryIsMemoryThatRanOut) {
  ConnectionHandle* c = get(QDX, 0, CONNECTION_MODE_SHRREAD);
  ZRTSHandle* stmt = nullptr;
  ASSERT_EQ(ZRTSAllocStmt(c->handle, &stmt, 0), ZRTS_SUCCESS);
  // A negative argument changes nothing and returns the limit in force, which is kept for
  // restoring.
  const sqlite3_int64 before = sqlite3_hard_heap_limit64(-1);
  // Leaves SQLite one byte above what it already uses, so practically any new allocation during
  // the query fails.
  sqlite3_hard_heap_limit64(sqlite3_memory_used() + 1);
  const ZRStatus zrs = ZRTSExecDirect(stmt, u"SELECT a.id FROM items a ORDER BY a.id", ZRTS_NTS);
  // The limit holds for the whole process, so it is put back before the checks, where a failed
  // ASSERT would leave the test.
  sqlite3_hard_heap_limit64(before);
  ASSERT_EQ(zrs, ZRTS_ERROR);
  {
    // The block is used directly because its frame keeps the exception code. The false result
    // alone would not tell memory that ran out from any other failure.
    Guarded_Block block;
    EXPECT_FALSE(block.run_quiet([&] { adapter_print_diagnostics(zrs, stmt, ZRTS_HANDLE_STMT); }));
    EXPECT_EQ(block.frame().code, ZR_EXC_OUT_OF_MEMORY) << journal().text() << block.failure_line();
  }
  set_thread_status(0);
}

TEST_F(ConnectionPoolTest, DiagnosticsOfAFailedCallArePrintedAndFail) {
  ConnectionHandle* c = get(QDX, 0, CONNECTION_MODE_SHRREAD);
  ZRTSHandle* stmt = nullptr;
  ASSERT_EQ(ZRTSAllocStmt(c->handle, &stmt, 0), ZRTS_SUCCESS);
  const ZRStatus zrs = ZRTSExecDirect(stmt, u"SELECT a.x FROM missing_table a", ZRTS_NTS);
  ASSERT_EQ(zrs, ZRTS_ERROR);
  journal().clear();
  // The records are written first and the check of the status fails afterwards, so the journal
  // holds both the reason and the failed condition.
  EXPECT_FALSE(guarded([&] { adapter_print_diagnostics(zrs, stmt, ZRTS_HANDLE_STMT); }));
  std::string text = journal().text();
  EXPECT_NE(text.find("Diagnostic Record 1: SQL State 42S02, "), std::string::npos) << text;
  EXPECT_NE(text.find("missing_table"), std::string::npos) << text;
  EXPECT_NE(text.find("ZRTS_SUCCEEDED(zrs)"), std::string::npos) << text;

  // Success prints nothing and goes on.
  journal().clear();
  // The statement still has the record of the failed query, but the status decides: a success
  // prints none of it.
  EXPECT_TRUE(guarded([&] { adapter_print_diagnostics(ZRTS_SUCCESS_WITH_INFO, stmt, 3); }));
  EXPECT_EQ(journal().text(), "");

  // The host status printer: the records of an error, fixed lines for the other statuses.
  struct Case {
    ZRStatus status;
    const char* expected;
  };
  // Unlike adapter_print_diagnostics, this printer does not end the unit of work on an error, so
  // it is called without guarded.
  const Case cases[] = {{ZRTS_ERROR, "Error - "},
                        {ZRTS_INVALID_HANDLE, "Invalid handle."},
                        {ZRTS_NO_DATA, "No data."},
                        {ZRTS_STILL_EXECUTING, "Still executing..."}};
  for (const Case& k : cases) {
    journal().clear();
    base_print_diagnostics(stmt, ZRTS_HANDLE_STMT, k.status);
    EXPECT_NE(journal().text().find(k.expected), std::string::npos) << k.expected;
  }
  // A handle of another kind gives no records.
  journal().clear();
  // The kind given has to match the handle. The same statement printed its records as
  // ZRTS_HANDLE_STMT, but gives nothing when passed as a connection.
  base_print_diagnostics(stmt, ZRTS_HANDLE_CONNECT, ZRTS_ERROR);
  EXPECT_EQ(journal().text(), "");
  // "Need data." is a debug line.
  base_print_diagnostics(stmt, ZRTS_HANDLE_STMT, ZRTS_NEED_DATA);
  EXPECT_EQ(journal().text(), "");
  base_set_debug_flags("INFO");
  // The same call as before, now with INFO lines switched on, so only the flag explains the
  // difference.
  base_print_diagnostics(stmt, ZRTS_HANDLE_STMT, ZRTS_NEED_DATA);
  EXPECT_NE(journal().text().find("Need data."), std::string::npos);
  // Switches the debug lines off again, so the rest of the test runs without them.
  base_set_debug_flags(nullptr);

  ASSERT_EQ(ZRTSFreeStmt(stmt), ZRTS_SUCCESS);
  release(c);
}

// An error status fails even when the handle has nothing to tell. The loop over the records then
// ends at once and says that none came back.
TEST_F(ConnectionPoolTest, DiagnosticLoopWithoutRecords) {
  ConnectionHandle* c = get(QDX, 0, CONNECTION_MODE_SHRREAD);
  base_set_debug_flags("INFO");
  journal().clear();
  // A connection that never failed has no records.
  EXPECT_FALSE(guarded([&] { adapter_print_diagnostics(ZRTS_ERROR, c->handle, 2); }));
  const std::string text = journal().text();
  EXPECT_NE(text.find("ZRStatus = 0x80fff802"), std::string::npos) << text;
  EXPECT_NE(text.find("No recs returned from ZRTSGetDiagRec."), std::string::npos) << text;
  base_set_debug_flags(nullptr);
  release(c);
}

}  // namespace
