// The table services driven the way the engine drives them: connection texts, the writer's
// DROP / CREATE / SELECT / bulk add sequence, the catalogue, describe, block fetches, missing
// values, widths, case and the diagnostics of every failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zr/host.h>
#include <zr/zrts.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::u16string u16(std::string_view s) {
  return zr::host::utf8_to_utf16(s);
}
std::string u8(const char16_t* s) {
  return zr::host::utf16_to_utf8(s);
}

uint64_t bits(double d) {
  return std::bit_cast<uint64_t>(d);
}

struct Diag {
  std::string state;
  int native;
  std::string text;
};

std::vector<Diag> diags(ZRTSHandle* h) {
  std::vector<Diag> out;
  for (int32_t i = 1;; ++i) {
    char16_t state[6] = {}, text[513] = {};
    int32_t native = 0, length = 0;
    ZRStatus st = ZRTSGetDiagRec(h, i, state, &native, text, 513, &length);
    if (st == ZRTS_NO_DATA) break;
    EXPECT_TRUE(ZRTS_SUCCEEDED(st));
    if (!ZRTS_SUCCEEDED(st)) break;
    out.push_back({u8(state), native, u8(text)});
  }
  return out;
}

std::string all_diags(ZRTSHandle* h) {
  std::string out;
  for (const Diag& d : diags(h)) out += d.state + " " + d.text + "\n";
  return out;
}

// Runs a SQLite query on a file directly, as another tool would, and returns the rows.
std::vector<std::string> sqlite_rows(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      if (c) row += "|";
      const unsigned char* t = sqlite3_column_text(st, c);
      row += t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// Runs SQL statements on a file directly, as another tool would, making it when it is not there.
void sqlite_exec(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

class zredcmServices : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("zredcm_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ZRHandle* h = zr::host::handle();
    ext_ = h->zrLoadExtension(h, u"zredcm", 6, 0);
    ASSERT_NE(ext_, nullptr);
    ts_ = static_cast<const ZRTS*>(h->zrExtensionInterface(ext_));
    ASSERT_NE(ts_, nullptr);
    ASSERT_EQ(ZRTSAllocEnv(ts_, &env_, 0), ZRTS_SUCCESS);
    EXPECT_EQ(env_->kind, ZRTS_HANDLE_ENV);
    write_ = connect("SHARE");
    read_ = connect("SHRREAD");
  }

  void TearDown() override {
    if (env_) {
      EXPECT_EQ(ZRTSFreeEnv(env_), ZRTS_SUCCESS);
    }
    if (ext_) zr::host::handle()->zrExtensionRelease(ext_);
    fs::remove_all(folder_);
  }

  std::string connect_text(const std::string& lock, const std::string& folder) {
    return "(DRIVER=BASE;LOCKTABLE=" + lock + ";CATALOG=y;schema=(name=zrux_data;primarypath='" +
           folder + "'))";
  }

  ZRTSHandle* connect(const std::string& lock) { return connect(lock, folder_.string()); }

  ZRTSHandle* connect(const std::string& lock, const std::string& folder) {
    ZRTSHandle* c = nullptr;
    EXPECT_EQ(ZRTSAllocConnect(env_, &c, 0), ZRTS_SUCCESS);
    std::u16string text = u16(connect_text(lock, folder));
    char16_t out[1024];
    int32_t out_length = 0;
    EXPECT_EQ(ZRTSConnectDriver(c, nullptr, text.c_str(), static_cast<int32_t>(text.size()), out,
                                1024, &out_length, 0),
              ZRTS_SUCCESS)
        << all_diags(c);
    return c;
  }

  ZRTSHandle* statement(ZRTSHandle* connection) {
    ZRTSHandle* s = nullptr;
    EXPECT_EQ(ZRTSAllocStmt(connection, &s, 0), ZRTS_SUCCESS);
    return s;
  }

  ZRStatus exec(ZRTSHandle* s, const std::string& sql) {
    std::u16string text = u16(sql);
    return ZRTSExecDirect(s, text.c_str(), ZRTS_NTS);
  }

  std::string file(const std::string& table) { return (folder_ / (table + ".qdxdat")).string(); }

  // Binds count columns for blocks of 4 rows of record bytes each, the rows fetched told in
  // *fetched.
  void bind_block(ZRTSHandle* s, ZRTS_BIND_ARRAY_STRUCT* b, int count, int64_t record,
                  int32_t* fetched) {
    ASSERT_EQ(ZRTSBindArray(s, count, b, nullptr, 0), ZRTS_SUCCESS);
    ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_STRIDE, record, ZRTS_IS_LENGTH), ZRTS_SUCCESS);
    ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, 4, ZRTS_IS_INTEGER), ZRTS_SUCCESS);
    ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<intptr_t>(fetched),
                              ZRTS_IS_POINTER),
              ZRTS_SUCCESS);
  }

  // The engine's writer (mode 2): DROP when present, CREATE, SELECT, blocks of 2048 rows.
  // Row i: id i, value i * 0.5, name "n<i>", day 21919 + i.
  void write_table(const std::string& table, int rows) {
    write_table(table, rows, write_, folder_);
  }

  // The same on a connection to folder, which the connection may name otherwise.
  void write_table(const std::string& table, int rows, ZRTSHandle* connection,
                   const fs::path& folder) {
    ZRTSHandle* s = statement(connection);
    if (fs::exists(folder / (table + ".qdxdat"))) {
      ASSERT_EQ(exec(s, "DROP TABLE " + table), ZRTS_SUCCESS) << all_diags(s);
    }
    ASSERT_EQ(exec(s, "CREATE TABLE " + table +
                          " {options bufsize=64k} (id int,value double,name char(8),day date)"),
              ZRTS_SUCCESS)
        << all_diags(s);
    // Record: id at 0, value at 8, name at 16 (8 bytes), day at 24, then 4 indicators.
    constexpr int kRecord = 32 + 8;
    std::vector<char> block(kRecord * 2048);
    ZRTS_BIND_ARRAY_STRUCT b[4] = {};
    const int offsets[4] = {0, 8, 16, 24};
    for (int c = 0; c < 4; ++c) {
      b[c].column = c + 1;
      b[c].value_type = c == 2 ? ZRTS_ARRAY_TEXT : ZRTS_ARRAY_DOUBLE;
      b[c].flags = 12;
      b[c].value = block.data() + offsets[c];
      b[c].value_size = 8;
      b[c].indicator = reinterpret_cast<int16_t*>(block.data() + 32 + 2 * c);
      b[c].mode = 2;
    }
    ZRTSRETURN returns[4] = {};
    ASSERT_EQ(ZRTSBindArray(s, 4, b, returns, 0), ZRTS_SUCCESS);
    ASSERT_EQ(exec(s, "SELECT id, value, name, day FROM " + table + " {options LOCKTABLE=SHARE}"),
              ZRTS_SUCCESS)
        << all_diags(s);
    int in_block = 0;
    auto flush = [&] {
      ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, in_block, ZRTS_IS_INTEGER),
                ZRTS_SUCCESS);
      ASSERT_EQ(ZRTSBulkOperations(s, ZRTS_BULK_ADD), ZRTS_SUCCESS) << all_diags(s);
      in_block = 0;
    };
    for (int i = 0; i < rows; ++i) {
      char* r = block.data() + in_block * kRecord;
      const double id = i, value = i * 0.5, day = 21919 + i;
      std::memcpy(r, &id, 8);
      std::memcpy(r + 8, &value, 8);
      std::string name = std::string("n").append(std::to_string(i));
      std::memcpy(r + 16, name.data(), name.size());
      std::memcpy(r + 24, &day, 8);
      const int16_t ind[4] = {8, 8, static_cast<int16_t>(name.size()), 8};
      std::memcpy(r + 32, ind, sizeof ind);
      if (++in_block == 2048) flush();
    }
    if (in_block > 0) flush();
    ASSERT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS) << all_diags(connection);
  }

  fs::path folder_;
  ZRExtension* ext_ = nullptr;
  const ZRTS* ts_ = nullptr;
  ZRTSHandle* env_ = nullptr;
  ZRTSHandle* write_ = nullptr;
  ZRTSHandle* read_ = nullptr;
};

// The reader's block: record of id (int64), value (double), name (text 8), day (double).
struct ReadBlock {
  static constexpr int kRecord = 32 + 8;
  std::vector<char> data = std::vector<char>(kRecord * 2048);
  int32_t rows_fetched = -1;
  ZRTS_BIND_ARRAY_STRUCT b[4] = {};

  void bind(ZRTSHandle* s, int name_width = 8) {
    const int offsets[4] = {0, 8, 16, 24};
    const int types[4] = {ZRTS_ARRAY_INT64, ZRTS_ARRAY_DOUBLE, ZRTS_ARRAY_TEXT, ZRTS_ARRAY_DOUBLE};
    for (int c = 0; c < 4; ++c) {
      b[c].column = c + 1;
      b[c].value_type = types[c];
      b[c].flags = 13;
      b[c].value = data.data() + offsets[c];
      b[c].value_size = c == 2 ? name_width : 8;
      b[c].indicator = reinterpret_cast<int16_t*>(data.data() + 32 + 2 * c);
      b[c].mode = 2;
    }
    ASSERT_EQ(ZRTSBindArray(s, 4, b, nullptr, 0), ZRTS_SUCCESS);
    ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_STRIDE, kRecord, ZRTS_IS_LENGTH), ZRTS_SUCCESS);
    ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, 2048, ZRTS_IS_INTEGER), ZRTS_SUCCESS);
    ASSERT_EQ(ZRTSSetStmtAttr(s, 20018, 0, ZRTS_IS_INTEGER), ZRTS_SUCCESS);
    ASSERT_EQ(ZRTSSetStmtAttr(s, 20023, 0, ZRTS_IS_INTEGER), ZRTS_SUCCESS);
    ASSERT_EQ(ZRTSSetStmtAttr(s, 20301, 1, ZRTS_IS_INTEGER), ZRTS_SUCCESS);
    ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROWS_FETCHED_PTR,
                              reinterpret_cast<intptr_t>(&rows_fetched), ZRTS_IS_POINTER),
              ZRTS_SUCCESS);
  }
  char* row(int r) { return data.data() + r * kRecord; }
  int64_t id(int r) { return get<int64_t>(r, 0); }
  double value(int r) { return get<double>(r, 8); }
  double day(int r) { return get<double>(r, 24); }
  std::string name(int r) { return std::string(row(r) + 16, static_cast<size_t>(ind(r, 2))); }
  int16_t ind(int r, int c) { return get<int16_t>(r, 32 + 2 * c); }
  template <typename T>
  T get(int r, int offset) {
    T v;
    std::memcpy(&v, row(r) + offset, sizeof v);
    return v;
  }
};

// ---- one environment, many threads ---------------------------------------------------------

// The engine's threads share one environment: connections come and go on it from all of them
// at once (run under ThreadSanitizer too).
TEST(zredcmConcurrency, OneEnvironmentServesConnectionsOfManyThreads) {
  ZRHandle* h = zr::host::handle();
  ZRExtension* ext = h->zrLoadExtension(h, u"zredcm", 6, 0);
  ASSERT_NE(ext, nullptr);
  const auto* ts = static_cast<const ZRTS*>(h->zrExtensionInterface(ext));
  ZRTSHandle* env = nullptr;
  ASSERT_EQ(ZRTSAllocEnv(ts, &env, 0), ZRTS_SUCCESS);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ZRTSHandle* c = nullptr;
        if (ZRTSAllocConnect(env, &c, 0) != ZRTS_SUCCESS || ZRTSFreeConnect(c) != ZRTS_SUCCESS) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ZRTSFreeEnv(env), ZRTS_SUCCESS);
  h->zrExtensionRelease(ext);
}

