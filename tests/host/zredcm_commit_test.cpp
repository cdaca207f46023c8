// Staged tables committed into the table files of a folder through one SQLite transaction: the
// files stay where they are, so a program that has one open reads the new rows; a failure or a
// program that holds a file leaves every earlier table as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../host/ext/zredcm/csv.h"
#include "../../host/ext/zredcm/table_commit.h"

namespace {

namespace fs = std::filesystem;
using zr::zredcm::Commit_Request;
using zr::zredcm::Commit_Result;
using zr::zredcm::Commit_Table;

// count table names of a commit: prefix, count, '_' and each one's place ("t3_0", "t3_1", ...).
std::vector<std::string> table_names(const std::string& prefix, size_t count) {
  std::vector<std::string> tables;
  for (size_t i = 0; i < count; ++i) {
    tables.push_back(prefix + std::to_string(count) + '_' + std::to_string(i));
  }
  return tables;
}

// Another program that holds a table file: a process that runs sql on it (and keeps a read of
// it open where read is given: a read transaction holds its lock while its statement is open),
// says when it holds it, and when told lets go, committing what it began.
class Holder {
 public:
  Holder(const std::string& path, const std::string& sql, const char* read = nullptr) {
    if (::pipe(ready_) != 0 || ::pipe(done_) != 0) return;
    pid_ = ::fork();
    if (pid_ != 0) return;
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    if (read != nullptr) {
      sqlite3_prepare_v2(db, read, -1, &st, nullptr);
      sqlite3_step(st);
    }
    (void)!::write(ready_[1], "x", 1);
    char go;
    (void)!::read(done_[0], &go, 1);
    sqlite3_finalize(st);
    const int rc = sqlite3_get_autocommit(db) != 0
                       ? SQLITE_OK
                       : sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ::_exit(rc == SQLITE_OK ? 0 : 1);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() {
    if (pid_ > 0 && status_ == -1) let_go();
    for (int fd : {ready_[0], ready_[1], done_[0], done_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  pid_t pid() const { return pid_; }
  // Waits until it holds the table: false if it never says so.
  bool holds() {
    char x;
    return pid_ > 0 && ::read(ready_[0], &x, 1) == 1;
  }
  // Tells it to let go and waits for it to end: whether its own commit went through.
  bool let_go() {
    (void)!::write(done_[1], "x", 1);
    if (::waitpid(pid_, &status_, 0) != pid_) status_ = -2;
    return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  }

 private:
  int ready_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  pid_t pid_ = -1;
  int status_ = -1;
};

// A table file of one table t(k, v) with the given rows, written by SQLite as any program would.
void make_table(const std::string& path, const std::string& table, const std::vector<int>& rows,
                const char* journal_mode = "DELETE") {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql = std::string("PRAGMA journal_mode=") + journal_mode +
                    "; DROP TABLE IF EXISTS \"" + table + "\"; CREATE TABLE \"" + table +
                    "\" (k DOUBLE, v CHAR(8));";
  for (int r : rows)
    sql += "INSERT INTO \"" + table + "\" VALUES (" + std::to_string(r) + ", 'r" +
           std::to_string(r) + "');";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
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
    for (const auto& e : fs::directory_iterator(dir_ / "stage"))
      names.push_back(e.path().filename());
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
    const std::vector<std::string> tables = table_names("t", count);
    // The first table has no file yet; the others hold earlier rows.
    for (size_t i = 1; i < count; ++i)
      make_table(data(tables[i] + ".qdxdat"), tables[i], {1, 2, 3});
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
    ASSERT_EQ(sqlite3_prepare_v2(reader, ("SELECT count(*) FROM \"" + tables.back() + "\"").c_str(),
                                 -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 2);
    sqlite3_finalize(st);
    sqlite3_close(reader);
    EXPECT_EQ(stage_names(), staged_before);
    EXPECT_FALSE(result.held || result.partly || result.out_of_memory);
  }
}

// The library's own limit of files attached to one connection (found here as the commit finds
// it) bounds a commit: as many tables as it attaches beside the first go through, every staged
// file then gathered into one; one more fails, naming the count and the limit, with nothing
// changed and nothing made left behind.
TEST_F(zredcmCommit, TheLibrarysAttachLimitBoundsACommit) {
  sqlite3* probe = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &probe), SQLITE_OK);
  const int most = sqlite3_limit(probe, SQLITE_LIMIT_ATTACHED, -1);
  sqlite3_close(probe);
  ASSERT_GT(most, 1);
  for (const int count : {most, most + 1}) {
    SCOPED_TRACE(count);
    const std::vector<std::string> tables = table_names("m", static_cast<size_t>(count));
    // Every other table has an earlier file; the rest are made for the commit.
    for (int i = 0; i < count; i += 2) make_table(data(tables[i] + ".qdxdat"), tables[i], {1});
    Commit_Result result;
    std::string error;
    const Commit_Request r = request(tables);
    const std::vector<std::string> staged_before = stage_names();
    const bool committed = zr::zredcm::commit_tables(r, &result, &error);
    EXPECT_EQ(committed, count == most) << error;
    if (!committed) {
      EXPECT_EQ(error, "cannot commit the table files of 'data': " + std::to_string(count) +
                           " tables are more than SQLite writes in one transaction: it attaches " +
                           std::to_string(most) + " files to one connection beside the first");
    }
    for (int i = 0; i < count; ++i) {
      const std::vector<int> expected = committed    ? std::vector<int>{100 + 10 * i, 101 + 10 * i}
                                        : i % 2 == 0 ? std::vector<int>{1}
                                                     : std::vector<int>{-2};
      EXPECT_EQ(rows_of(data(tables[i] + ".qdxdat"), tables[i]), expected) << tables[i];
    }
    EXPECT_EQ(stage_names(), staged_before) << "a gathered file left";
  }
}

// Rows added to an earlier table by its columns' names; an earlier table without a column of
// the rows is refused, and nothing changes.
TEST_F(zredcmCommit, RowsAreAddedByColumnName) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(data("log.qdxdat").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE LOG (v CHAR(8), extra DOUBLE, k DOUBLE); INSERT INTO LOG "
                         "VALUES ('a', 7, 1)",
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
  ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE other DROP COLUMN v", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  Commit_Request both = request({"log", "other"}, true);
  EXPECT_FALSE(zr::zredcm::commit_tables(both, &result, &error));
  EXPECT_EQ(error,
            "cannot write table file 'data/other.qdxdat': its table 'other', to which the rows "
            "are added, lacks the columns v");
  EXPECT_EQ(rows_of(data("log.qdxdat"), "log"), (std::vector<int>{1, 100, 101}));
  EXPECT_EQ(rows_of(data("other.qdxdat"), "other"), (std::vector<int>{5}));
}

// A table file another program holds: a write transaction, a read that outlasts the wait, or
// SQLite's exclusive lock that a program in locking_mode=EXCLUSIVE keeps after its commit. The
// commit waits its time, then fails naming the program, every earlier table as it was and no
// file the commit made left behind; the holder's own commit goes through.
TEST_F(zredcmCommit, AProgramThatHoldsATableKeepsItAndIsNamed) {
  struct Case {
    const char* name;
    const char* sql;  // what the holder begins and keeps for 3 seconds
    const char* hold;
    std::vector<int> rows;  // b's rows once the holder is done
  };
  const Case cases[] = {
      {"writer",
       "BEGIN IMMEDIATE; INSERT INTO b VALUES (9, 'w')",
       "holds a write transaction on it, with its journal 'data/b.qdxdat-journal'",
       {2, 9}},
      {"reader", "BEGIN; SELECT count(*) FROM b", "is reading it", {2}},
      // SQLite's exclusive lock, kept after the commit with no transaction open.
      {"exclusive",
       "PRAGMA locking_mode = EXCLUSIVE; INSERT INTO b VALUES (9, 'w')",
       "holds it exclusively (SQLite's exclusive lock, which a program in "
       "locking_mode=EXCLUSIVE keeps after its commits)",
       {2, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_table(data("a.qdxdat"), "a", {1});
    make_table(data("b.qdxdat"), "b", {2});
    fs::remove(data("c.qdxdat"));
    // The holder says when it holds the table, and lets go when told.
    Holder holder(data("b.qdxdat"), c.sql, "SELECT k FROM b");
    ASSERT_TRUE(holder.holds());
    Commit_Request r = request({"a", "b", "c"});
    Commit_Result result;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(zr::zredcm::commit_tables(r, &result, &error));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.held);
    EXPECT_EQ(result.held_table, 1u);
    EXPECT_EQ(result.holder, "process " + std::to_string(holder.pid()) + " " + c.hold);
    // The two seconds it may wait in all, and not many more on a busy machine.
    EXPECT_GE(waited, std::chrono::milliseconds(1950));
    EXPECT_LT(waited, std::chrono::milliseconds(8000));
    EXPECT_EQ(rows_of(data("a.qdxdat"), "a"), (std::vector<int>{1}));
    EXPECT_FALSE(fs::exists(data("c.qdxdat")));
    EXPECT_TRUE(holder.let_go()) << "the holder's commit failed";
    EXPECT_EQ(rows_of(data("b.qdxdat"), "b"), c.rows);
  }
}

// A table file whose first page is damaged past its header is named as the folder is shown, with
// SQLite's words for it, not by the full name the commit attached it by; nothing changes.
TEST_F(zredcmCommit, ADamagedTableFileIsNamedAsShown) {
  make_table(data("a.qdxdat"), "a", {1});
  make_table(data("b.qdxdat"), "b", {2});
  {
    std::fstream file(data("b.qdxdat"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);
    const std::string damage(40, '\xff');
    file.write(damage.data(), static_cast<std::streamsize>(damage.size()));
  }
  Commit_Result result;
  std::string error;
  EXPECT_FALSE(zr::zredcm::commit_tables(request({"a", "b"}), &result, &error));
  EXPECT_EQ(error, "cannot write table file 'data/b.qdxdat': database disk image is malformed");
  EXPECT_EQ(rows_of(data("a.qdxdat"), "a"), (std::vector<int>{1}));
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

// Whether another process holds a write lock on byte `at` of the file open as fd.
bool write_locked(int fd, off_t at, off_t length) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = length;
  return ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_WRLCK;
}

// In a forked report: its descriptor of the table it holds.
int g_report_held = -1;

// A report reads the path's tables in one read transaction, in the order opposite to the
// commit's: it holds the last table the commit locks, and once it sees the commit holding the
// first (its write lock on the table's shared bytes) it reaches for that one. Each waits for the
// other; the commit lets go of all it holds and tries again, the report reads and ends, and the
// commit goes through well within its wait, as does one that gathers staged files and makes a
// missing table: nothing of a try that let go is left behind. A report that tries its read again
// only while the commit waits for the table it holds (its pending lock on it) goes on only once
// the commit, trying again, takes that table first, before the one the report reaches for.
TEST_F(zredcmCommit, AReportThatReachesForATableTheCommitHoldsLetsItThrough) {
  // The report's busy handlers: one that tries again every millisecond, one that tries again
  // only while the commit waits for the table the report holds.
  const auto at_once = [](void*, int count) { return count < 60000 ? (::usleep(1000), 1) : 0; };
  const auto when_waited_for = [](void*, int) {
    for (int i = 0; i < 60000; ++i) {
      ::usleep(500);
      if (write_locked(g_report_held, 0x40000000, 1)) return 1;  // SQLite's pending byte
    }
    return 0;
  };
  struct Case {
    const char* name;
    std::vector<std::string> tables;  // the first is the commit's first lock
    const char* held;                 // what the report reads first
    const char* missing;              // a table file not there before the commit, or null
    int (*busy)(void*, int);
  };
  const Case cases[] = {
      {"two tables", {"a", "b"}, "b", nullptr, at_once},
      {"gathered and made", {"a", "b", "c", "d", "e", "f"}, "f", "c", at_once},
      {"held first", {"a", "b", "c"}, "c", nullptr, when_waited_for},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir_ / "stage")) fs::remove(e.path());
    for (const std::string& t : c.tables) {
      fs::remove(data(t + ".qdxdat"));
      if (c.missing == nullptr || t != c.missing) make_table(data(t + ".qdxdat"), t, {1});
    }
    const std::string first = c.tables.front();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t report = ::fork();
    if (report == 0) {
      // Exit codes: 0 read both; 2 no transaction; 3 never saw the commit hold the first table;
      // 4 its read of the first table failed.
      sqlite3* db = nullptr;
      sqlite3_open(data(std::string(c.held) + ".qdxdat").c_str(), &db);
      sqlite3_busy_handler(db, c.busy, nullptr);
      const std::string attach = "ATTACH '" + data(first + ".qdxdat") + "' AS r1";
      const std::string read_held = std::string("BEGIN; SELECT count(*) FROM \"") + c.held + "\"";
      if (sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
          sqlite3_exec(db, read_held.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        ::_exit(2);
      }
      // Kept open until the report ends: closing a descriptor of a file lets go of the
      // process's locks on it.
      g_report_held = ::open(data(std::string(c.held) + ".qdxdat").c_str(), O_RDONLY | O_CLOEXEC);
      (void)!::write(ready[1], "x", 1);
      const int fd = ::open(data(first + ".qdxdat").c_str(), O_RDONLY | O_CLOEXEC);
      bool seen = false;
      for (int i = 0; i < 60000 && !seen; ++i) {
        seen = write_locked(fd, 0x40000002, 510);  // SQLite's shared bytes: a commit's
        if (!seen) ::usleep(500);
      }
      if (!seen) ::_exit(3);
      const std::string read_first = "SELECT count(*) FROM r1.\"" + first + "\"";
      if (sqlite3_exec(db, read_first.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(4);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      ::close(fd);
      ::_exit(0);
    }
    char x;
    ASSERT_EQ(::read(ready[0], &x, 1), 1);
    Commit_Request r = request(c.tables);
    Commit_Result result;
    std::string error;
    const bool committed = zr::zredcm::commit_tables(r, &result, &error);
    EXPECT_TRUE(committed) << error;
    EXPECT_FALSE(result.held);
    EXPECT_FALSE(result.partly);
    // A report still waiting for a commit that gave up would wait on.
    if (!committed) ::kill(report, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(report, &status, 0), report);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the report ended " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    for (size_t i = 0; i < c.tables.size(); ++i) {
      EXPECT_EQ(rows_of(data(c.tables[i] + ".qdxdat"), c.tables[i]),
                (std::vector<int>{static_cast<int>(100 + 10 * i), static_cast<int>(101 + 10 * i)}))
          << c.tables[i];
      EXPECT_FALSE(fs::exists(data(c.tables[i] + ".qdxdat-journal"))) << c.tables[i];
    }
    // Only the staged files: what a try gathered went with it.
    std::vector<std::string> staged;
    for (const std::string& t : c.tables) staged.push_back(t + ".qdxdat");
    std::sort(staged.begin(), staged.end());
    EXPECT_EQ(stage_names(), staged);
    ::close(ready[0]);
    ::close(ready[1]);
  }
}

// A file in write-ahead log mode takes its rows through its log, with the committed rows a
// program that is gone left there; a regular file that is no table file is replaced by the
// staged file, with its mode.
TEST_F(zredcmCommit, LogModeFilesAndFilesThatAreNoTables) {
  make_table(data("a.qdxdat"), "a", {1}, "WAL");
  { std::ofstream(data("b.qdxdat")) << "not a table\n"; }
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
    sqlite3_exec(
        db, "PRAGMA cache_size = 1; BEGIN; UPDATE t SET k = k + 100, v = printf('%.3000c', 'x')",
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

// A commit across table files killed at its commit point (the super-journal written, each journal
// naming it, the super-journal not yet removed) is undone by the next program that opens the
// files, whichever it opens first: each journal is rolled back (SQLite reads the others the
// super-journal lists to see whether they still name it), the earlier table reads as before,
// the table the commit made reads as a file of no table, and the super-journal goes with the last
// journal; the next commit, where it comes first, goes through.
namespace killed_commit {
int (*unix_delete)(sqlite3_vfs*, const char*, int) = nullptr;
int delete_or_die(sqlite3_vfs* vfs, const char* name, int sync) {
  if (std::string_view(name).find("-mj") != std::string_view::npos) ::_exit(0);
  return unix_delete(vfs, name, sync);
}
}  // namespace killed_commit

TEST_F(zredcmCommit, ACommitKilledAtItsCommitPointIsRolledBackWhole) {
  const auto names_of = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "data"))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const bool readers_first : {true, false}) {
    SCOPED_TRACE(readers_first);
    fs::remove_all(dir_ / "data");
    fs::create_directories(dir_ / "data");
    ::close(folder_);
    folder_ = ::open((dir_ / "data").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    make_table(data("a.qdxdat"), "a", {1, 2, 3});
    make_table(data("c.qdxdat"), "c", {7});
    Commit_Request r = request({"a", "b", "c"});
    const pid_t writer = ::fork();
    if (writer == 0) {
      sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
      killed_commit::unix_delete = unix_vfs->xDelete;
      unix_vfs->xDelete = killed_commit::delete_or_die;
      Commit_Result result;
      std::string error;
      zr::zredcm::commit_tables(r, &result, &error);
      ::_exit(1);  // the commit point was never reached
    }
    int status = -1;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> left = names_of();
    ASSERT_EQ(
        std::count_if(left.begin(), left.end(),
                      [](const std::string& n) { return n.find("-mj") != std::string::npos; }),
        1);
    // Readers of the table services, the table the commit made first; or straight away the
    // next commit, which opens the earlier table first.
    std::string csv, error;
    for (const std::string t : {"b", "c", "a"}) {
      if (!readers_first) break;
      const bool read = zr::zredcm::export_csv(data(t + ".qdxdat"), &csv, &error);
      if (t == "a") {
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(csv, "k:double,v:char(8)\n1,r1\n2,r2\n3,r3\n");
      } else if (t == "c") {
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(csv, "k:double,v:char(8)\n7,r7\n");
      } else {
        EXPECT_FALSE(read);
        EXPECT_NE(error.find("no table"), std::string::npos) << error;
      }
    }
    if (readers_first) {
      EXPECT_EQ(names_of(), (std::vector<std::string>{"a.qdxdat", "b.qdxdat", "c.qdxdat"}));
    }
    Commit_Result result;
    ASSERT_TRUE(zr::zredcm::commit_tables(request({"a", "b", "c"}), &result, &error)) << error;
    EXPECT_EQ(rows_of(data("a.qdxdat"), "a"), (std::vector<int>{100, 101}));
    EXPECT_EQ(rows_of(data("b.qdxdat"), "b"), (std::vector<int>{110, 111}));
    EXPECT_EQ(rows_of(data("c.qdxdat"), "c"), (std::vector<int>{120, 121}));
    EXPECT_EQ(names_of(), (std::vector<std::string>{"a.qdxdat", "b.qdxdat", "c.qdxdat"}));
  }
}

// Another program's commit across its own database and two table files (an analyst's
// analyst.db with a and b attached), killed after the journals named its super-journal
// ("analyst.db-mj..."), is rolled back as SQLite rolls it back: the table services read the
// tables as they were, and the next commit goes through, whether the super-journal is a file
// or not; the super-journal is the analyst's, left for the analyst's own SQLite, whose rollback
// of analyst.db removes it.
TEST_F(zredcmCommit, AnotherProgramsKilledCommitAcrossFilesIsRolledBack) {
  fs::create_directories(dir_ / "analyst");
  const std::string analyst = (dir_ / "analyst" / "analyst.db").string();
  const auto super_journals = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "analyst")) {
      n += e.path().filename().string().find("-mj") != std::string::npos ? 1 : 0;
    }
    return n;
  };
  enum class Mode { readers_first, commit_first, not_a_file };
  for (const Mode mode : {Mode::readers_first, Mode::commit_first, Mode::not_a_file}) {
    SCOPED_TRACE(static_cast<int>(mode));
    fs::remove(analyst);
    make_table(analyst, "notes", {4});
    make_table(data("a.qdxdat"), "a", {1, 2, 3});
    make_table(data("b.qdxdat"), "b", {7});
    const pid_t writer = ::fork();
    if (writer == 0) {
      sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
      killed_commit::unix_delete = unix_vfs->xDelete;
      unix_vfs->xDelete = killed_commit::delete_or_die;
      sqlite3* db = nullptr;
      sqlite3_open(analyst.c_str(), &db);
      const std::string sql = "ATTACH '" + data("a.qdxdat") + "' AS a; ATTACH '" +
                              data("b.qdxdat") +
                              "' AS b; BEGIN; UPDATE notes SET k = 40; UPDATE a.a SET k = k + 50; "
                              "UPDATE b.b SET k = 70; COMMIT";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
      ::_exit(1);  // the commit point was never reached
    }
    int status = -1;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(fs::exists(data("a.qdxdat-journal")));
    ASSERT_EQ(super_journals(), 1u);
    std::string csv, error;
    // A super-journal that is not a file (here a FIFO in its place) is not read: SQLite finds
    // it listing no journal, and its removal is told done; the tables are rolled back all the
    // same, and it stays.
    std::string super, aside;
    if (mode == Mode::not_a_file) {
      for (const auto& e : fs::directory_iterator(dir_ / "analyst")) {
        if (e.path().filename().string().find("-mj") != std::string::npos) super = e.path();
      }
      aside = super + ".aside";
      ASSERT_EQ(::rename(super.c_str(), aside.c_str()), 0);
      ASSERT_EQ(::mkfifo(super.c_str(), 0600), 0);
    }
    if (mode == Mode::readers_first) {
      ASSERT_TRUE(zr::zredcm::export_csv(data("b.qdxdat"), &csv, &error)) << error;
      EXPECT_EQ(csv, "k:double,v:char(8)\n7,r7\n");
      ASSERT_TRUE(zr::zredcm::export_csv(data("a.qdxdat"), &csv, &error)) << error;
      EXPECT_EQ(csv, "k:double,v:char(8)\n1,r1\n2,r2\n3,r3\n");
    }
    Commit_Result result;
    ASSERT_TRUE(zr::zredcm::commit_tables(request({"a", "b"}), &result, &error)) << error;
    EXPECT_EQ(rows_of(data("a.qdxdat"), "a"), (std::vector<int>{100, 101}));
    EXPECT_EQ(rows_of(data("b.qdxdat"), "b"), (std::vector<int>{110, 111}));
    EXPECT_FALSE(fs::exists(data("a.qdxdat-journal")));
    EXPECT_FALSE(fs::exists(data("b.qdxdat-journal")));
    EXPECT_EQ(super_journals(), mode == Mode::not_a_file ? 2u : 1u);  // the FIFO, and aside
    if (mode == Mode::not_a_file) {
      struct stat st {};
      EXPECT_TRUE(::lstat(super.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
      ASSERT_EQ(::unlink(super.c_str()), 0);
      ASSERT_EQ(::rename(aside.c_str(), super.c_str()), 0);
    }
    // The analyst's program opens analyst.db again, as SQLite may write it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(analyst.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT k FROM notes", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 4);
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_EQ(super_journals(), 0u);
  }
}

// A super-journal of one of the commit's table files whose journals are all gone is no commit's
// (a commit killed before its journals named it): the next commit removes it. One that lists a
// journal still there, one that lists nothing yet, and one of another file stay.
TEST_F(zredcmCommit, ASuperJournalWhoseJournalsAreGoneGoes) {
  make_table(data("a.qdxdat"), "a", {1});
  make_table(data("other.qdxdat"), "other", {1});
  const std::string gone = data("a.qdxdat-journal");
  const std::string there = data("other.qdxdat");
  struct Case {
    const char* name;
    std::string listed;
    bool stays;
  };
  const Case cases[] = {
      {"a.qdxdat-mj0A1B2C9D3", gone + std::string(1, '\0'), false},
      {"b.qdxdat-mj0A1B2C9D4", gone + std::string(1, '\0') + data("b.qdxdat-journal") + '\0',
       false},
      {"a.qdxdat-mj0A1B2C9D5", gone + '\0' + there + '\0', true},
      {"a.qdxdat-mj0A1B2C9D6", "", true},
      {"other.qdxdat-mj0A1B2C9D7", gone + std::string(1, '\0'), true},
      {"a.qdxdat-mj0a1b2c9d8", gone + std::string(1, '\0'), true},  // not SQLite's name
  };
  for (const Case& c : cases) std::ofstream(data(c.name), std::ios::binary) << c.listed;
  Commit_Result result;
  std::string error;
  ASSERT_TRUE(zr::zredcm::commit_tables(request({"a", "b"}), &result, &error)) << error;
  for (const Case& c : cases) EXPECT_EQ(fs::exists(data(c.name)), c.stays) << c.name;
  EXPECT_EQ(rows_of(data("a.qdxdat"), "a"), (std::vector<int>{100, 101}));
}

// What a commit in a child process (set up by setup first: a limit, a hook in SQLite's VFS)
// returned and told.
struct Outcome {
  bool committed = false, partly = false, held = false;
  int apart = 0;
  std::vector<size_t> tables, unknown;  // Commit_Result::committed and ::unknown
  std::string warning, error;
  int status = -1;  // how the child ended (waitpid's)
};

template <typename Setup>
Outcome commit_in_child(const Commit_Request& r, Setup setup) {
  int report[2];
  if (::pipe(report) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    setup();
    Commit_Result result;
    std::string error;
    const bool committed = zr::zredcm::commit_tables(r, &result, &error);
    const auto list = [](const std::vector<size_t>& v) {
      std::string text;
      for (size_t i : v) text += std::to_string(i) + " ";
      return text;
    };
    const std::string text = std::string(committed ? "1" : "0") + "\n" +
                             (result.partly ? "1" : "0") + "\n" + (result.held ? "1" : "0") + "\n" +
                             std::to_string(static_cast<int>(result.apart)) + "\n" +
                             list(result.committed) + "\n" + list(result.unknown) + "\n" +
                             result.warning + "\n" + error + "\n";
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(report[0]);
  int status = -1;
  ::waitpid(child, &status, 0);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  Outcome o;
  o.status = status;
  if (lines.size() != 8) {
    o.error = "the child told nothing: " + text;
    return o;
  }
  const auto list = [](const std::string& line) {
    std::vector<size_t> v;
    for (size_t at = 0, end; (end = line.find(' ', at)) != std::string::npos; at = end + 1) {
      v.push_back(std::stoul(line.substr(at, end - at)));
    }
    return v;
  };
  o.committed = lines[0] == "1";
  o.partly = lines[1] == "1";
  o.held = lines[2] == "1";
  o.apart = std::stoi(lines[3]);
  o.tables = list(lines[4]);
  std::sort(o.tables.begin(), o.tables.end());
  o.unknown = list(lines[5]);
  o.warning = lines[6];
  o.error = lines[7];
  return o;
}

// A commit stopped by the file size limit (the earlier table's pages lie past it) fails naming
// the table file, and what it leaves reads as the earlier table to the next program that may
// write the file: SQLite's rollback, which cannot write there either, leaves the journal hot.
// A table file the commit made for a table the folder did not have, and wrote before the
// failure (the handle's main file, written first), is gone again.
TEST_F(zredcmCommit, ACommitPastTheFileSizeLimitLeavesTheEarlierTable) {
  for (const bool with_new : {false, true}) {
    SCOPED_TRACE(with_new ? "with a new table first" : "alone");
    fs::remove(data("a.qdxdat"));
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(data("a.qdxdat").c_str(), &db), SQLITE_OK);
      ASSERT_EQ(
          sqlite3_exec(db,
                       "CREATE TABLE pad(x); INSERT INTO pad WITH RECURSIVE n(i) AS (SELECT 1 "
                       "UNION ALL SELECT i + 1 FROM n WHERE i < 2000) SELECT randomblob(1000) "
                       "FROM n; CREATE TABLE a (k DOUBLE, v CHAR(8)); INSERT INTO a VALUES "
                       "(1, 'r1'), (2, 'r2'), (3, 'r3')",
                       nullptr, nullptr, nullptr),
          SQLITE_OK);
      sqlite3_close(db);
    }
    Commit_Request r = with_new ? request({"b", "a"}) : request({"a"});
    const Outcome o = commit_in_child(r, [] {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{1 << 20, 1 << 20};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.status;
    EXPECT_FALSE(o.committed) << o.error;
    const std::string text = o.error;
    if (!with_new) {
      EXPECT_NE(std::string(text).find("'data/a.qdxdat'"), std::string::npos) << text;
    }
    std::string csv, error;
    ASSERT_TRUE(zr::zredcm::export_csv(data("a.qdxdat"), &csv, &error)) << error;
    EXPECT_EQ(csv, "k:double,v:char(8)\n1,r1\n2,r2\n3,r3\n");
    EXPECT_FALSE(fs::exists(data("a.qdxdat-journal")));
    EXPECT_FALSE(fs::exists(data("b.qdxdat")));
    EXPECT_FALSE(fs::exists(data("b.qdxdat-journal")));
  }
}

// A table file another SQLite tool wrote in UTF-16 under a table's name cannot be written in one
// transaction with the UTF-8 files the commit attaches: wherever it stands in the commit (its
// first file, the handle's own, or one attached to it), the commit fails naming that file and
// its encoding, and every table is as it was; zr import over it says the same.
TEST_F(zredcmCommit, AUtf16TableFileIsNamedWithItsEncoding) {
  const auto make_utf16 = [&](const std::string& table, const char* encoding) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(data(table + ".qdxdat").c_str(), &db), SQLITE_OK);
    const std::string sql = std::string("PRAGMA encoding = '") + encoding + "'; CREATE TABLE \"" +
                            table + "\" (k DOUBLE, v CHAR(8)); INSERT INTO \"" + table +
                            "\" VALUES (5, 'r5')";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  struct Case {
    std::vector<std::string> tables;
    const char* utf16;
    const char* encoding;
  };
  const Case cases[] = {
      {{"a", "b", "c"}, "a", "UTF-16le"},
      {{"a", "b", "c"}, "b", "UTF-16be"},
      {{"a"}, "a", "UTF-16le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.utf16) + " of " + std::to_string(c.tables.size()));
    for (const std::string& t : c.tables) {
      fs::remove(data(t + ".qdxdat"));
      if (t == c.utf16) {
        make_utf16(t, c.encoding);
      } else if (t != "c") {
        make_table(data(t + ".qdxdat"), t, {1});
      }
    }
    Commit_Result result;
    std::string error;
    EXPECT_FALSE(zr::zredcm::commit_tables(request(c.tables), &result, &error));
    EXPECT_EQ(error.rfind("cannot write table file 'data/" + std::string(c.utf16) +
                              ".qdxdat': it is a database in " + c.encoding + " text encoding",
                          0),
              0u)
        << error;
    EXPECT_FALSE(result.held || result.partly || result.out_of_memory);
    for (const std::string& t : c.tables) {
      EXPECT_EQ(rows_of(data(t + ".qdxdat"), t), t == c.utf16 ? std::vector<int>{5}
                                                 : t == "c"   ? std::vector<int>{-2}
                                                              : std::vector<int>{1})
          << t;
    }
  }
  // zr import over it: nothing written, the file and its encoding named.
  make_utf16("u", "UTF-16le");
  const std::string csv = (dir_ / "u.csv").string();
  std::ofstream(csv) << "k:double,v:char(8)\n7,r7\n";
  std::ostringstream out, err;
  EXPECT_EQ(zr::zredcm::run_import_command({csv, data("u.qdxdat")}, out, err), 1);
  EXPECT_NE(
      err.str().find("'" + data("u.qdxdat") + "': it is a database in UTF-16le text encoding"),
      std::string::npos)
      << err.str();
  EXPECT_EQ(rows_of(data("u.qdxdat"), "u"), (std::vector<int>{5}));
}

// An input/output error opening a table file for writing, or its journal, fails the commit with
// that error (the system's, as SQLite's unix VFS met it), not with what SQLite makes of it
// after (a table file opened read-only instead, "attempt to write a readonly database"; errno
// as a later call left it); every table is as it was.
// From now on in this process, every openat whose flags hold flag fails with EIO, as on a disk
// that cannot be read: below every library, by a filter of the system's.
bool fail_opens_with(uint32_t flag) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flag, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(zredcmCommit, AnInputOutputErrorOpeningAFileIsTold) {
  // Opening a table file for writing (the commit's first, a.qdxdat), and making a journal.
  for (const uint32_t flag : {uint32_t{O_RDWR}, uint32_t{O_CREAT}}) {
    SCOPED_TRACE(flag);
    make_table(data("a.qdxdat"), "a", {1});
    make_table(data("b.qdxdat"), "b", {2});
    Commit_Request r = request({"a", "b"});
    const Outcome o = commit_in_child(r, [flag] {
      if (!fail_opens_with(flag)) ::_exit(2);
    });
    if (WIFEXITED(o.status) && WEXITSTATUS(o.status) == 2)
      GTEST_SKIP() << "no system call filter here";
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.status;
    EXPECT_FALSE(o.committed) << o.error;
    const std::string said = o.error;
    EXPECT_NE(said.find(std::strerror(EIO)), std::string::npos) << said;
    EXPECT_EQ(said.find("readonly"), std::string::npos) << said;
    EXPECT_EQ(rows_of(data("a.qdxdat"), "a"), (std::vector<int>{1}));
    EXPECT_EQ(rows_of(data("b.qdxdat"), "b"), (std::vector<int>{2}));
  }
}

// The rows of a table as the next program that may write its file reads them: a journal the
// commit left is rolled back first.
std::vector<int> rows_rolled_back(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  return rows_of(path, table);
}

// A table file in rollback mode whose pages lie past 1 MB (a table of padding before its own),
// so that a commit under a file size limit of 1 MB cannot write it.
void make_large_table(const std::string& path, const std::string& table, int row) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql =
      "CREATE TABLE pad(x); INSERT INTO pad WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i "
      "+ 1 FROM n WHERE i < 2000) SELECT randomblob(1000) FROM n; CREATE TABLE \"" +
      table + "\" (k DOUBLE, v CHAR(8)); INSERT INTO \"" + table + "\" VALUES (" +
      std::to_string(row) + ", 'r')";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

void limit_file_size() {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{1 << 20, 1 << 20};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// A commit whose COMMIT fails at its end is told by what the files hold afterwards. The sync of
// the folder after the super-journal's removal (SQLite's commit point) fails: every file holds
// the new rows, the one in write-ahead log mode too, and the commit holds, with a warning. The
// removal itself fails: the journals are rolled back, and only the file in write-ahead log mode
// (which commits on its own) holds the new rows, told as such.
namespace commit_point {
int (*unix_delete)(sqlite3_vfs*, const char*, int) = nullptr;
bool removed = false;
int delete_then_fail(sqlite3_vfs* vfs, const char* name, int sync) {
  if (std::string_view(name).find("-mj") == std::string_view::npos) {
    return unix_delete(vfs, name, sync);
  }
  if (!removed) return SQLITE_IOERR_DELETE;
  unix_delete(vfs, name, 0);
  return SQLITE_IOERR_DIR_FSYNC;
}
// In the committing child: SQLite's removal of a super-journal fails (after removing it, where
// remove). The unix VFS, whose calls the caller may hook further.
sqlite3_vfs* fail_super_journal_removal(bool remove) {
  sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
  unix_delete = unix_vfs->xDelete;
  removed = remove;
  unix_vfs->xDelete = delete_then_fail;
  return unix_vfs;
}
}  // namespace commit_point

TEST_F(zredcmCommit, ACommitThatFailsAtItsEndIsToldByWhatTheFilesHold) {
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "the sync after the super-journal's removal fails"
                         : "the super-journal's removal fails");
    make_table(data("a.qdxdat"), "a", {1});
    make_table(data("b.qdxdat"), "b", {2});
    make_table(data("c.qdxdat"), "c", {3}, "WAL");
    const Outcome o = commit_in_child(request({"a", "b", "c"}),
                                      [&] { commit_point::fail_super_journal_removal(removed); });
    EXPECT_EQ(o.committed, removed) << o.error;
    EXPECT_FALSE(o.held);
    if (removed) {
      EXPECT_FALSE(o.partly);
      EXPECT_EQ(o.tables, (std::vector<size_t>{0, 1, 2}));
      EXPECT_EQ(o.warning,
                "the sync of the folder after SQLite's commit of the table files of 'data' "
                "failed: disk I/O error");
      EXPECT_EQ(rows_rolled_back(data("a.qdxdat"), "a"), (std::vector<int>{100, 101}));
      EXPECT_EQ(rows_rolled_back(data("b.qdxdat"), "b"), (std::vector<int>{110, 111}));
    } else {
      EXPECT_TRUE(o.partly);
      EXPECT_EQ(o.tables, (std::vector<size_t>{2}));
      EXPECT_EQ(o.apart, static_cast<int>(Commit_Result::Apart::Log_Table));
      EXPECT_EQ(o.error, "cannot commit the table files of 'data': disk I/O error");
      EXPECT_EQ(rows_rolled_back(data("a.qdxdat"), "a"), (std::vector<int>{1}));
      EXPECT_EQ(rows_rolled_back(data("b.qdxdat"), "b"), (std::vector<int>{2}));
    }
    EXPECT_TRUE(o.unknown.empty());
    EXPECT_EQ(rows_rolled_back(data("c.qdxdat"), "c"), (std::vector<int>{120, 121}));
    EXPECT_FALSE(fs::exists(data("a.qdxdat-journal")));
    EXPECT_FALSE(fs::exists(data("b.qdxdat-journal")));
  }
}

// A commit past SQLite's commit point whose sync of the folder fails, and a program that writes
// one of its table files for a moment just as the commit reads back what each holds: the commit
// waits for it within its wait, reads every table as committed, and holds, with its warning.
namespace read_back {
using Open_Call = int (*)(const char*, int, int);
Open_Call next_open = nullptr;
pid_t committer = 0;
// The table file the other program writes as the commit opens it anew: the commit opens it by
// this name only to read it back.
std::string held;
int opened_after(const char* name, int flags, int mode) {
  if (::getpid() == committer && commit_point::removed && !held.empty() &&
      std::string_view(name) == held) {
    const std::string file = std::exchange(held, std::string());
    int ready[2];
    if (::pipe(ready) == 0) {
      if (::fork() == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        const bool locked =
            sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
        (void)!::write(ready[1], locked ? "1" : "0", 1);
        ::usleep(300 * 1000);
        ::_exit(0);
      }
      char c = 0;
      (void)!::read(ready[0], &c, 1);
      ::close(ready[0]);
      ::close(ready[1]);
      if (c != '1') ::_exit(3);  // no program held the file: the case shows nothing
    }
  }
  return next_open(name, flags, mode);
}
}  // namespace read_back

TEST_F(zredcmCommit, AWriterOfAMomentAsTheCommitReadsBackIsWaitedFor) {
  make_table(data("a.qdxdat"), "a", {1});
  make_table(data("b.qdxdat"), "b", {2});
  const std::string b = (fs::canonical(dir_ / "data") / "b.qdxdat").string();
  const Outcome o = commit_in_child(request({"a", "b"}), [&] {
    sqlite3_vfs* unix_vfs = commit_point::fail_super_journal_removal(true);
    read_back::committer = ::getpid();
    read_back::held = "/proc/self/fd/" + std::to_string(folder_) + "/b.qdxdat";
    read_back::next_open =
        reinterpret_cast<read_back::Open_Call>(unix_vfs->xGetSystemCall(unix_vfs, "open"));
    unix_vfs->xSetSystemCall(unix_vfs, "open",
                             reinterpret_cast<sqlite3_syscall_ptr>(read_back::opened_after));
  });
  EXPECT_TRUE(o.committed) << o.error;
  EXPECT_FALSE(o.partly);
  EXPECT_TRUE(o.unknown.empty());
  EXPECT_EQ(o.tables, (std::vector<size_t>{0, 1}));
  EXPECT_NE(o.warning, "");
  EXPECT_EQ(rows_rolled_back(data("a.qdxdat"), "a"), (std::vector<int>{100, 101}));
  EXPECT_EQ(rows_rolled_back(data("b.qdxdat"), "b"), (std::vector<int>{110, 111}));
}

// A commit across files rolled back at its end (its super-journal cannot be removed), and
// another program (another run of the same path, which waited for the commit) that replaces
// both tables once the commit has let go and before it reads them back: their marks move as the
// commit would have moved them. Rows other than the staged ones are not this commit's: the
// commit fails and names no table as having taken its rows. The staged rows themselves written
// so are what the commit would have left: every table holds them, and the path may be told so.
namespace other_run {
using Open_Call = int (*)(const char*, int, int);
Open_Call next_open = nullptr;
pid_t committer = 0;
std::string first;                   // the name the commit reads its first table back by
std::vector<std::string> files;      // the table files the other program replaces
std::vector<std::vector<int>> rows;  // and the rows it writes into each
int opened(const char* name, int flags, int mode) {
  if (::getpid() == committer && !first.empty() && std::string_view(name) == first) {
    first.clear();
    const pid_t other = ::fork();
    if (other == 0) {
      for (size_t i = 0; i < files.size(); ++i) {
        sqlite3* db = nullptr;
        sqlite3_open(files[i].c_str(), &db);
        const std::string t = std::string(1, static_cast<char>('a' + i));
        std::string sql =
            "BEGIN; DROP TABLE " + t + "; CREATE TABLE " + t + " (k DOUBLE, v CHAR(8));";
        for (int r : rows[i]) {
          sql += "INSERT INTO " + t + " VALUES (" + std::to_string(r) + ", 'r" + std::to_string(r) +
                 "');";
        }
        if (sqlite3_exec(db, (sql + "COMMIT").c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
          ::_exit(1);
        sqlite3_close(db);
      }
      ::_exit(0);
    }
    int status = -1;
    if (::waitpid(other, &status, 0) != other || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ::_exit(3);  // the other program wrote nothing: the case shows nothing
    }
  }
  return next_open(name, flags, mode);
}
}  // namespace other_run

TEST_F(zredcmCommit, AnotherProgramsRowsWrittenBeforeTheReadBackAreNotTheCommits) {
  struct Case {
    const char* what;
    std::vector<std::vector<int>> rows;
    bool told_committed;
  };
  for (const Case& c : {Case{"other rows", {{7}, {8, 9}}, false},
                        Case{"the staged rows", {{100, 101}, {110, 111}}, true}}) {
    SCOPED_TRACE(c.what);
    make_table(data("a.qdxdat"), "a", {1});
    make_table(data("b.qdxdat"), "b", {2});
    const Outcome o = commit_in_child(request({"a", "b"}), [&] {
      sqlite3_vfs* unix_vfs = commit_point::fail_super_journal_removal(false);
      other_run::committer = ::getpid();
      other_run::first = "/proc/self/fd/" + std::to_string(folder_) + "/a.qdxdat";
      other_run::files = {data("a.qdxdat"), data("b.qdxdat")};
      other_run::rows = c.rows;
      other_run::next_open =
          reinterpret_cast<other_run::Open_Call>(unix_vfs->xGetSystemCall(unix_vfs, "open"));
      unix_vfs->xSetSystemCall(unix_vfs, "open",
                               reinterpret_cast<sqlite3_syscall_ptr>(other_run::opened));
    });
    EXPECT_EQ(o.committed, c.told_committed) << o.error << o.warning;
    EXPECT_EQ(o.tables, c.told_committed ? (std::vector<size_t>{0, 1}) : std::vector<size_t>{});
    EXPECT_EQ(rows_rolled_back(data("a.qdxdat"), "a"), c.rows[0]);
    EXPECT_EQ(rows_rolled_back(data("b.qdxdat"), "b"), c.rows[1]);
  }
}

// A table to which the run adds no rows (its staged table is empty) reads the same whether the
// commit took or not: a commit that fails at its end tells it as the other tables go (beside a
// table replaced and one that gets rows added). Rolled
// back, no table took the rows and the path is whole (not some tables of each); past the commit
// point, every table took them.
TEST_F(zredcmCommit, ATableThatGetsNoRowsGoesAsTheOthersGo) {
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "the sync after the super-journal's removal fails"
                         : "the super-journal's removal fails");
    make_table(data("a.qdxdat"), "a", {1});
    make_table(data("b.qdxdat"), "b", {2});
    make_table(data("c.qdxdat"), "c", {3});
    Commit_Request r = request({"a", "b", "c"});
    r.tables[1].append = true;
    r.tables[2].append = true;
    make_table((dir_ / "stage" / "b.qdxdat").string(), "b", {});
    const Outcome o =
        commit_in_child(r, [&] { commit_point::fail_super_journal_removal(removed); });
    EXPECT_EQ(o.committed, removed) << o.error;
    EXPECT_FALSE(o.partly) << o.error;
    EXPECT_TRUE(o.unknown.empty());
    EXPECT_EQ(o.tables, removed ? (std::vector<size_t>{0, 1, 2}) : std::vector<size_t>{});
    EXPECT_EQ(rows_rolled_back(data("a.qdxdat"), "a"),
              removed ? (std::vector<int>{100, 101}) : std::vector<int>{1});
    EXPECT_EQ(rows_rolled_back(data("b.qdxdat"), "b"), (std::vector<int>{2}));
    EXPECT_EQ(rows_rolled_back(data("c.qdxdat"), "c"),
              removed ? (std::vector<int>{3, 120, 121}) : std::vector<int>{3});
  }
}

// A table file in write-ahead log mode commits on its own: it goes after the files in rollback
// mode, so that one of those that cannot be written (its pages past a file size limit) leaves
// it earlier with them; the commit fails, the path whole.
TEST_F(zredcmCommit, AFileInLogModeCommitsAfterTheOthers) {
  make_table(data("a.qdxdat"), "a", {1}, "WAL");
  make_large_table(data("b.qdxdat"), "b", 2);
  const Outcome o = commit_in_child(request({"a", "b"}), limit_file_size);
  EXPECT_FALSE(o.committed);
  EXPECT_FALSE(o.partly) << o.error;
  EXPECT_TRUE(o.tables.empty());
  EXPECT_EQ(rows_rolled_back(data("a.qdxdat"), "a"), (std::vector<int>{1}));
  EXPECT_EQ(rows_rolled_back(data("b.qdxdat"), "b"), (std::vector<int>{2}));
}

// Two files in write-ahead log mode: the first commits, the second cannot write its log (a
// program killed before any checkpoint left it past a file size limit), the file in rollback
// mode is rolled back. The commit fails naming the first as the one that took its rows, in
// write-ahead log mode.
TEST_F(zredcmCommit, AFileInLogModeThatCommittedBeforeALaterOneFailedIsTold) {
  make_table(data("a.qdxdat"), "a", {1}, "WAL");
  make_table(data("b.qdxdat"), "b", {2});
  make_table(data("c.qdxdat"), "c", {3}, "WAL");
  const pid_t writer = ::fork();
  if (writer == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(data("c.qdxdat").c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA wal_autocheckpoint = 0; CREATE TABLE pad(x); INSERT INTO pad WITH "
                 "RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                 "SELECT randomblob(1000) FROM n",
                 nullptr, nullptr, nullptr);
    ::_exit(0);  // killed, as far as the log can tell
  }
  ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
  ASSERT_GT(fs::file_size(data("c.qdxdat-wal")), 1u << 20);
  const Outcome o = commit_in_child(request({"a", "b", "c"}), limit_file_size);
  EXPECT_FALSE(o.committed);
  EXPECT_TRUE(o.partly);
  EXPECT_EQ(o.tables, (std::vector<size_t>{0}));
  EXPECT_EQ(o.apart, static_cast<int>(Commit_Result::Apart::Log_Table));
  EXPECT_EQ(rows_rolled_back(data("a.qdxdat"), "a"), (std::vector<int>{100, 101}));
  EXPECT_EQ(rows_rolled_back(data("b.qdxdat"), "b"), (std::vector<int>{2}));
  EXPECT_EQ(rows_rolled_back(data("c.qdxdat"), "c"), (std::vector<int>{3}));
}

// A folder whose full name is too long for SQLite to record a commit across files by takes each
// table in a transaction of its own: a later table held past the wait fails the commit, which
// tells the earlier table as committed and the later ones as not.
TEST_F(zredcmCommit, AFolderOfALongNameCommitsTableByTable) {
  // 495 bytes: its super-journal's name beside "a.qdxdat" would pass SQLite's 512.
  std::string folder = (dir_ / "data").string();
  while (folder.size() < 495) {
    const size_t part = std::min<size_t>(200, 495 - folder.size() - 1);
    folder.push_back('/');
    folder.append(part, 'p');
  }
  ASSERT_EQ(folder.size(), 495u);
  fs::create_directories(folder);
  ::close(folder_);
  folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder_, 0);
  const std::string a = folder + "/a.qdxdat", b = folder + "/b.qdxdat", c = folder + "/c.qdxdat";
  make_table(a, "a", {1});
  make_table(b, "b", {2});
  make_table(c, "c", {3});
  Holder holder(b, "BEGIN IMMEDIATE; INSERT INTO b VALUES (9, 'w')");
  ASSERT_TRUE(holder.holds());
  Commit_Request r = request({"a", "b", "c"});
  r.wait = std::chrono::milliseconds(300);
  Commit_Result result;
  std::string error;
  EXPECT_FALSE(zr::zredcm::commit_tables(r, &result, &error));
  EXPECT_TRUE(holder.let_go());
  EXPECT_TRUE(result.held);
  EXPECT_EQ(result.held_table, 1u);
  EXPECT_TRUE(result.partly);
  EXPECT_EQ(result.committed, (std::vector<size_t>{0}));
  EXPECT_EQ(result.apart, Commit_Result::Apart::One_By_One);
  EXPECT_EQ(rows_of(a, "a"), (std::vector<int>{100, 101}));
  EXPECT_EQ(rows_of(b, "b"), (std::vector<int>{2, 9}));
  EXPECT_EQ(rows_of(c, "c"), (std::vector<int>{3}));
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
