// Connection pools shared by several threads of one data access, as the task manager's workers
// share their parent's: what the table services keep for a connection (its place in the
// environment, its diagnostic records) is only touched by the thread that holds it or under the
// pool's lock. These tests are run under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <zr/host.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "fixtures/data_access/data_access_fixture.h"
#include "service/io/connection_pool.h"
#include "service/io/input_adapter.h"

namespace {

using belu_test::Data_Access_Test;

class ConnectionPoolConcurrency : public Data_Access_Test {
 protected:
  void SetUp() override {
    Data_Access_Test::SetUp();
    path_ = install("path_a");
    ASSERT_TRUE(init(path_));
  }

  // Runs body on a thread of its own whose context shares this thread's data access.
  std::thread worker(std::function<void()> body) {
    Base_Thread_Local* parent = context();
    ZRPool* pool = this->pool();
    return std::thread([parent, pool, body] {
      zr::host::adopt_current_thread("worker");
      base_init_thread("worker", pool, parent);
      body();
      base_term();
      zr::host::release_current_thread();
    });
  }

  ConnectionPool* shrread_pool(int partition) {
    Adapter_Params* p = context()->adapter_params;
    return static_cast<ConnectionPool*>(hash_map_get(
        &p->shrread_pools.buckets, &p->shrread_pools.count, &p->shrread_pools.bucket_count,
        static_cast<Hash_Map_Key>(partition), p->shrread_pools.hash_fn, p->shrread_pools.equal_fn));
  }

  std::string path_;
};

// A connection that fails half-way (its partition folder is missing) is freed while the pool's
// lock is held, as every other change of the shared environment's connections is.
TEST_F(ConnectionPoolConcurrency, HalfMadeConnectionsAreFreedUnderThePoolLock) {
  std::vector<std::thread> failing;
  for (int t = 0; t < 3; ++t) {
    failing.push_back(worker([] {
      for (int i = 0; i < 60; ++i) {
        Guarded_Block block;
        block.run_quiet([] { adapter_get_connection(QDX, 77, CONNECTION_MODE_SHRREAD); });
      }
    }));
  }
  std::vector<ConnectionHandle*> held;
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(
        guarded([&] { held.push_back(adapter_get_connection(QDX, 0, CONNECTION_MODE_SHRREAD)); }));
  }
  for (std::thread& t : failing) t.join();
  for (ConnectionHandle* c : held) ASSERT_TRUE(guarded([&] { adapter_release_connection(c); }));
  EXPECT_EQ(shrread_pool(0)->size, 120);
  EXPECT_EQ(shrread_pool(77)->size, 0);
  EXPECT_NE(journal().text().find("Path does not exist"), std::string::npos);
}

// A reader whose connection cannot make a statement tells the services' reason before the
// connection goes back to the pool, where another thread may take it and use it at once.
TEST_F(ConnectionPoolConcurrency, DiagnosticsAreReadBeforeTheConnectionGoesBack) {
  // The one reading connection of the data path, no longer connected.
  ConnectionHandle* broken = nullptr;
  ASSERT_TRUE(guarded([&] {
    broken = adapter_get_connection(QDX, 0, CONNECTION_MODE_SHRREAD);
    ZRTSDisconnect(broken->handle);
    adapter_release_connection(broken);
  }));
  // The other thread waits without synchronising with this one, so that nothing but the pool
  // itself orders their uses of the connection.
  std::atomic<bool> reader_done{false};
  std::thread other = worker([&] {
    while (!reader_done.load(std::memory_order_relaxed)) std::this_thread::yield();
    Guarded_Block block;
    block.run_quiet([&] {
      ConnectionHandle* c = adapter_get_connection(QDX, 0, CONNECTION_MODE_SHRREAD);
      ZRTSHandle* statement = nullptr;
      ZRTSAllocStmt(c->handle, &statement, 0);
      adapter_release_connection(c);
    });
  });
  Input_Adapter a{};
  a.db_type = QDX;
  a.requested_db_type = QDX;
  a.table_name = "items";
  EXPECT_FALSE(guarded([&] { input_adapter_open_partition(&a, 0, nullptr); }));
  reader_done.store(true, std::memory_order_relaxed);
  other.join();
  const std::string text = journal().text();
  EXPECT_NE(text.find("Diagnostic Record 1: SQL State 08003, the connection is not open"),
            std::string::npos)
      << text;
  EXPECT_EQ(a.hconn, nullptr);
  EXPECT_EQ(shrread_pool(0)->size, 1);
}

}  // namespace