// ---- dispatch ---------------------------------------------------------------------------

ZRStatus fake_fetch_primary(const ZRTS*, ZRTSHandle*) {
  return 11;
}
ZRStatus fake_fetch_fallback(const ZRTS*, ZRTSHandle*) {
  return 22;
}

TEST(zredcmDispatch, PrimaryThenFallbackThenMissing) {
  ZRTS with{};
  with.size = sizeof(ZRTS);
  with.ZRTSFetch = fake_fetch_primary;
  ZRTS fallback{};
  fallback.size = sizeof(ZRTS);
  fallback.ZRTSFetch = fake_fetch_fallback;
  ZRTS without{};
  without.size = sizeof(ZRTS);
  // A table too short to hold the slot lacks the operation even when the bytes are set.
  ZRTS shortened = with;
  shortened.size = offsetof(ZRTS, ZRTSFetch);

  ZRTSHandle both{ZRTS_HANDLE_STMT, &with, &fallback};
  ZRTSHandle second{ZRTS_HANDLE_STMT_ALT, &without, &fallback};
  ZRTSHandle neither{ZRTS_HANDLE_STMT, &without, nullptr};
  ZRTSHandle short_primary{ZRTS_HANDLE_STMT, &shortened, &fallback};
  ZRTSHandle env{ZRTS_HANDLE_ENV, &with, &fallback};
  EXPECT_EQ(ZRTSFetch(&both), 11);
  EXPECT_EQ(ZRTSFetch(&second), 22);
  EXPECT_EQ(ZRTSFetch(&short_primary), 22);
  EXPECT_EQ(ZRTSFetch(&neither), static_cast<ZRStatus>(0x80fff8b7));
  EXPECT_EQ(ZRTSFetch(&env), static_cast<ZRStatus>(0x80fff803));
  EXPECT_EQ(ZRTSFetch(nullptr), static_cast<ZRStatus>(0x80fff803));
  EXPECT_TRUE(ZRTS_SUCCEEDED(static_cast<ZRStatus>(0x80fff801)));
  EXPECT_TRUE(ZRTS_SUCCEEDED(0));
  EXPECT_FALSE(ZRTS_SUCCEEDED(static_cast<ZRStatus>(0x80fff802)));
  EXPECT_FALSE(ZRTS_SUCCEEDED(static_cast<ZRStatus>(0x80fff804)));
}

int g_free_env_calls = 0;
ZRStatus fake_free_env_failing(const ZRTS*, ZRTSHandle*) {
  ++g_free_env_calls;
  return ZRTS_ERROR;
}

// The table services free an environment even when they report that closing one of its
// connections failed: a status test that made the call a second time freed it twice.
TEST(zredcmDispatch, AStatusIsLookedAtOnceSoAFailedCallIsNotMadeAgain) {
  ZRTS failing{};
  failing.size = sizeof(ZRTS);
  failing.ZRTSFreeEnv = fake_free_env_failing;
  ZRTSHandle env{ZRTS_HANDLE_ENV, &failing, nullptr};
  g_free_env_calls = 0;
  EXPECT_FALSE(ZRTS_SUCCEEDED(ZRTSFreeEnv(&env)));
  EXPECT_EQ(g_free_env_calls, 1);
}

TEST_F(zredcmServices, HandlesOfTheWrongKindAreRefusedUncalled) {
  ZRTSHandle* s = statement(read_);
  EXPECT_EQ(s->kind, ZRTS_HANDLE_STMT);
  EXPECT_EQ(write_->kind, ZRTS_HANDLE_CONNECT);
  EXPECT_EQ(ZRTSFetch(write_), ZRTS_INVALID_HANDLE);
  EXPECT_EQ(ZRTSAllocStmt(s, nullptr, 0), ZRTS_INVALID_HANDLE);
  EXPECT_EQ(ZRTSFreeConnect(env_), ZRTS_INVALID_HANDLE);
  // A handle that was never one of ours, though it says it is a statement.
  ZRTSHandle forged{ZRTS_HANDLE_STMT, ts_, nullptr};
  EXPECT_EQ(ZRTSFetch(&forged), ZRTS_INVALID_HANDLE);
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
}

// ---- connections ------------------------------------------------------------------------

TEST_F(zredcmServices, ConnectionTextsOtherThanNativeFoldersAreRefusedWithAReason) {
  struct Case {
    std::string text;
    std::string state;
    std::string message_part;
  };
  const std::string missing = (folder_ / "nowhere").string();
  const std::vector<Case> cases = {
      {"(driver=odbc;uid=u;pwd='secret';conopts=(driver=SQL Server Native Client 10.0;"
       "address=h;database=d;))",
       "HYC00", "not supported"},
      {"(driver=sql;conopts=(driver=pg;catalog=x;path=p;uid=u;pwd='secret'))", "HYC00",
       "not supported"},
      {connect_text("SHARE", missing), "08001", missing},
      {"(DRIVER=BASE;LOCKTABLE=SHARE;CATALOG=y;schema=(name=z;primarypath='" + folder_.string() +
           "';extra=1))",
       "08001", "'extra'"},
      {"(DRIVER=BASE;LOCKTABLE=OPEN;CATALOG=y;schema=(name=z;primarypath='" + folder_.string() +
           "'))",
       "08001", "LOCKTABLE"},
      {"DRIVER=BASE", "08001", "parentheses"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZRTSHandle* connection = nullptr;
    ASSERT_EQ(ZRTSAllocConnect(env_, &connection, 0), ZRTS_SUCCESS);
    std::u16string text = u16(c.text);
    EXPECT_EQ(
        ZRTSConnectDriver(connection, nullptr, text.c_str(), ZRTS_NTS, nullptr, 0, nullptr, 0),
        ZRTS_ERROR);
    auto records = diags(connection);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, c.state);
    EXPECT_NE(records[0].text.find(c.message_part), std::string::npos) << records[0].text;
    // A password in the text never reaches a message.
    EXPECT_EQ(records[0].text.find("secret"), std::string::npos);
    // Nothing can run on a connection that did not open.
    ZRTSHandle* s = nullptr;
    EXPECT_EQ(ZRTSAllocStmt(connection, &s, 0), ZRTS_ERROR);
    EXPECT_EQ(ZRTSFreeConnect(connection), ZRTS_SUCCESS);
  }
}

TEST_F(zredcmServices, AFolderWithQuotesAndSemicolonsIsReadAsOneFolder) {
  const fs::path odd = folder_ / "o'dd;x)";
  fs::create_directories(odd);
  ZRTSHandle* connection = nullptr;
  ASSERT_EQ(ZRTSAllocConnect(env_, &connection, 0), ZRTS_SUCCESS);
  std::string escaped;
  for (char c : odd.string()) escaped += c == '\'' ? std::string("''") : std::string(1, c);
  std::u16string text = u16(connect_text("SHARE", escaped));
  ASSERT_EQ(ZRTSConnectDriver(connection, nullptr, text.c_str(), ZRTS_NTS, nullptr, 0, nullptr, 0),
            ZRTS_SUCCESS)
      << all_diags(connection);
  ZRTSHandle* s = statement(connection);
  ASSERT_EQ(exec(s, "CREATE TABLE t (a double)"), ZRTS_SUCCESS) << all_diags(s);
  ASSERT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
  EXPECT_TRUE(fs::exists(odd / "t.qdxdat"));
}

// The engine quotes a folder as primarypath='...' with a quote inside written twice: each name
// reaches its own folder whole, and the same name without the doubling does not.
TEST_F(zredcmServices, QuotedFolderNamesReachTheirOwnFolder) {
  for (const std::string name : {"o'hare", "hotel (paris)", "a;b", "x\"y"}) {
    SCOPED_TRACE(name);
    const fs::path named = folder_ / name;
    fs::create_directories(named);
    std::string quoted;
    for (char c : named.string()) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    ZRTSHandle* connection = nullptr;
    ASSERT_EQ(ZRTSAllocConnect(env_, &connection, 0), ZRTS_SUCCESS);
    std::u16string text = u16(connect_text("SHARE", quoted));
    ASSERT_EQ(
        ZRTSConnectDriver(connection, nullptr, text.c_str(), ZRTS_NTS, nullptr, 0, nullptr, 0),
        ZRTS_SUCCESS)
        << all_diags(connection);
    ZRTSHandle* s = statement(connection);
    ASSERT_EQ(exec(s, "CREATE TABLE t (a double)"), ZRTS_SUCCESS) << all_diags(s);
    ASSERT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
    EXPECT_TRUE(fs::exists(named / "t.qdxdat"));
    EXPECT_EQ(std::distance(fs::directory_iterator(named), fs::directory_iterator()), 1);
    ASSERT_EQ(ZRTSFreeConnect(connection), ZRTS_SUCCESS);
  }
  // A lone quote ends the value early: the text is refused, no folder is reached.
  ZRTSHandle* connection = nullptr;
  ASSERT_EQ(ZRTSAllocConnect(env_, &connection, 0), ZRTS_SUCCESS);
  std::u16string text = u16(connect_text("SHARE", (folder_ / "o'hare").string()));
  EXPECT_EQ(ZRTSConnectDriver(connection, nullptr, text.c_str(), ZRTS_NTS, nullptr, 0, nullptr, 0),
            ZRTS_ERROR);
  EXPECT_EQ(ZRTSFreeConnect(connection), ZRTS_SUCCESS);
}

// ---- writing and reading -------------------------------------------------------------------

TEST_F(zredcmServices, BlocksComeWholeAcrossBlockBoundaries) {
  for (int rows : {0, 1, 2048, 2049}) {
    SCOPED_TRACE(rows);
    write_table("blocks", rows);
    ZRTSHandle* s = statement(read_);
    ReadBlock block;
    block.bind(s);
    ASSERT_EQ(
        exec(s, "SELECT a.id, a.value, a.name, a.day FROM blocks {options LOCKTABLE=SHRREAD} a"),
        ZRTS_SUCCESS)
        << all_diags(s);
    std::vector<int32_t> sizes;
    int next = 0;
    for (;;) {
      ZRStatus st = ZRTSFetch(s);
      if (st == ZRTS_NO_DATA) {
        EXPECT_EQ(block.rows_fetched, 0);
        break;
      }
      ASSERT_EQ(st, ZRTS_SUCCESS) << all_diags(s);
      sizes.push_back(block.rows_fetched);
      for (int r = 0; r < block.rows_fetched; ++r, ++next) {
        ASSERT_EQ(block.id(r), next);
        ASSERT_EQ(block.value(r), next * 0.5);
        ASSERT_EQ(block.name(r), std::string("n").append(std::to_string(next)));
        ASSERT_EQ(block.day(r), 21919 + next);
        ASSERT_EQ(block.ind(r, 0), 8);
      }
    }
    const std::vector<std::vector<int32_t>> expected = {{}, {1}, {2048}, {2048, 1}};
    EXPECT_EQ(sizes, expected[rows == 0 ? 0 : rows == 1 ? 1 : rows == 2048 ? 2 : 3]);
    EXPECT_EQ(next, rows);
    EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
  }
}

