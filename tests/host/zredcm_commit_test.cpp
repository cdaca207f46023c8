// Staged tables committed into the table files of a folder through one SQLite transaction: the
// files stay where they are, so a program that has one open reads the new rows; a failure or a
// program that holds a file leaves every earlier table as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../host/ext/zredcm/csv.h"
#include "../../host/ext/zredcm/table_commit.h"

namespace {

namespace fs = std::filesystem;
using zr::zredcm::Commit_Request;
using zr::zredcm::Commit_Result;
using zr::zredcm::Commit_Table;

// A table file of one table t(k, v) with the given rows, written by SQLite as any program would.
void make_table(const std::string& path, const std::string& table, const std::vector<int>& rows,
                const char* journal_mode = "DELETE") {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql = std::string("PRAGMA journal_mode=") + journal_mode + "; DROP TABLE IF EXISTS \"" +
                    table + "\"; CREATE TABLE \"" + table + "\" (k DOUBLE, v CHAR(8));";
  for (int r : rows) sql += "INSERT INTO \"" + table + "\" VALUES (" + std::to_string(r) + ", 'r" + std::to_string(r) + "');";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The k of every row of the table, in order, or {-1} when the file holds no such table.
std::vector<int> rows_of(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  std::vector<int> rows;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {-2};
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, ("SELECT k FROM \"" + table + "\" ORDER BY rowid").c_str(), -1, &st,
                         nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {-1};
  }
  while (sqlite3_step(st) == SQLITE_ROW) rows.push_back(sqlite3_column_int(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class zredcmCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zredcm_commit_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "stage");
    folder_ = ::open((dir_ / "data").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    stage_ = ::open((dir_ / "stage").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  void TearDown() override {
    ::close(folder_);
    ::close(stage_);
    fs::remove_all(dir_);
  }
  std::string data(const std::string& file) const { return (dir_ / "data" / file).string(); }
  std::string staged(const std::string& file) const {
    return "/proc/self/fd/" + std::to_string(stage_) + "/" + file;
  }
  // A request for the tables named, each staged with rows {n, n + 1}, n its place from 100.
  Commit_Request request(const std::vector<std::string>& tables, bool append = false) {
    Commit_Request r;
    r.folder_fd = folder_;
    r.shown = "data";
    r.staging = "/proc/self/fd/" + std::to_string(stage_);
    for (size_t i = 0; i < tables.size(); ++i) {
      const std::string file = tables[i] + ".qdxdat";
      make_table((dir_ / "stage" / file).string(), tables[i],
                 {static_cast<int>(100 + 10 * i), static_cast<int>(101 + 10 * i)});
      r.tables.push_back({tables[i], staged(file), file, append});
    }
    return r;
  }
  std::vector<std::string> stage_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "stage")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  int folder_ = -1;
  int stage_ = -1;
};

// One table, a few and more than SQLite attaches to a connection at once (each earlier table
// and its staged rows are a file each): every table file takes its staged rows and nothing else,
// in the file it was (an open reader sees the new rows), and what the commit gathered in the
// staging folder is gone.
TEST_F(zredcmCommit, EveryTableTakesItsRowsInItsOwnFile) {
  for (size_t count : {1u, 3u, 5u, 6u, 8u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> tables;
    for (size_t i = 0; i < count; ++i) tables.push_back("t" + std::to_string(count) + "_" + std::to_string(i));
    // The first table has no file yet; the others hold earlier rows.
    for (size_t i = 1; i < count; ++i) make_table(data(tables[i] + ".qdxdat"), tables[i], {1, 2, 3});
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(data(tables.back() + ".qdxdat").c_str(), &reader), SQLITE_OK);
    const ino_t before = inode_of(data(tables.back() + ".qdxdat"));
    Commit_Request r = request(tables);
    const std::vector<std::string> staged_before = stage_names();
    Commit_Result result;
    std::string error;
    ASSERT_TRUE(zr::zredcm::commit_tables(r, &result, &error)) << error;
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(rows_of(data(tables[i] + ".qdxdat"), tables[i]),
                (std::vector<int>{static_cast<int>(100 + 10 * i), static_cast<int>(101 + 10 * i)}))
          << tables[i];
    }
    EXPECT_EQ(inode_of(data(tables.back() + ".qdxdat")), before);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader,
                                 ("SELECT count(*) FROM \"" + tables.back() + "\"").c_str(), -1,
                                 &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 2);
    sqlite3_finalize(st);
    sqlite3_close(reader);
    EXPECT_EQ(stage_names(), staged_before);
    EXPECT_FALSE(result.held || result.partly || result.out_of_memory);
  }
}

// Rows added to an earlier table by its columns' names; an earlier table without a column of
// the rows is refused, and nothing changes.
TEST_F(zredcmCommit, RowsAreAddedByColumnName) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(data("log.qdxdat").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE LOG (v CHAR(8), extra DOUBLE, k DOUBLE); INSERT INTO LOG VALUES ('a', 7, 1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  Commit_Request r = request({"log"}, true);
  Commit_Result result;
  std::string error;
  ASSERT_TRUE(zr::zredcm::commit_tables(r, &result, &error)) << error;
  EXPECT_EQ(rows_of(data("log.qdxdat"), "log"), (std::vector<int>{1, 100, 101}));

  make_table(data("other.qdxdat"), "other", {5});
  ASSERT_EQ(sqlite3_open(data("other.qdxdat").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE other DROP COLUMN v", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  Commit_Request both = request({"log", "other"}, true);
  EXPECT_FALSE(zr::zredcm::commit_tables(both, &result, &error));
  EXPECT_EQ(error, "cannot write table file 'data/other.qdxdat': its table 'other', to which the rows "
                   "are added, lacks the columns v");
  EXPECT_EQ(rows_of(data("log.qdxdat"), "log"), (std::vector<int>{1, 100, 101}));
  EXPECT_EQ(rows_of(data("other.qdxdat"), "other"), (std::vector<int>{5}));
}

// A table file another program holds: a write transaction, or a read that outlasts the wait. The
// commit waits its time, then fails naming the program, every earlier table as it was and no
// file the commit made left behind; the holder's own commit goes through.
TEST_F(zredcmCommit, AProgramThatHoldsATableKeepsItAndIsNamed) {
  struct Case {
    const char* name;
    const char* sql;  // what the holder begins and keeps for 3 seconds
    const char* hold;
  };
  const Case cases[] = {
      {"writer", "BEGIN IMMEDIATE; INSERT INTO b VALUES (9, 'w')",
       "holds a write transaction on it, with its journal 'data/b.qdxdat-journal'"},
      {"reader", "BEGIN; SELECT count(*) FROM b", "is reading it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_table(data("a.qdxdat"), "a", {1});
    make_table(data("b.qdxdat"), "b", {2});
    fs::remove(data("c.qdxdat"));
    // The holder says when it holds the table, and lets go when told.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      sqlite3* db = nullptr;
      sqlite3_open(data("b.qdxdat").c_str(), &db);
      sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr);
      // A read holds its lock while its statement is open.
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "SELECT k FROM b", -1, &st, nullptr);
      sqlite3_step(st);
      (void)!::write(ready[1], "x", 1);
      char go;
      (void)!::read(done[0], &go, 1);
      sqlite3_finalize(st);
      const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      ::_exit(rc == SQLITE_OK ? 0 : 1);
    }
    char x;
    ASSERT_EQ(::read(ready[0], &x, 1), 1);
    Commit_Request r = request({"a", "b", "c"});
    Commit_Result result;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(zr::zredcm::commit_tables(r, &result, &error));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.held);
    EXPECT_EQ(result.held_table, 1u);
    EXPECT_EQ(result.holder, "process " + std::to_string(holder) + " " + c.hold);
    // The two seconds it may wait in all, and not many more on a busy machine.
    EXPECT_GE(waited, std::chrono::milliseconds(1950));
    EXPECT_LT(waited, std::chrono::milliseconds(8000));
    EXPECT_EQ(rows_of(data("a.qdxdat"), "a"), (std::vector<int>{1}));
    EXPECT_FALSE(fs::exists(data("c.qdxdat")));
    (void)!::write(done[1], "x", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the holder's commit failed";
    EXPECT_EQ(rows_of(data("b.qdxdat"), "b"),
              std::string(c.name) == "writer" ? (std::vector<int>{2, 9}) : (std::vector<int>{2}));
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  }
}

// A holder that lets go within the wait is waited for, and the commit goes through.
TEST_F(zredcmCommit, AHolderThatLetsGoInTimeIsWaitedFor) {
  make_table(data("a.qdxdat"), "a", {1});
  make_table(data("b.qdxdat"), "b", {2});
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(data("b.qdxdat").c_str(), &db);
    sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO b VALUES (9, 'w')", nullptr, nullptr, nullptr);
    (void)!::write(ready[1], "x", 1);
    ::usleep(800 * 1000);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ::_exit(0);
  }
  char x;
  ASSERT_EQ(::read(ready[0], &x, 1), 1);
  Commit_Request r = request({"a", "b"});
  Commit_Result result;
  std::string error;
  EXPECT_TRUE(zr::zredcm::commit_tables(r, &result, &error)) << error;
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(rows_of(data("b.qdxdat"), "b"), (std::vector<int>{110, 111}));
  ::close(ready[0]);
  ::close(ready[1]);
}

// A file in write-ahead log mode takes its rows through its log, with the committed rows a
// program that is gone left there; a regular file that is no table file is replaced by the
// staged file, with its mode.
TEST_F(zredcmCommit, LogModeFilesAndFilesThatAreNoTables) {
  make_table(data("a.qdxdat"), "a", {1}, "WAL");
  {
    std::ofstream(data("b.qdxdat")) << "not a table\n";
  }
  ::chmod(data("b.qdxdat").c_str(), 0640);
  make_table(data("c.qdxdat"), "c", {3});
  Commit_Request r = request({"a", "b", "c"});
  Commit_Result result;
  std::string error;
  ASSERT_TRUE(zr::zredcm::commit_tables(r, &result, &error)) << error;
  EXPECT_EQ(rows_of(data("a.qdxdat"), "a"), (std::vector<int>{100, 101}));
  EXPECT_EQ(rows_of(data("b.qdxdat"), "b"), (std::vector<int>{110, 111}));
  EXPECT_EQ(rows_of(data("c.qdxdat"), "c"), (std::vector<int>{120, 121}));
  struct stat st {};
  ASSERT_EQ(::stat(data("b.qdxdat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A writer killed in the middle of its commit (a program's, or this system's own) leaves a hot
// journal: a reader of the table services, which opens table files read-only, reads the table
// as it was before that commit, as every SQLite program that may write the file would.
TEST_F(zredcmCommit, AReaderRollsBackWhatAKilledWriterLeft) {
  make_table(data("t.qdxdat"), "t", {1, 2, 3});
  const pid_t writer = ::fork();
  if (writer == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(data("t.qdxdat").c_str(), &db);
    // A cache of one page: the update reaches the table file before any commit.
    sqlite3_exec(db,
                 "PRAGMA cache_size = 1; BEGIN; UPDATE t SET k = k + 100, v = printf('%.3000c', 'x')",
                 nullptr, nullptr, nullptr);
    ::_exit(0);  // killed, as far as the table can tell
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(fs::exists(data("t.qdxdat-journal")));
  std::string csv, error;
  ASSERT_TRUE(zr::zredcm::export_csv(data("t.qdxdat"), &csv, &error)) << error;
  EXPECT_EQ(csv, "k:double,v:char(8)\n1,r1\n2,r2\n3,r3\n");
  EXPECT_FALSE(fs::exists(data("t.qdxdat-journal")));
}

// The super-journals the table files' VFS takes: SQLite's name beside a table file only.
TEST(zredcmSuperJournal, OnlySQLitesNameBesideATableFile) {
  struct Case {
    const char* name;
    bool taken;
  };
  const Case cases[] = {
      {"/data/hotel1/bid_price.qdxdat-mj1A2B3C9D4", true},
      {"bid_price.QDXDAT-mj0000009FF", true},
      {"/data/hotel1/bid_price.qdxdat-mj1A2B3C8D4", false},  // no 9 third from the end
      {"/data/hotel1/bid_price.qdxdat-mj1a2b3c9d4", false},  // SQLite writes capitals
      {"/data/hotel1/bid_price.qdxdat-mj1A2B3C9D", false},
      {"/data/hotel1/bid_price.qdxdat-mj1A2B3C9D45", false},
      {"/home/user/.bashrc", false},
      {"/data/hotel1/notes.txt-mj1A2B3C9D4", false},
      {"-mj1A2B3C9D4", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zr::zredcm::is_table_super_journal(c.name), c.taken) << c.name;
  }
  EXPECT_FALSE(zr::zredcm::is_table_super_journal(nullptr));
}

}  // namespace