TEST_F(zredcmServices, CatalogueListsColumnsAsDeclaredForAnUpperCasedName) {
  write_table("bid_price", 3);
  fs::rename(file("bid_price"), file("Bid_Price"));
  ZRTSHandle* s = statement(read_);
  char16_t name[129];
  char16_t nullable[129];
  int32_t sql_type = 0, size = 0, digits = 0;
  int64_t ind[5] = {};
  ASSERT_EQ(ZRTSBindCol(s, 4, ZRTS_C_TEXT, name, sizeof name, &ind[0]), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSBindCol(s, 5, ZRTS_C_INT, &sql_type, 4, &ind[1]), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSBindCol(s, 7, ZRTS_C_INT, &size, 4, &ind[2]), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSBindCol(s, 9, ZRTS_C_INT, &digits, 4, &ind[3]), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSBindCol(s, 18, ZRTS_C_TEXT, nullable, sizeof nullable, &ind[4]), ZRTS_SUCCESS);
  std::u16string table = u"BID_PRICE";
  ASSERT_EQ(ZRTSColumns(s, nullptr, 0, nullptr, 0, table.c_str(), 9, nullptr, 0), ZRTS_SUCCESS)
      << all_diags(s);
  struct Expected {
    std::string name;
    int type, size;
  };
  const std::vector<Expected> expected = {
      {"id", 8, 8}, {"value", 8, 8}, {"name", 1, 8}, {"day", 91, 8}};
  for (const Expected& e : expected) {
    ASSERT_EQ(ZRTSFetch(s), ZRTS_SUCCESS) << all_diags(s);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name)), e.name);
    EXPECT_EQ(ind[0], static_cast<int64_t>(e.name.size()));
    EXPECT_EQ(sql_type, e.type);
    EXPECT_EQ(size, e.size);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(nullable)), "YES");
  }
  EXPECT_EQ(ZRTSFetch(s), ZRTS_NO_DATA);

  // A missing table has no columns and is no error.
  std::u16string missing = u"NO_SUCH_TABLE";
  ASSERT_EQ(ZRTSColumns(s, nullptr, 0, nullptr, 0, missing.c_str(), ZRTS_NTS, nullptr, 0),
            ZRTS_SUCCESS);
  EXPECT_EQ(ZRTSFetch(s), ZRTS_NO_DATA);
  EXPECT_FALSE(fs::exists(file("NO_SUCH_TABLE")));
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);

  // The SELECT finds the file whatever the case of its name.
  s = statement(read_);
  ReadBlock block;
  block.bind(s);
  ASSERT_EQ(
      exec(s, "SELECT a.id, a.value, a.name, a.day FROM BID_PRICE {options LOCKTABLE=SHRREAD} a"),
      ZRTS_SUCCESS)
      << all_diags(s);
  ASSERT_EQ(ZRTSFetch(s), ZRTS_SUCCESS);
  EXPECT_EQ(block.rows_fetched, 3);
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
}

TEST_F(zredcmServices, WriterCreatesTheIndexColumnAndAllTypes) {
  ZRTSHandle* s = statement(write_);
  ASSERT_EQ(exec(s,
                 "CREATE TABLE resource_index {options bufsize=64k} "
                 "(index int,resource_id int,label char(40),day date,stamp datetime)"),
            ZRTS_SUCCESS)
      << all_diags(s);
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
  EXPECT_EQ(sqlite_rows(file("resource_index"),
                        "SELECT name || ':' || type FROM pragma_table_info('resource_index')"),
            (std::vector<std::string>{"index:DOUBLE", "resource_id:DOUBLE", "label:CHAR(40)",
                                      "day:DATE", "stamp:DATETIME"}));
}

TEST_F(zredcmServices, DescribeReportsTheColumnsOfAPreparedQuery) {
  ZRTSHandle* w = statement(write_);
  ASSERT_EQ(exec(w,
                 "CREATE TABLE revenue_adjustment (optimization_instance_id int,product_id "
                 "int,price_id int,avg_revenue_adjustment double,revenue_adjustment_type "
                 "char(12),service_start date)"),
            ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSFreeStmt(w), ZRTS_SUCCESS);
  ZRTSHandle* s = statement(read_);
  std::u16string sql =
      u"SELECT optimization_instance_id, product_id, 0, 1, price_id, avg_revenue_adjustment, "
      u"revenue_adjustment_type, service_start FROM revenue_adjustment where "
      u"optimization_instance_id in (7,8 ,9) ORDER BY price_id";
  ASSERT_EQ(ZRTSPrepare(s, sql.c_str(), ZRTS_NTS), ZRTS_SUCCESS) << all_diags(s);
  struct Expected {
    std::string name;
    int32_t type;
    uint64_t size;
  };
  const std::vector<Expected> expected = {{"optimization_instance_id", 8, 8},
                                          {"product_id", 8, 8},
                                          {"0", 8, 8},
                                          {"1", 8, 8},
                                          {"price_id", 8, 8},
                                          {"avg_revenue_adjustment", 8, 8},
                                          {"revenue_adjustment_type", 1, 12},
                                          {"service_start", 91, 8}};
  for (size_t i = 0; i < expected.size(); ++i) {
    char16_t name[129];
    int32_t length = 0, type = 0, digits = 0, nullable = 0;
    uint64_t size = 0;
    ASSERT_EQ(ZRTSDescribeCol(s, static_cast<int32_t>(i + 1), name, 129, &length, &type, &size,
                              &digits, &nullable),
              ZRTS_SUCCESS);
    EXPECT_EQ(u8(name), expected[i].name);
    EXPECT_EQ(length, static_cast<int32_t>(expected[i].name.size()));
    EXPECT_EQ(type, expected[i].type) << expected[i].name;
    EXPECT_EQ(size, expected[i].size) << expected[i].name;
    EXPECT_EQ(nullable, 1);
  }
  char16_t name[129];
  int32_t length, type, digits, nullable;
  uint64_t size;
  EXPECT_EQ(ZRTSDescribeCol(s, 9, name, 129, &length, &type, &size, &digits, &nullable),
            ZRTS_NO_DATA);
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
}

TEST_F(zredcmServices, FiltersWithInListsDateLiteralsAndTheIntParameter) {
  write_table("periods", 40);  // days 21919 (2020-01-05) .. 21958
  struct Case {
    std::string where;
    std::vector<int64_t> ids;
  };
  const std::vector<Case> cases = {
      {"where id in (7,8 ,9)", {7, 8, 9}},
      {"where id = -1 and value=2", {}},
      {"where id in (1,2) and day between DATE '2020-01-10' and DATE '2020-01-12'", {}},
      {"where day between DATE '2020-01-10' and DATE '2020-01-12'", {5, 6, 7}},
      {"where day*86400 >= TIMESTAMP '2020-02-12 00:00:0' order by id desc", {39, 38}},
      {"where day between DATE '0000-00-00' and DATE '9999-99-99' and id < 2", {0, 1}},
      {"order by id desc", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    ZRTSHandle* s = statement(read_);
    ReadBlock block;
    block.bind(s);
    ASSERT_EQ(
        exec(s, "SELECT a.id, a.value, a.name, a.day FROM periods {options LOCKTABLE=SHRREAD} a " +
                    c.where),
        ZRTS_SUCCESS)
        << all_diags(s);
    std::vector<int64_t> ids;
    while (ZRTSFetch(s) == ZRTS_SUCCESS) {
      for (int r = 0; r < block.rows_fetched; ++r) ids.push_back(block.id(r));
    }
    if (c.where.rfind("order by id desc", 0) == 0) {
      ASSERT_EQ(ids.size(), 40u);
      EXPECT_EQ(ids.front(), 39);
    } else {
      EXPECT_EQ(ids, c.ids);
    }
    EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
  }

  // The reader's parameter: bound, prepared, executed.
  ZRTSHandle* s = statement(read_);
  ReadBlock block;
  block.bind(s);
  int32_t id = 12;
  int64_t ind = 4;
  ASSERT_EQ(ZRTSBindParameter(s, 1, 1, ZRTS_C_INT, 4, 4, 0, &id, 4, &ind), ZRTS_SUCCESS);
  std::u16string sql = u"SELECT a.id, a.value, a.name, a.day FROM periods a where id = ?";
  ASSERT_EQ(ZRTSPrepare(s, sql.c_str(), ZRTS_NTS), ZRTS_SUCCESS) << all_diags(s);
  ASSERT_EQ(ZRTSExecute(s), ZRTS_SUCCESS) << all_diags(s);
  ASSERT_EQ(ZRTSFetch(s), ZRTS_SUCCESS);
  ASSERT_EQ(block.rows_fetched, 1);
  EXPECT_EQ(block.id(0), 12);
  EXPECT_EQ(block.name(0), "n12");
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
}

TEST_F(zredcmServices, MissingValuesKeepTheirKindThroughWriteAndRead) {
  ZRTSHandle* s = statement(write_);
  ASSERT_EQ(exec(s, "CREATE TABLE miss (x double,t char(4))"), ZRTS_SUCCESS);
  // Records: x (8 bytes), t (4 bytes), two indicators: 16 bytes, stride left to the service.
  struct Row {
    double x;
    int16_t x_ind;
    const char* t;
    int16_t t_ind;
  };
  const double special_a = std::bit_cast<double>(0xFFFFBE0000000000ull);
  const std::vector<Row> rows = {
      {1.5, 8, "ab", 2},
      {0, -88, nullptr, -1},         // the writer's cleared record
      {0, -1, "", 0},                // missing number, empty text
      {0, -87, "abcd", 4},           // .A by indicator
      {0, -89, nullptr, -1},         // ._
      {0, -62, nullptr, -1},         // .Z
      {special_a, 8, nullptr, -75},  // .A by value; a text with a missing indicator
  };
  std::vector<char> block(16 * rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    char* r = block.data() + 16 * i;
    std::memcpy(r, &rows[i].x, 8);
    if (rows[i].t) std::memcpy(r + 8, rows[i].t, std::strlen(rows[i].t));
    std::memcpy(r + 12, &rows[i].x_ind, 2);
    std::memcpy(r + 14, &rows[i].t_ind, 2);
  }
  ZRTS_BIND_ARRAY_STRUCT b[2] = {};
  b[0] = {1,
          ZRTS_ARRAY_DOUBLE,
          12,
          0,
          block.data(),
          8,
          reinterpret_cast<int16_t*>(block.data() + 12),
          {},
          2};
  b[1] = {2,
          ZRTS_ARRAY_TEXT,
          12,
          0,
          block.data() + 8,
          4,
          reinterpret_cast<int16_t*>(block.data() + 14),
          {},
          2};
  ASSERT_EQ(ZRTSBindArray(s, 2, b, nullptr, 0), ZRTS_SUCCESS);
  ASSERT_EQ(exec(s, "SELECT x, t FROM miss {options LOCKTABLE=SHARE}"), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, static_cast<intptr_t>(rows.size()), -5),
            ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSBulkOperations(s, ZRTS_BULK_ADD), ZRTS_SUCCESS) << all_diags(s);
  ASSERT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);

  // What another SQLite tool sees.
  EXPECT_EQ(sqlite_rows(file("miss"), "SELECT quote(x), quote(t) FROM miss"),
            (std::vector<std::string>{"1.5|'ab'", "NULL|NULL", "NULL|''", "'.A'|'abcd'",
                                      "'._'|NULL", "'.Z'|NULL", "'.A'|NULL"}));

  // What the reader gets back: indicators and the host's missing-value doubles.
  s = statement(read_);
  std::vector<char> out(16 * 8);
  b[0].value = out.data();
  b[0].indicator = reinterpret_cast<int16_t*>(out.data() + 12);
  b[1].value = out.data() + 8;
  b[1].indicator = reinterpret_cast<int16_t*>(out.data() + 14);
  int32_t fetched = 0;
  ASSERT_EQ(ZRTSBindArray(s, 2, b, nullptr, 0), ZRTS_SUCCESS);
  ASSERT_EQ(
      ZRTSSetStmtAttr(s, ZRTS_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<intptr_t>(&fetched), -4),
      ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, 8, -5), ZRTS_SUCCESS);
  ASSERT_EQ(exec(s, "SELECT a.x, a.t FROM miss {options LOCKTABLE=SHRREAD} a"), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSFetch(s), ZRTS_SUCCESS) << all_diags(s);
  ASSERT_EQ(fetched, 7);
  struct Back {
    uint64_t x_bits;
    int16_t x_ind;
    int16_t t_ind;
  };
  const std::vector<Back> expected = {
      {bits(1.5), 8, 2},
      {0xFFFFD10000000000ull, -1, -1},
      {0xFFFFD10000000000ull, -1, 0},
      {0xFFFFBE0000000000ull, -87, 4},
      {0xFFFFD20000000000ull, -89, -1},
      {0xFFFFA50000000000ull, -62, -1},
      {0xFFFFBE0000000000ull, -87, -1},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    uint64_t x;
    int16_t xi, ti;
    std::memcpy(&x, out.data() + 16 * i, 8);
    std::memcpy(&xi, out.data() + 16 * i + 12, 2);
    std::memcpy(&ti, out.data() + 16 * i + 14, 2);
    EXPECT_EQ(x, expected[i].x_bits);
    EXPECT_EQ(xi, expected[i].x_ind);
    EXPECT_EQ(ti, expected[i].t_ind);
  }
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);

  // A row at a time (as data sets are read), the values and indicators are the block's.
  s = statement(read_);
  double x = 0;
  char t[8];
  int64_t x_ind = 0, t_ind = 0;
  ASSERT_EQ(ZRTSBindCol(s, 1, ZRTS_C_DOUBLE, &x, 8, &x_ind), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSBindCol(s, 2, ZRTS_C_TEXT, t, sizeof t, &t_ind), ZRTS_SUCCESS);
  ASSERT_EQ(exec(s, "SELECT x, t FROM miss"), ZRTS_SUCCESS) << all_diags(s);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    x = 12345;
    ASSERT_EQ(ZRTSFetch(s), ZRTS_SUCCESS) << all_diags(s);
    EXPECT_EQ(bits(x), expected[i].x_bits);
    EXPECT_EQ(x_ind, expected[i].x_ind);
    EXPECT_EQ(t_ind, expected[i].t_ind);
  }
  EXPECT_EQ(ZRTSFetch(s), ZRTS_NO_DATA);
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
}

// A row-at-a-time fetch into an int takes whole numbers only: a fraction or a number beyond
// the int range is refused with the table, column, row and value, not cut; missing values are
// told by the indicator.
TEST_F(zredcmServices, RowFetchIntoAnIntTakesWholeNumbersOnly) {
  ZRTSHandle* s = statement(write_);
  ASSERT_EQ(exec(s, "CREATE TABLE nums (x double)"), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file("nums").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO nums VALUES (7), (-3), (NULL), ('.C'), (2.5), (3e9), "
                           "(-2147483648)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  s = statement(read_);
  int32_t v = 0;
  int64_t ind = 0;
  ASSERT_EQ(ZRTSBindCol(s, 1, ZRTS_C_INT, &v, 4, &ind), ZRTS_SUCCESS);
  ASSERT_EQ(exec(s, "SELECT x FROM nums"), ZRTS_SUCCESS) << all_diags(s);
  struct Want {
    ZRStatus status;
    int32_t value;
    int64_t indicator;
    const char* message;
  } wanted[] = {
      {ZRTS_SUCCESS, 7, 4, nullptr},
      {ZRTS_SUCCESS, -3, 4, nullptr},
      {ZRTS_SUCCESS, 0, ZRTS_NULL_DATA, nullptr},
      {ZRTS_SUCCESS, 0, -85, nullptr},
      {ZRTS_ERROR, 0, 0,
       "column 'x' of table 'nums' in row 5 holds 2.5, which is not a whole number"},
      {ZRTS_ERROR, 0, 0,
       "column 'x' of table 'nums' in row 6 holds 3000000000, which does not fit"},
      {ZRTS_SUCCESS, -2147483647 - 1, 4, nullptr},
  };
  for (const Want& w : wanted) {
    SCOPED_TRACE(w.value);
    v = 0;
    ind = 0;
    const ZRStatus status = ZRTSFetch(s);
    EXPECT_EQ(status, w.status) << all_diags(s);
    if (w.message != nullptr) {
      EXPECT_NE(all_diags(s).find(w.message), std::string::npos) << all_diags(s);
      continue;
    }
    EXPECT_EQ(v, w.value);
    EXPECT_EQ(ind, w.indicator);
  }
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
}

// A value a read cannot take is told by the row of the table that holds it, counted in the
// order of rowids as a read of the whole table counts (not by its place among the rows a filter
// lets through), in a block read as in a row-at-a-time one; a read whose rows are no rows of
// the table (DISTINCT) counts the rows it read.
TEST_F(zredcmServices, AValueThatCannotBeReadNamesTheRowOfTheTable) {
  write_table("rows", 8);  // ids 0 to 7
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file("rows").c_str(), &db), SQLITE_OK);
    // The row of id 6 is the table's sixth once the row of id 1 is gone.
    ASSERT_EQ(sqlite3_exec(db,
                           "DELETE FROM rows WHERE id = 1; UPDATE rows SET value = 'abc' "
                           "WHERE id = 6",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string text = "column 'value' of table 'rows' in ";
  const std::string holds = " holds the text 'abc'";
  for (const auto& [sql, row] :
       {std::pair<std::string, std::string>{"SELECT a.id, a.value, a.name, a.day FROM rows a "
                                            "WHERE a.id >= 6",
                                            "row 6"},
        {"SELECT DISTINCT a.id, a.value, a.name, a.day FROM rows a WHERE a.id >= 6",
         "row 1 of those read"}}) {
    SCOPED_TRACE(sql);
    ZRTSHandle* s = statement(read_);
    ReadBlock block;
    block.bind(s);
    ASSERT_EQ(exec(s, sql), ZRTS_SUCCESS) << all_diags(s);
    EXPECT_EQ(ZRTSFetch(s), ZRTS_ERROR);
    EXPECT_NE(all_diags(s).find(text + row + holds), std::string::npos) << all_diags(s);
    EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
  }
  ZRTSHandle* s = statement(read_);
  double value = 0;
  int64_t indicator = 0;
  ASSERT_EQ(ZRTSBindCol(s, 1, ZRTS_C_DOUBLE, &value, 8, &indicator), ZRTS_SUCCESS);
  ASSERT_EQ(exec(s, "SELECT value FROM rows WHERE id >= 5"), ZRTS_SUCCESS) << all_diags(s);
  EXPECT_EQ(ZRTSFetch(s), ZRTS_SUCCESS) << all_diags(s);
  EXPECT_EQ(value, 2.5);
  EXPECT_EQ(ZRTSFetch(s), ZRTS_ERROR);
  EXPECT_NE(all_diags(s).find(text + "row 6" + holds), std::string::npos) << all_diags(s);
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
}

// An 8-byte integer column read from a number cell: the largest doubles below 2^63 fit, 2^63
// itself (the nearest double of INT64_MAX) and beyond do not, and none is cast out of range.
TEST_F(zredcmServices, BlockFetchIntoAnEightByteIntegerRefusesWhatDoesNotFit) {
  struct Case {
    const char* cell;
    bool fits;
    int64_t value;
  } cases[] = {
      {"9223372036854774784.0", true, INT64_C(9223372036854774784)},  // 2^63 - 1024
      {"-9223372036854775808.0", true, INT64_MIN},
      {"9223372036854775808.0", false, 0},
      {"1e19", false, 0},
      {"-1e19", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    write_table("big", 1);
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(file("big").c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, (std::string("UPDATE big SET id = ") + c.cell).c_str(), nullptr,
                             nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
    }
    ZRTSHandle* s = statement(read_);
    ReadBlock block;
    block.bind(s);
    ASSERT_EQ(exec(s, "SELECT a.id, a.value, a.name, a.day FROM big a"), ZRTS_SUCCESS);
    const ZRStatus status = ZRTSFetch(s);
    if (c.fits) {
      EXPECT_EQ(status, ZRTS_SUCCESS) << all_diags(s);
      EXPECT_EQ(block.id(0), c.value);
    } else {
      EXPECT_EQ(status, ZRTS_ERROR);
      EXPECT_NE(all_diags(s).find("which does not fit an 8-byte integer"), std::string::npos)
          << all_diags(s);
    }
    EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
  }
}

TEST_F(zredcmServices, TextsAreCutToTheBindingOnReadAndRefusedOverTheColumnOnWrite) {
  write_table("wide", 12);  // names "n0" .. "n11"
  // Read with a binding of 2 bytes: "n10" comes back as "n1" with success-with-info.
  ZRTSHandle* s = statement(read_);
  ReadBlock block;
  block.bind(s, 2);
  ASSERT_EQ(exec(s, "SELECT a.id, a.value, a.name, a.day FROM wide a"), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSFetch(s), ZRTS_SUCCESS_WITH_INFO);
  EXPECT_EQ(diags(s).at(0).state, "01004");
  EXPECT_EQ(block.rows_fetched, 12);
  EXPECT_EQ(block.ind(10, 2), 2);
  EXPECT_EQ(std::string(block.row(10) + 16, 2), "n1");
  EXPECT_EQ(block.ind(9, 2), 2);
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);

  // Appending a text longer than char(8) fails the whole block and keeps the table as it was.
  s = statement(write_);
  std::vector<char> rec(2 * 24);
  ZRTS_BIND_ARRAY_STRUCT b = {
      3, ZRTS_ARRAY_TEXT, 12, 0, rec.data(), 20, reinterpret_cast<int16_t*>(rec.data() + 20), {},
      2};
  std::memcpy(rec.data(), "ok", 2);
  const int16_t first = 2, second = 9;
  std::memcpy(rec.data() + 20, &first, 2);
  std::memcpy(rec.data() + 24, "ninechars", 9);
  std::memcpy(rec.data() + 24 + 20, &second, 2);
  ASSERT_EQ(ZRTSBindArray(s, 1, &b, nullptr, 0), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_STRIDE, 24, ZRTS_IS_LENGTH), ZRTS_SUCCESS);
  ASSERT_EQ(exec(s, "SELECT id, value, name FROM wide {options LOCKTABLE=SHARE}"), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, 2, -5), ZRTS_SUCCESS);
  EXPECT_EQ(ZRTSBulkOperations(s, ZRTS_BULK_ADD), ZRTS_ERROR);
  auto records = diags(s);
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records[0].text.find("wider than the column"), std::string::npos) << records[0].text;
  EXPECT_NE(records[0].text.find("row 2"), std::string::npos) << records[0].text;
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
  EXPECT_EQ(sqlite_rows(file("wide"), "SELECT count(*) FROM wide"), std::vector<std::string>{"12"});
}

// Text widths a table file from another tool declares: 1 to 32767 bytes are read at that
// width, none (TEXT) as 32767 bytes; any other width fails the table before a row is read,
// naming the file and the column, however it compares with an int.
TEST_F(zredcmServices, DeclaredTextWidthsOutsideOneTo32767FailTheTableNamingTheColumn) {
  struct Case {
    const char* declared;
    uint64_t width;  // 0: refused
  } cases[] = {{"CHAR(1)", 1},          {"VARCHAR( 40 )", 40},   {"CHAR(32767)", 32767},
               {"TEXT", 32767},         {"CHAR(0)", 0},          {"CHAR(-1)", 0},
               {"CHAR(32768)", 0},      {"CHAR(2147483647)", 0}, {"CHAR(2147483648)", 0},
               {"CHAR(4294967336)", 0}, {"CHAR(99999999999)", 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    std::string table = "w";
    table += std::to_string(n++);
    sqlite_exec(file(table), "CREATE TABLE " + table + " (id DOUBLE, label " + c.declared +
                                 "); INSERT INTO " + table + " VALUES (1, 'one')");
    ZRTSHandle* s = statement(read_);
    const ZRStatus st = exec(s, "SELECT id, label FROM " + table);
    if (c.width == 0) {
      ASSERT_EQ(st, ZRTS_ERROR);
      EXPECT_EQ(diags(s).at(0).text, "table file '" + file(table) +
                                         "': column 'label' is declared '" + c.declared +
                                         "', and a text column is from 1 to 32767 bytes wide");
    } else {
      ASSERT_EQ(st, ZRTS_SUCCESS) << all_diags(s);
      char16_t name[129];
      int32_t length = 0, type = 0, digits = 0, nullable = 0;
      uint64_t size = 0;
      ASSERT_EQ(ZRTSDescribeCol(s, 2, name, 129, &length, &type, &size, &digits, &nullable),
                ZRTS_SUCCESS);
      EXPECT_EQ(size, c.width);
    }
    EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
  }
}

// A text longer than 32767 bytes: cut to a declared width like any longer text, refused in a
// column declared without a width (which has no width to cut it to), naming the column and the
// row, fetched a block or a row at a time. A binding wider than a 2-byte length can tell is
// refused.
TEST_F(zredcmServices, ATextPastTheWidestInAColumnWithoutAWidthIsRefused) {
  sqlite_exec(file("long"),
              "CREATE TABLE long (loose TEXT, tight CHAR(10)); INSERT INTO long VALUES "
              "('short', 'x'), ('y', printf('%.40000c', 'b')), (printf('%.40000c', 'a'), 'z')");
  const std::string refused =
      "column 'loose' of table 'long' in row 3 holds a text of 40000 bytes, and a text column "
      "declared without a width holds at most 32767 bytes";
  // Blocks: two columns of 32767 and 10 bytes, their 2-byte indicators after them.
  constexpr int64_t kRecord = 32767 + 10 + 4;
  std::vector<char> block(kRecord * 4);
  int32_t fetched = -1;
  ZRTS_BIND_ARRAY_STRUCT b[2] = {};
  for (int c = 0; c < 2; ++c) {
    b[c].column = c + 1;
    b[c].value_type = ZRTS_ARRAY_TEXT;
    b[c].value = block.data() + (c == 0 ? 0 : 32767);
    b[c].value_size = c == 0 ? 32767 : 10;
    b[c].indicator = reinterpret_cast<int16_t*>(block.data() + 32777 + 2 * c);
    b[c].mode = 2;
  }
  ZRTSHandle* s = statement(read_);
  bind_block(s, b, 2, kRecord, &fetched);
  ASSERT_EQ(exec(s, "SELECT loose, tight FROM long"), ZRTS_SUCCESS) << all_diags(s);
  ASSERT_EQ(ZRTSFetch(s), ZRTS_ERROR);
  EXPECT_EQ(diags(s).at(0).text, refused);
  ASSERT_EQ(fetched, 2);
  int16_t ind = 0;
  std::memcpy(&ind, block.data() + kRecord + 32777 + 2, sizeof ind);
  EXPECT_EQ(ind, 10);  // row 2's 40000 bytes cut to CHAR(10)
  EXPECT_EQ(std::string(block.data() + kRecord + 32767, 10), std::string(10, 'b'));
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);

  // A row at a time.
  s = statement(read_);
  std::vector<char> text(64);
  int64_t length = 0;
  ASSERT_EQ(ZRTSBindCol(s, 1, ZRTS_C_TEXT, text.data(), 64, &length), ZRTS_SUCCESS);
  ASSERT_EQ(exec(s, "SELECT loose FROM long"), ZRTS_SUCCESS);
  EXPECT_EQ(ZRTSFetch(s), ZRTS_SUCCESS);
  EXPECT_EQ(ZRTSFetch(s), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSFetch(s), ZRTS_ERROR);
  EXPECT_EQ(diags(s).at(0).text, refused);
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);

  s = statement(read_);
  b[0].value_size = 32768;
  ASSERT_EQ(ZRTSBindArray(s, 1, b, nullptr, 0), ZRTS_ERROR);
  EXPECT_EQ(diags(s).at(0).text, "binding 1: a text is at most 32767 bytes wide");
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
}

// The engine takes a text as far as its first NUL byte: a text cell holding one is refused,
// naming its row, by the block and the row fetch alike, where it would be read cut. Binary data
// in a text column (another tool may store a text as bytes) is read as its bytes, as zr export
// writes it, and refused as such a text is when it holds a NUL byte.
TEST_F(zredcmServices, ATextHoldingANulByteIsRefusedNamingItsRowAndBytesAreReadAsText) {
  struct Case {
    const char* what;
    const char* rows;   // the first row reads 'first', the second holds a NUL byte
    const char* first;
  };
  const Case cases[] = {
      {"text", "('hotel1'), ('hotel1' || x'00' || '/../hotel2')", "hotel1"},
      {"bytes", "(CAST('hotel2' AS BLOB)), (x'686f74656c31002f2e2e2f686f74656c32')", "hotel2"},
  };
  const std::string refused =
      "column 'path' of table 'paths' in row 2 holds the text 'hotel1?/../hotel2', which has a "
      "NUL byte";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sqlite_exec(file("paths"), std::string("DROP TABLE IF EXISTS paths; CREATE TABLE paths (path "
                                           "CHAR(40)); INSERT INTO paths VALUES ") +
                                   c.rows);
    constexpr int64_t kRecord = 40 + 2;
    std::vector<char> block(kRecord * 4);
    int32_t fetched = -1;
    ZRTS_BIND_ARRAY_STRUCT b[1] = {};
    b[0].column = 1;
    b[0].value_type = ZRTS_ARRAY_TEXT;
    b[0].value = block.data();
    b[0].value_size = 40;
    b[0].indicator = reinterpret_cast<int16_t*>(block.data() + 40);
    b[0].mode = 2;
    ZRTSHandle* s = statement(read_);
    bind_block(s, b, 1, kRecord, &fetched);
    ASSERT_EQ(exec(s, "SELECT path FROM paths"), ZRTS_SUCCESS) << all_diags(s);
    ASSERT_EQ(ZRTSFetch(s), ZRTS_ERROR);
    EXPECT_EQ(diags(s).at(0).text, refused);
    ASSERT_EQ(fetched, 1);
    EXPECT_EQ(std::string(block.data(), 6), c.first);
    EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);

    s = statement(read_);
    char text[64] = {};
    int64_t length = 0;
    ASSERT_EQ(ZRTSBindCol(s, 1, ZRTS_C_TEXT, text, sizeof text, &length), ZRTS_SUCCESS);
    ASSERT_EQ(exec(s, "SELECT path FROM paths"), ZRTS_SUCCESS);
    EXPECT_EQ(ZRTSFetch(s), ZRTS_SUCCESS);
    EXPECT_EQ(std::string(text), c.first);
    EXPECT_EQ(length, 6);
    ASSERT_EQ(ZRTSFetch(s), ZRTS_ERROR);
    EXPECT_EQ(diags(s).at(0).text, refused);
    EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
  }
}

// A generated column that a table's author declared is a column like any other: listed, and
// read.
TEST_F(zredcmServices, GeneratedColumnsAreListedAndRead) {
  sqlite_exec(file("capacity"),
              "CREATE TABLE capacity (cap0 DOUBLE, effective_capacity DOUBLE GENERATED ALWAYS "
              "AS (cap0) VIRTUAL, label CHAR(8) AS ('c' || cap0) STORED); INSERT INTO capacity "
              "(cap0) VALUES (12)");
  ZRTSHandle* s = statement(read_);
  char16_t name[129];
  int64_t indicator = 0;
  ASSERT_EQ(ZRTSBindCol(s, 4, ZRTS_C_TEXT, name, sizeof name, &indicator), ZRTS_SUCCESS);
  std::u16string table = u"CAPACITY";
  ASSERT_EQ(ZRTSColumns(s, nullptr, 0, nullptr, 0, table.c_str(), ZRTS_NTS, nullptr, 0),
            ZRTS_SUCCESS)
      << all_diags(s);
  std::vector<std::string> names;
  while (ZRTSFetch(s) == ZRTS_SUCCESS) names.emplace_back(reinterpret_cast<char*>(name));
  EXPECT_EQ(names, (std::vector<std::string>{"cap0", "effective_capacity", "label"}));
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);

  s = statement(read_);
  double capacity = 0;
  char label[16] = {};
  int64_t ind[2] = {};
  ASSERT_EQ(ZRTSBindCol(s, 1, ZRTS_C_DOUBLE, &capacity, 8, &ind[0]), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSBindCol(s, 2, ZRTS_C_TEXT, label, sizeof label, &ind[1]), ZRTS_SUCCESS);
  ASSERT_EQ(exec(s, "SELECT a.effective_capacity, a.label FROM capacity a"), ZRTS_SUCCESS)
      << all_diags(s);
  ASSERT_EQ(ZRTSFetch(s), ZRTS_SUCCESS) << all_diags(s);
  EXPECT_EQ(capacity, 12);
  EXPECT_EQ(std::string(label), "c12.0");
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
}

TEST_F(zredcmServices, AReplacedTableAppearsOnlyWhenWholeAndNotAfterAFailedAdd) {
  write_table("result", 5);
  ZRTSHandle* s = statement(write_);
  ASSERT_EQ(exec(s, "DROP TABLE result"), ZRTS_SUCCESS);
  EXPECT_FALSE(fs::exists(file("result")));
  ASSERT_EQ(exec(s, "CREATE TABLE result (id int)"), ZRTS_SUCCESS);
  std::vector<char> rec(10 * 2048);
  ZRTS_BIND_ARRAY_STRUCT b = {
      1, ZRTS_ARRAY_DOUBLE, 12, 0, rec.data(), 8, reinterpret_cast<int16_t*>(rec.data() + 8), {},
      2};
  for (int i = 0; i < 2048; ++i) {
    const double v = i;
    const int16_t ind = 8;
    std::memcpy(rec.data() + 10 * i, &v, 8);
    std::memcpy(rec.data() + 10 * i + 8, &ind, 2);
  }
  ASSERT_EQ(ZRTSBindArray(s, 1, &b, nullptr, 0), ZRTS_SUCCESS);
  ASSERT_EQ(exec(s, "SELECT id FROM result {options LOCKTABLE=SHARE}"), ZRTS_SUCCESS)
      << all_diags(s);
  ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, 2048, -5), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSBulkOperations(s, ZRTS_BULK_ADD), ZRTS_SUCCESS) << all_diags(s);
  ASSERT_EQ(ZRTSBulkOperations(s, ZRTS_BULK_ADD), ZRTS_SUCCESS) << all_diags(s);
  // Not yet visible to anyone: no file under the table's name, nothing for a reader.
  EXPECT_FALSE(fs::exists(file("result")));
  ZRTSHandle* r = statement(read_);
  EXPECT_EQ(exec(r, "SELECT a.id FROM result a"), ZRTS_ERROR);
  EXPECT_EQ(diags(r).at(0).state, "42S02");
  ASSERT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS) << all_diags(write_);
  EXPECT_EQ(sqlite_rows(file("result"), "SELECT count(*), sum(id) FROM result"),
            std::vector<std::string>{"4096|4192256.0"});

  // Replace again, and fail the second block: the table is gone rather than half written.
  s = statement(write_);
  ASSERT_EQ(exec(s, "DROP TABLE result"), ZRTS_SUCCESS);
  ASSERT_EQ(exec(s, "CREATE TABLE result (id int)"), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSBindArray(s, 1, &b, nullptr, 0), ZRTS_SUCCESS);
  ASSERT_EQ(exec(s, "SELECT id FROM result {options LOCKTABLE=SHARE}"), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, 2048, -5), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSBulkOperations(s, ZRTS_BULK_ADD), ZRTS_SUCCESS);
  b.value_type = ZRTS_ARRAY_TEXT;  // a text for a number column
  ASSERT_EQ(ZRTSBindArray(s, 1, &b, nullptr, 0), ZRTS_SUCCESS);
  EXPECT_EQ(ZRTSBulkOperations(s, ZRTS_BULK_ADD), ZRTS_ERROR);
  EXPECT_EQ(diags(s).at(0).state, "07006");
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_ERROR);
  EXPECT_NE(all_diags(write_).find("was not written"), std::string::npos) << all_diags(write_);
  EXPECT_FALSE(fs::exists(file("result")));
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename().string().find(".result"), std::string::npos);
  }
}

TEST_F(zredcmServices, AnAppendKeepsAllItsBlocksOrNone) {
  write_table("log", 3);
  std::vector<char> rec(10 * 2048);
  ZRTS_BIND_ARRAY_STRUCT b = {
      1, ZRTS_ARRAY_DOUBLE, 12, 0, rec.data(), 8, reinterpret_cast<int16_t*>(rec.data() + 8), {},
      2};
  for (int i = 0; i < 2048; ++i) {
    const double v = 1000 + i;
    const int16_t ind = 8;
    std::memcpy(rec.data() + 10 * i, &v, 8);
    std::memcpy(rec.data() + 10 * i + 8, &ind, 2);
  }
  auto append = [&](bool fail_last) {
    ZRTSHandle* s = statement(write_);
    b.value_type = ZRTS_ARRAY_DOUBLE;
    EXPECT_EQ(ZRTSBindArray(s, 1, &b, nullptr, 0), ZRTS_SUCCESS);
    EXPECT_EQ(exec(s, "SELECT id FROM log {options LOCKTABLE=SHARE}"), ZRTS_SUCCESS);
    EXPECT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, 2048, -5), ZRTS_SUCCESS);
    EXPECT_EQ(ZRTSBulkOperations(s, ZRTS_BULK_ADD), ZRTS_SUCCESS) << all_diags(s);
    EXPECT_EQ(ZRTSBulkOperations(s, ZRTS_BULK_ADD), ZRTS_SUCCESS) << all_diags(s);
    if (fail_last) {
      b.value_type = ZRTS_ARRAY_TEXT;  // a text for a number column
      EXPECT_EQ(ZRTSBindArray(s, 1, &b, nullptr, 0), ZRTS_SUCCESS);
      EXPECT_EQ(ZRTSBulkOperations(s, ZRTS_BULK_ADD), ZRTS_ERROR);
    }
    return s;
  };
  // Two good blocks, then a bad one: the table keeps its 3 rows, nothing of the append.
  ZRTSHandle* s = append(true);
  ZRTSFreeStmt(s);
  EXPECT_EQ(sqlite_rows(file("log"), "SELECT count(*) FROM log"), std::vector<std::string>{"3"});
  // Two good blocks appear together once the statement is done with them.
  s = append(false);
  ASSERT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS) << all_diags(write_);
  EXPECT_EQ(sqlite_rows(file("log"), "SELECT count(*) FROM log"), std::vector<std::string>{"4099"});
}

// A table written in parts, where a later writer has a column more: the column is added, the
// rows before hold nothing in it and the rows after their values. A connection that only reads,
// a table that is not there and a column the table has already are refused, the table as it was.
TEST_F(zredcmServices, AnAddedColumnIsEmptyInTheEarlierRowsAndTakesTheLaterOnes) {
  write_table("log", 2);
  ZRTSHandle* s = statement(write_);
  ASSERT_EQ(exec(s, "ALTER TABLE log {options bufsize=64k} ADD COLUMN extra double"), ZRTS_SUCCESS)
      << all_diags(s);
  // One row of id 7 and extra 2.5; record: id at 0, extra at 8, then two indicators.
  std::vector<char> rec(20);
  const double row[2] = {7.0, 2.5};
  const int16_t ind[2] = {8, 8};
  std::memcpy(rec.data(), row, sizeof row);
  std::memcpy(rec.data() + 16, ind, sizeof ind);
  ZRTS_BIND_ARRAY_STRUCT b[2] = {};
  for (int c = 0; c < 2; ++c) {
    b[c].column = c + 1;
    b[c].value_type = ZRTS_ARRAY_DOUBLE;
    b[c].flags = 12;
    b[c].value = rec.data() + 8 * c;
    b[c].value_size = 8;
    b[c].indicator = reinterpret_cast<int16_t*>(rec.data() + 16) + c;
    b[c].mode = 2;
  }
  ASSERT_EQ(ZRTSBindArray(s, 2, b, nullptr, 0), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_STRIDE, 20, ZRTS_IS_LENGTH), ZRTS_SUCCESS);
  ASSERT_EQ(exec(s, "SELECT id, extra FROM log {options LOCKTABLE=SHARE}"), ZRTS_SUCCESS)
      << all_diags(s);
  ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, 1, ZRTS_IS_INTEGER), ZRTS_SUCCESS);
  ASSERT_EQ(ZRTSBulkOperations(s, ZRTS_BULK_ADD), ZRTS_SUCCESS) << all_diags(s);
  ASSERT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS) << all_diags(write_);
  const std::vector<std::string> rows = {"0.0|0.0|NULL", "1.0|0.5|NULL", "7.0|NULL|2.5"};
  EXPECT_EQ(sqlite_rows(file("log"), "SELECT id, value, extra FROM log ORDER BY rowid"), rows);

  struct Case {
    ZRTSHandle* connection;
    std::string sql;
    std::string state;
    std::string part;
  };
  const std::vector<Case> cases = {
      {read_, "ALTER TABLE log ADD COLUMN more double", "HY000", "only reads"},
      {write_, "ALTER TABLE missing ADD COLUMN more double", "42S02", "'missing' not found"},
      {write_, "ALTER TABLE log ADD COLUMN Extra double", "HY000", "duplicate column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    ZRTSHandle* refused = statement(c.connection);
    EXPECT_EQ(exec(refused, c.sql), ZRTS_ERROR);
    auto records = diags(refused);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].state, c.state);
    EXPECT_NE(records[0].text.find(c.part), std::string::npos) << records[0].text;
    EXPECT_EQ(ZRTSFreeStmt(refused), ZRTS_SUCCESS);
  }
  EXPECT_EQ(sqlite_rows(file("log"), "SELECT group_concat(name) FROM pragma_table_info('log')"),
            std::vector<std::string>{"id,value,name,day,extra"});
  EXPECT_EQ(sqlite_rows(file("log"), "SELECT id, value, extra FROM log ORDER BY rowid"), rows);
  EXPECT_FALSE(fs::exists(file("missing")));

  // A table the statement has just made, not yet in place, takes the column as well.
  s = statement(write_);
  ASSERT_EQ(exec(s, "CREATE TABLE fresh (id int)"), ZRTS_SUCCESS) << all_diags(s);
  ASSERT_EQ(exec(s, "ALTER TABLE fresh ADD extra char(4)"), ZRTS_SUCCESS) << all_diags(s);
  ASSERT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS) << all_diags(write_);
  EXPECT_EQ(sqlite_rows(file("fresh"),
                        "SELECT group_concat(name || ' ' || type) FROM "
                        "pragma_table_info('fresh')"),
            std::vector<std::string>{"id DOUBLE,extra CHAR(4)"});
}

// ---- folders with long names ----------------------------------------------------------------

// Open descriptors of this process.
size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// SQLite turns a file's name into its full name, links resolved, and takes one only when its
// journal's full name fits 512 bytes. The engine reaches a data path's staging folder by its
// descriptor's name (/proc/self/fd/N), whose resolution is the folder's own name; and a folder's
// name may be far longer than that and still far under PATH_MAX.
TEST_F(zredcmServices, TablesOfAFolderWithALongNameAreWrittenReplacedAndRead) {
  fs::path deep = folder_;
  for (char c = 'a'; deep.string().size() <= 600; ++c) deep /= std::string(80, c);
  fs::create_directories(deep);
  const int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const size_t descriptors = open_descriptors();

  // The rows of t read through the table services: ids in order, each row checked against
  // what write_table writes for its id, or bare ids from 5000 on (add_ids).
  auto read_ids = [&](ZRTSHandle* connection) {
    std::vector<int64_t> ids;
    ZRTSHandle* s = statement(connection);
    ReadBlock block;
    block.bind(s);
    EXPECT_EQ(exec(s, "SELECT a.id, a.value, a.name, a.day FROM t {options LOCKTABLE=SHRREAD} a"),
              ZRTS_SUCCESS)
        << all_diags(s);
    while (ZRTSFetch(s) == ZRTS_SUCCESS) {
      for (int r = 0; r < block.rows_fetched; ++r) {
        const int64_t id = block.id(r);
        ids.push_back(id);
        if (id >= 5000) continue;
        EXPECT_EQ(block.value(r), id * 0.5);
        EXPECT_EQ(block.name(r), std::string("n").append(std::to_string(id)));
        EXPECT_EQ(block.day(r), 21919 + id);
      }
    }
    EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
    return ids;
  };
  auto id_range = [](int64_t first, int64_t count) {
    std::vector<int64_t> ids(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = first + i;
    return ids;
  };
  // Adds rows of ids 5000 and 5001 to t as it is: an append, under a rollback journal.
  auto add_ids = [&](ZRTSHandle* connection) {
    char rec[2][10] = {};
    for (int i = 0; i < 2; ++i) {
      const double v = 5000 + i;
      const int16_t ind = 8;
      std::memcpy(rec[i], &v, 8);
      std::memcpy(rec[i] + 8, &ind, 2);
    }
    ZRTS_BIND_ARRAY_STRUCT b = {
        1, ZRTS_ARRAY_DOUBLE, 12, 0, rec[0], 8, reinterpret_cast<int16_t*>(rec[0] + 8), {}, 2};
    ZRTSHandle* s = statement(connection);
    EXPECT_EQ(ZRTSBindArray(s, 1, &b, nullptr, 0), ZRTS_SUCCESS);
    EXPECT_EQ(exec(s, "SELECT id FROM t {options LOCKTABLE=SHARE}"), ZRTS_SUCCESS) << all_diags(s);
    EXPECT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, 2, -5), ZRTS_SUCCESS);
    const ZRStatus added = ZRTSBulkOperations(s, ZRTS_BULK_ADD);
    const std::vector<Diag> said = diags(s);
    EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS) << all_diags(connection);
    return std::make_pair(added, said);
  };

  // By either name an append, the one write here that keeps its journal on disk, has its
  // journal beside the table and its rows kept.
  const std::vector<std::pair<const char*, std::string>> names = {
      {"by its descriptor's name", "/proc/self/fd/" + std::to_string(fd)},
      {"by its own name", deep.string()},
  };
  for (const auto& [how, folder] : names) {
    SCOPED_TRACE(how);
    fs::remove(deep / "t.qdxdat");
    ZRTSHandle* writer = connect("SHARE", folder);
    ZRTSHandle* reader = connect("SHRREAD", folder);
    write_table("t", 3, writer, deep);
    EXPECT_EQ(read_ids(reader), id_range(0, 3));
    // Replaced by a table of more than one block.
    write_table("t", 2049, writer, deep);
    EXPECT_EQ(read_ids(reader), id_range(0, 2049));

    const auto [added, said] = add_ids(writer);
    EXPECT_EQ(added, ZRTS_SUCCESS) << (said.empty() ? "" : said[0].text);
    std::vector<int64_t> expected = id_range(0, 2049);
    expected.insert(expected.end(), {5000, 5001});
    EXPECT_EQ(read_ids(reader), expected);
    // The table file alone: no journal, no temporary file left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(deep)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"t.qdxdat"});
    EXPECT_EQ(ZRTSFreeConnect(writer), ZRTS_SUCCESS);
    EXPECT_EQ(ZRTSFreeConnect(reader), ZRTS_SUCCESS);
    // What reached the folder by a shorter name went with the tables.
    EXPECT_EQ(open_descriptors(), descriptors);
  }
  ::close(fd);
}

// ---- journals -------------------------------------------------------------------------------

void put_be32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

// A rollback journal as SQLite leaves one when a write is cut short: a header of one sector
// (magic, page count, nonce, size of the file in pages when the write began, sector size, page
// size), here no pages, and at the end the record of a super-journal: the page number of the
// lock byte, the name, its length, its checksum (the sum of its bytes) and the magic again.
std::string hot_journal(uint32_t pages, uint32_t page_size, const std::string& super_name) {
  static constexpr unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  const std::string magic(reinterpret_cast<const char*>(kMagic), sizeof kMagic);
  constexpr uint32_t kSector = 4096;
  std::string journal = magic;
  put_be32(&journal, 0);
  put_be32(&journal, 0x2545f491);
  put_be32(&journal, pages);
  put_be32(&journal, kSector);
  put_be32(&journal, page_size);
  journal.resize(kSector, '\0');
  put_be32(&journal, 0x40000000 / page_size + 1);
  journal += super_name;
  put_be32(&journal, static_cast<uint32_t>(super_name.size()));
  uint32_t sum = 0;
  for (const char c : super_name) sum += static_cast<unsigned char>(c);
  put_be32(&journal, sum);
  journal += magic;
  return journal;
}

// A table file made by SQLite itself, as another program makes one: make run on a new file.
void sqlite_table(const std::string& name, const std::string& make) {
  sqlite3* db = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
      SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, make.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Rows of one number column as the engine binds them: records of a value and its indicator.
struct NumberRows {
  static constexpr int kRecord = 10;
  std::vector<char> records;
  ZRTS_BIND_ARRAY_STRUCT binding{};

  explicit NumberRows(const std::vector<double>& values) : records(values.size() * kRecord) {
    for (size_t i = 0; i < values.size(); ++i) {
      const int16_t indicator = 8;
      std::memcpy(&records[i * kRecord], &values[i], 8);
      std::memcpy(&records[i * kRecord + 8], &indicator, 2);
    }
    binding = {1,
               ZRTS_ARRAY_DOUBLE,
               12,
               0,
               records.data(),
               8,
               reinterpret_cast<int16_t*>(records.data() + 8),
               {},
               2};
  }
  int32_t count() const { return static_cast<int32_t>(records.size() / kRecord); }
};

// SQLite reads the super-journal name at a hot journal's end into a buffer of one page, as long
// as the VFS's longest name allows. A table of small pages, made by another tool, with a journal
// whose record is 4,000 bytes: the engine's append plays the journal back (it holds no pages, so
// the table is as it was), never reading a record longer than any name, and adds its rows.
TEST_F(zredcmServices, AHotJournalWithAnOverlongSuperJournalRecordIsPlayedBackInSmallPages) {
  for (const uint32_t page_size : {512u, 1024u, 2048u}) {
    SCOPED_TRACE(page_size);
    const std::string table = file("t");
    const std::string journal = table + "-journal";
    fs::remove(table);
    sqlite_table(table, "PRAGMA page_size=" + std::to_string(page_size) +
                            "; CREATE TABLE t (id double, name char(8));"
                            " INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    const auto size = static_cast<uint32_t>(fs::file_size(table));
    ASSERT_EQ(size % page_size, 0u);

    NumberRows rows({5000, 5001});
    ZRTSHandle* s = statement(write_);
    ASSERT_EQ(ZRTSBindArray(s, 1, &rows.binding, nullptr, 0), ZRTS_SUCCESS);
    ASSERT_EQ(exec(s, "SELECT id FROM t {options LOCKTABLE=SHARE}"), ZRTS_SUCCESS) << all_diags(s);
    // The journal appears after the table was looked at, as one of a writer that died would.
    std::ofstream(journal, std::ios::binary)
        << hot_journal(size / page_size, page_size, std::string(4000, 'm'));
    ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, rows.count(), -5), ZRTS_SUCCESS);
    EXPECT_EQ(ZRTSBulkOperations(s, ZRTS_BULK_ADD), ZRTS_SUCCESS) << all_diags(s);
    EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS) << all_diags(write_);

    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(sqlite_rows(table, "SELECT id, name FROM t ORDER BY rowid"),
              (std::vector<std::string>{"1.0|a", "2.0|b", "3.0|c", "5000.0|NULL", "5001.0|NULL"}));
  }
}

// A journal that names a super-journal other than a table file's own was not written by a
// commit of the engine: SQLite would read the named file and remove it once no journal of it is
// left, whatever file it is. The file is neither read nor removed (SQLite finds it listing no
// journal), the table is rolled back as SQLite rolls a hot journal back, and the append goes
// through.
TEST_F(zredcmServices, AHotJournalNamingAnotherFileAsItsSuperJournalNeverRemovesIt) {
  const std::string table = file("t");
  const std::string victim = (folder_ / "another_hotel_table.qdxdat").string();
  std::ofstream(victim, std::ios::binary) << std::string(600, '\0');
  sqlite_table(table, "PRAGMA page_size=4096; CREATE TABLE t (id double);"
                      " INSERT INTO t VALUES (1), (2)");
  const auto size = static_cast<uint32_t>(fs::file_size(table));

  NumberRows rows({5000});
  ZRTSHandle* s = statement(write_);
  ASSERT_EQ(ZRTSBindArray(s, 1, &rows.binding, nullptr, 0), ZRTS_SUCCESS);
  ASSERT_EQ(exec(s, "SELECT id FROM t {options LOCKTABLE=SHARE}"), ZRTS_SUCCESS) << all_diags(s);
  std::ofstream(table + "-journal", std::ios::binary) << hot_journal(size / 4096, 4096, victim);
  ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, rows.count(), -5), ZRTS_SUCCESS);
  EXPECT_EQ(ZRTSBulkOperations(s, ZRTS_BULK_ADD), ZRTS_SUCCESS) << all_diags(s);
  (void)ZRTSFreeStmt(s);

  EXPECT_TRUE(fs::exists(victim));
  EXPECT_EQ(fs::file_size(victim), 600u);
  EXPECT_FALSE(fs::exists(table + "-journal"));
  EXPECT_EQ(sqlite_rows(table, "SELECT id FROM t ORDER BY rowid"),
            (std::vector<std::string>{"1.0", "2.0", "5000.0"}));
}

// The same with the journal of another table named as the super-journal: a name a journal's
// removal would take. Its journal stays as it was, for that table's next reader to play back,
// and is removed as any journal once that reader has.
TEST_F(zredcmServices, AHotJournalNamingAnotherTablesJournalAsItsSuperJournalLeavesItThere) {
  const std::string table = file("t");
  const std::string other_journal = file("u") + "-journal";
  for (const std::string& name : {table, file("u")}) {
    sqlite_table(name, "PRAGMA page_size=4096; CREATE TABLE t (id double);"
                       " INSERT INTO t VALUES (1), (2)");
  }
  const auto size = static_cast<uint32_t>(fs::file_size(table));
  const std::string held = hot_journal(size / 4096, 4096, "");
  std::ofstream(other_journal, std::ios::binary) << held;

  NumberRows rows({5000});
  ZRTSHandle* s = statement(write_);
  ASSERT_EQ(ZRTSBindArray(s, 1, &rows.binding, nullptr, 0), ZRTS_SUCCESS);
  ASSERT_EQ(exec(s, "SELECT id FROM t {options LOCKTABLE=SHARE}"), ZRTS_SUCCESS) << all_diags(s);
  std::ofstream(table + "-journal", std::ios::binary)
      << hot_journal(size / 4096, 4096, other_journal);
  ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, rows.count(), -5), ZRTS_SUCCESS);
  EXPECT_EQ(ZRTSBulkOperations(s, ZRTS_BULK_ADD), ZRTS_SUCCESS) << all_diags(s);
  (void)ZRTSFreeStmt(s);

  ASSERT_TRUE(fs::exists(other_journal));
  std::ifstream in(other_journal, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), held);
  EXPECT_FALSE(fs::exists(table + "-journal"));
  EXPECT_EQ(sqlite_rows(table, "SELECT id FROM t ORDER BY rowid"),
            (std::vector<std::string>{"1.0", "2.0", "5000.0"}));
  // Its reader, through the table files' VFS on this thread.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file("u").c_str(), &db, SQLITE_OPEN_READWRITE, "zredcm"), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_FALSE(fs::exists(other_journal));
}

// What SQLite asks the table files' VFS to remove is a table's journal (or write-ahead log),
// never another file, whatever name it is handed: a file of any other name stays, while a
// journal goes.
TEST_F(zredcmServices, TheTableFilesVfsRemovesOnlyJournalNames) {
  // Registered when the first table is opened.
  ZRTSHandle* s = statement(write_);
  ASSERT_EQ(exec(s, "CREATE TABLE t (id double)"), ZRTS_SUCCESS) << all_diags(s);
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
  sqlite3_vfs* vfs = sqlite3_vfs_find("zredcm");
  ASSERT_NE(vfs, nullptr);
  for (const char* name : {"another_hotel_table.qdxdat", "notes.txt", "t.qdxdat-journal.mine",
                           "t.qdxdat-journal", "t.qdxdat-wal"}) {
    SCOPED_TRACE(name);
    const std::string path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary) << "kept";
    const bool journal =
        std::strcmp(name, "t.qdxdat-journal") == 0 || std::strcmp(name, "t.qdxdat-wal") == 0;
    EXPECT_EQ(vfs->xDelete(vfs, path.c_str(), 0) == SQLITE_OK, journal);
    EXPECT_EQ(fs::exists(path), !journal);
  }
}

// Ends the test program when a test waits past its time: a test that would wait for ever fails.
struct Deadline {
  explicit Deadline(unsigned seconds) { ::alarm(seconds); }
  ~Deadline() { ::alarm(0); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
};

// SQLite looks for a table's journal under the table's name with "-journal" appended, and opens
// what stands there to read its first byte: a FIFO waits for a writer. Whatever stands there and
// is not a file fails the table, naming it, and is left where it is. A link too: a writer would
// write its journal into the file it names, or create one where a dangling link points.
TEST_F(zredcmServices, AJournalNameThatIsNotAFileFailsItsTableWithoutWaitingAndStays) {
  const Deadline deadline(30);
  struct Kind {
    const char* what;
    std::function<void(const std::string&)> make;
    fs::file_type type;
    std::vector<std::string> also;  // what making it leaves beside it
  };
  const std::vector<Kind> kinds = {
      {"a FIFO",
       [](const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); },
       fs::file_type::fifo,
       {}},
      {"a folder",
       [](const std::string& name) { fs::create_directory(name); },
       fs::file_type::directory,
       {}},
      {"a link to a FIFO",
       [](const std::string& name) {
         ASSERT_EQ(::mkfifo((name + ".fifo").c_str(), 0600), 0);
         fs::create_symlink(fs::path(name).filename().string() + ".fifo", name);
       },
       fs::file_type::symlink,
       {".fifo"}},
      {"a dangling link",
       [](const std::string& name) { fs::create_symlink("nowhere.qdxdat-journal", name); },
       fs::file_type::symlink,
       {}},
      {"a link to a file",
       [](const std::string& name) {
         std::ofstream(name + ".file") << "a file of the user's";
         fs::create_symlink(fs::path(name).filename().string() + ".file", name);
       },
       fs::file_type::symlink,
       {".file"}},
  };

  // Each runs one step of the engine on table t or u, making the journal's name at its point;
  // it returns the records of the step that failed, none when none did.
  using Make = std::function<void()>;
  struct Operation {
    const char* what;
    const char* table;
    std::function<std::vector<Diag>(const Make&)> run;
  };
  auto failed = [&](ZRTSHandle* s, ZRStatus status) {
    std::vector<Diag> said = status == ZRTS_SUCCESS ? std::vector<Diag>{} : diags(s);
    EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS) << all_diags(write_);
    return said;
  };
  const std::vector<Operation> operations = {
      {"reading", "t",
       [&](const Make& make) {
         make();
         ZRTSHandle* s = statement(read_);
         return failed(s, exec(s, "SELECT a.id FROM t a"));
       }},
      {"adding rows to a table looked at before", "t",
       [&](const Make& make) {
         NumberRows rows({7});
         ZRTSHandle* s = statement(write_);
         EXPECT_EQ(ZRTSBindArray(s, 1, &rows.binding, nullptr, 0), ZRTS_SUCCESS);
         EXPECT_EQ(exec(s, "SELECT id FROM t {options LOCKTABLE=SHARE}"), ZRTS_SUCCESS);
         make();
         EXPECT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, 1, -5), ZRTS_SUCCESS);
         return failed(s, ZRTSBulkOperations(s, ZRTS_BULK_ADD));
       }},
      {"dropping", "t",
       [&](const Make& make) {
         make();
         ZRTSHandle* s = statement(write_);
         return failed(s, exec(s, "DROP TABLE t"));
       }},
      {"creating a table", "u",
       [&](const Make& make) {
         make();
         ZRTSHandle* s = statement(write_);
         return failed(s, exec(s, "CREATE TABLE u (id double)"));
       }},
  };

  write_table("t", 3);
  for (const Kind& kind : kinds) {
    for (const Operation& operation : operations) {
      SCOPED_TRACE(std::string(kind.what) + ", " + operation.what);
      const std::string table = file(operation.table);
      const std::string journal = table + "-journal";
      const std::vector<Diag> said = operation.run([&] { kind.make(journal); });
      ASSERT_FALSE(said.empty());
      EXPECT_NE(said[0].text.find("'" + journal + "', named like the journal of table file '" +
                                  table + "', is not a file"),
                std::string::npos)
          << said[0].text;

      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(folder_)) {
        names.push_back(entry.path().filename().string());
      }
      std::sort(names.begin(), names.end());
      std::vector<std::string> expected = {"t.qdxdat",
                                           operation.table + std::string(".qdxdat-journal")};
      for (const std::string& also : kind.also) expected.push_back(expected.back() + also);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names, expected);
      EXPECT_EQ(fs::symlink_status(journal).type(), kind.type);
      fs::remove(journal);
      for (const std::string& also : kind.also) fs::remove(journal + also);
      EXPECT_EQ(sqlite_rows(file("t"), "SELECT count(*) FROM t"), std::vector<std::string>{"3"});
    }
  }

  // One that appears while a reader has the table open is met at its next read.
  ReadBlock block;
  ZRTSHandle* s = statement(read_);
  block.bind(s);
  ASSERT_EQ(exec(s, "SELECT a.id, a.value, a.name, a.day FROM t a"), ZRTS_SUCCESS);
  const std::string journal = file("t") + "-journal";
  ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
  EXPECT_EQ(ZRTSFetch(s), ZRTS_ERROR);
  const std::vector<Diag> said = diags(s);
  ASSERT_FALSE(said.empty());
  EXPECT_NE(said[0].text.find("'" + journal + "', named like the journal"), std::string::npos)
      << said[0].text;
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
  EXPECT_EQ(fs::symlink_status(journal).type(), fs::file_type::fifo);
  fs::remove(journal);

  // A table file that is a link has its journal beside the file it names: that one is named.
  fs::create_directory(folder_ / "real");
  fs::rename(file("t"), folder_ / "real" / "t.qdxdat");
  fs::create_symlink(folder_ / "real" / "t.qdxdat", file("t"));
  const std::string real_journal = (folder_ / "real" / "t.qdxdat-journal").string();
  ASSERT_EQ(::mkfifo(real_journal.c_str(), 0600), 0);
  s = statement(read_);
  EXPECT_EQ(exec(s, "SELECT a.id FROM t a"), ZRTS_ERROR);
  EXPECT_NE(all_diags(s).find("'" + real_journal + "', named like the journal of table file '" +
                              file("t") + "', is not a file"),
            std::string::npos)
      << all_diags(s);
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
  EXPECT_EQ(fs::symlink_status(real_journal).type(), fs::file_type::fifo);
}

// ---- failures -------------------------------------------------------------------------------

TEST_F(zredcmServices, RefusedTextsLeaveARecordNamingTheText) {
  write_table("t", 1);
  write_table("u", 1);
  struct Case {
    std::string sql;
    std::string state;
    std::string part;
  };
  const std::vector<Case> cases = {
      {"SELECT a.id FROM t a; SELECT a.id FROM u a", "42000", "second statement"},
      {"SELECT a.id FROM t a, u b", "42000", "only one table"},
      {"SELECT a.id FROM t a JOIN u b", "42000", "only one table"},
      {"SELECT b.id FROM t a", "42000", "only one table"},
      {"SELECT a.id FROM t a where id in (select id from u)", "42000", "only one table"},
      {"SELECT a.id FROM 9t a", "42000", "not a name"},
      {"SELECT a.id FROM t a where name = 'x'", "42000", "text literals"},
      {"SELECT a.id FROM t a -- comment", "42000", "comments"},
      {"SELECT load_extension('x') FROM t", "42000", "load_extension"},
      {"PRAGMA writable_schema=1", "42000", "only SELECT"},
      {"ATTACH 'x.db' AS x", "42000", "only SELECT"},
      {"SELECT a.nothing FROM t a", "42000", "no such column"},
      {"SELECT a.id FROM missing a", "42S02", "'missing' not found"},
      {"DROP TABLE t", "HY000", "only reads"},
      {"SELECT a.id FROM t a where day = DATE '2021-02-29'", "42000", "2021-02-29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    ZRTSHandle* s = statement(read_);
    EXPECT_EQ(exec(s, c.sql), ZRTS_ERROR);
    auto records = diags(s);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].state, c.state);
    EXPECT_NE(records[0].text.find(c.part), std::string::npos) << records[0].text;
    EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
  }
  EXPECT_TRUE(fs::exists(file("t")));
}

TEST_F(zredcmServices, FilesThatAreNotTablesAndTablesThatAreNotThereAreReported) {
  { std::ofstream(file("junk")) << "this is not a database file, not even close to one...\n"; }
  write_table("exists", 1);
  ZRTSHandle* s = statement(read_);
  EXPECT_EQ(exec(s, "SELECT a.id FROM junk a"), ZRTS_ERROR);
  auto records = diags(s);
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records[0].text.find(file("junk")), std::string::npos) << records[0].text;
  EXPECT_NE(records[0].text.find("not a table file"), std::string::npos) << records[0].text;
  EXPECT_EQ(records[0].native, SQLITE_NOTADB);
  std::u16string junk = u"JUNK";
  EXPECT_EQ(ZRTSColumns(s, nullptr, 0, nullptr, 0, junk.c_str(), ZRTS_NTS, nullptr, 0), ZRTS_ERROR);
  EXPECT_NE(all_diags(s).find("not a table file"), std::string::npos);
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);

  s = statement(write_);
  EXPECT_EQ(exec(s, "DROP TABLE absent"), ZRTS_ERROR);
  EXPECT_EQ(diags(s).at(0).state, "42S02");
  EXPECT_EQ(exec(s, "CREATE TABLE EXISTS (a double)"), ZRTS_ERROR);
  EXPECT_EQ(diags(s).at(0).state, "42S01");
  EXPECT_EQ(ZRTSFetch(s), ZRTS_ERROR);
  EXPECT_EQ(diags(s).at(0).state, "HY010");
  EXPECT_EQ(ZRTSBulkOperations(s, ZRTS_BULK_ADD), ZRTS_ERROR);
  EXPECT_EQ(diags(s).at(0).state, "HY010");
  EXPECT_EQ(ZRTSSetStmtAttr(s, 4242, 0, -5), ZRTS_ERROR);
  EXPECT_EQ(diags(s).at(0).state, "HY092");
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
  // A failed lookup creates nothing.
  EXPECT_FALSE(fs::exists(file("absent")));
  EXPECT_FALSE(fs::exists(file("missing")));
}

TEST_F(zredcmServices, DiagnosticTextsAreCutToTheBufferAndCounted) {
  ZRTSHandle* s = statement(read_);
  ASSERT_EQ(exec(s, "SELECT a.x FROM nowhere a"), ZRTS_ERROR);
  char16_t state[6], text[8];
  int32_t native = -1, length = 0;
  EXPECT_EQ(ZRTSGetDiagRec(s, 1, state, &native, text, 8, &length), ZRTS_SUCCESS_WITH_INFO);
  EXPECT_EQ(u8(state), "42S02");
  EXPECT_EQ(u8(text).size(), 7u);
  EXPECT_GT(length, 7);
  EXPECT_EQ(ZRTSGetDiagRec(s, 2, state, &native, text, 8, &length), ZRTS_NO_DATA);
  // The next call starts with no records.
  ASSERT_EQ(ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, 1, -5), ZRTS_SUCCESS);
  EXPECT_EQ(ZRTSGetDiagRec(s, 1, state, &native, text, 8, &length), ZRTS_NO_DATA);
  EXPECT_EQ(ZRTSFreeStmt(s), ZRTS_SUCCESS);
}

}  // namespace
