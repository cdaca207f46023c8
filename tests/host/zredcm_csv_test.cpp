// zr import / zr export: CSV to table files and back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../host/ext/zredcm/csv.h"
#include "../../host/ext/zredcm/file_replace.h"

namespace {

namespace fs = std::filesystem;
using zr::zredcm::Csv_Sink;
using zr::zredcm::export_csv;
using zr::zredcm::import_csv;

class zredcmCsv : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zredcm_csv_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The names of the files in the test's folder, in order.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string table(const std::string& name) { return (dir_ / (name + ".qdxdat")).string(); }

  // A value of the stored table, read with SQLite itself.
  std::vector<std::string> stored(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        row.append(c ? "|" : "").append(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }

  // A table file made by another tool: SQLite itself runs the statements.
  void foreign_table(const std::string& name, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(table(name).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  fs::path dir_;
};

TEST_F(zredcmCsv, ImportThenExportGivesBackTheSameCsv) {
  const std::string csv =
      "id:double,name:char(16),day:date,stamp:datetime,price:double\n"
      "1,plain,2020-01-05,2020-01-05 12:30:05,0.1\n"
      "2,\"comma, inside\",1959-12-31,1959-12-31 23:59:59.5,-2.5e-07\n"
      "3,\"say \"\"hi\"\"\",9999-99-99,,.A\n"
      "4,\"two\nlines\",,1960-01-01 00:00:00,._\n"
      ",,1582-01-01,2099-12-31 00:00:01,.Z\n"
      "1e+21,x,2000-02-29,2000-02-29 00:00:00,123456789012345680\n";
  const std::string in = write("in.csv", csv);
  std::string error, out;
  ASSERT_TRUE(import_csv(in, table("mixed"), &error)) << error;
  ASSERT_TRUE(export_csv(table("mixed"), &out, &error)) << error;
  EXPECT_EQ(out, csv);
  // Stored as numbers, NULL and the missing-value texts; 2020-01-05 is day 21919 and
  // 2020-01-05 12:30:05 is 21919 * 86400 + 45005 seconds.
  EXPECT_EQ(stored(table("mixed"),
                   "SELECT quote(day), quote(stamp), quote(price) FROM mixed "
                   "LIMIT 4"),
            (std::vector<std::string>{"21919|1893846605|0.1", "-1|-0.5|-2.5e-07",
                                      "2147483647|NULL|'.A'", "NULL|0|'._'"}));
}

// An infinite value, which a table holds (a result can be one), is exported as inf or -inf and
// imported back as itself; the largest and smallest finite doubles come back exactly.
TEST_F(zredcmCsv, InfiniteValuesComeBackAsTheyWent) {
  const std::string csv =
      "id:double,price:double\n"
      "1,inf\n"
      "2,-inf\n"
      "3,+inf\n"
      "4,1.7976931348623157e+308\n"
      "5,-5e-324\n";
  std::string error, out;
  ASSERT_TRUE(import_csv(write("in.csv", csv), table("inf"), &error)) << error;
  EXPECT_EQ(stored(table("inf"), "SELECT quote(price), typeof(price) FROM inf WHERE id <= 3"),
            (std::vector<std::string>{"Inf|real", "-Inf|real", "Inf|real"}));
  ASSERT_TRUE(export_csv(table("inf"), &out, &error)) << error;
  std::string back = csv;
  back.replace(back.find("+inf"), 4, "inf");
  EXPECT_EQ(out, back);
  ASSERT_TRUE(import_csv(write("again.csv", out), table("again"), &error)) << error;
}

// What other tools write of extremes: infinity in any case of its letters is taken (SQLite's
// shell and R write Inf); a number beyond what a double holds is refused as such, not as "not
// a number" (SQLite's shell writes the largest double to 15 digits, 1.79769313486232e+308,
// which is beyond it).
TEST_F(zredcmCsv, ForeignFormsOfExtremeNumbers) {
  std::string error;
  ASSERT_TRUE(import_csv(write("in.csv", "a:double\nInf\n-Inf\nINF\n+iNf\n"), table("inf"), &error))
      << error;
  EXPECT_EQ(stored(table("inf"), "SELECT quote(a) FROM inf"),
            (std::vector<std::string>{"Inf", "-Inf", "Inf", "Inf"}));
  const std::string beyond = "is a number beyond the largest a table holds";
  const std::string near_zero = "is a number too close to 0 for a table to hold";
  const std::pair<std::string, std::string> refused[] = {
      {"1.79769313486232e+308", beyond},
      {"1e999", beyond},
      {"-1e999", beyond},
      {"1000e306", beyond},
      {"0.001e-322", near_zero},
      {"1e-400", near_zero},
      {"-0.00001e-320", near_zero},
  };
  for (const auto& [value, reason] : refused) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(import_csv(write("bad.csv", "a:double\n" + value + "\n"), table("bad"), &error));
    EXPECT_NE(error.find("column 'a': '" + value + "' " + reason), std::string::npos) << error;
  }
}

// What export writes of a table another tool made, import takes back: an integer beyond 2^53
// as it is stored, a text longer than its column's declared width with a header that holds it.
TEST_F(zredcmCsv, ExportOfAForeignTableIsImportedBack) {
  foreign_table("foreign",
                "CREATE TABLE \"foreign\" (id INTEGER, code CHAR(10)); INSERT INTO \"foreign\" "
                "VALUES (9007199254740993, 'a text of 18 bytes'), (-9007199254740993, 'short')");
  std::string error, out;
  ASSERT_TRUE(export_csv(table("foreign"), &out, &error)) << error;
  EXPECT_EQ(out,
            "id:double,code:char(18)\n9007199254740993,a text of 18 bytes\n"
            "-9007199254740993,short\n");
  ASSERT_TRUE(import_csv(write("back.csv", out), table("back"), &error)) << error;
  EXPECT_EQ(stored(table("back"), "SELECT code FROM back"),
            (std::vector<std::string>{"a text of 18 bytes", "short"}));
}

// A generated column that a table's author declared is exported with the others.
TEST_F(zredcmCsv, GeneratedColumnsAreExported) {
  foreign_table("capacity",
                "CREATE TABLE capacity (cap0 DOUBLE, effective_capacity DOUBLE GENERATED ALWAYS "
                "AS (cap0) VIRTUAL, label CHAR(8) AS ('c' || cap0) STORED); INSERT INTO capacity "
                "(cap0) VALUES (12), (7.5)");
  std::string error, out;
  ASSERT_TRUE(export_csv(table("capacity"), &out, &error)) << error;
  EXPECT_EQ(out,
            "cap0:double,effective_capacity:double,label:char(8)\n12,12,c12.0\n7.5,7.5,c7.5\n");
}

// Blank lines are never rows, in a file of one column as of many, at its end as in its middle;
// a one-column row with a missing value is exported as "" so that it comes back.
TEST_F(zredcmCsv, BlankLinesAreNeverRows) {
  std::string error, out;
  ASSERT_TRUE(import_csv(write("one.csv", "x:double\n1\n\n\"\"\n2\n\n\n"), table("one"), &error))
      << error;
  ASSERT_TRUE(export_csv(table("one"), &out, &error)) << error;
  EXPECT_EQ(out, "x:double\n1\n\"\"\n2\n");
  zr::zredcm::Import_Result result;
  ASSERT_TRUE(import_csv(write("again.csv", out), table("again"), &error, &result)) << error;
  EXPECT_EQ(result.rows, 3);
  EXPECT_EQ(result.columns, 1u);
  ASSERT_TRUE(import_csv(write("many.csv", "a:double,b:char(2)\r\n\r\n1,x\r\n\r\n2,y\r\n\r\n"),
                         table("many"), &error, &result))
      << error;
  EXPECT_EQ(result.rows, 2);
  ASSERT_TRUE(export_csv(table("many"), &out, &error)) << error;
  EXPECT_EQ(out, "a:double,b:char(2)\n1,x\n2,y\n");
}

// Every column says its type: a column without one is an error naming it, so that a code such
// as "007" is never guessed to be the number 7.
TEST_F(zredcmCsv, EveryHeaderColumnCarriesItsType) {
  std::string error;
  EXPECT_FALSE(import_csv(write("in.csv", "id:double,code\n1,007\n"), table("codes"), &error));
  EXPECT_NE(error.find("in.csv:1: column 'code' has no type: write code:double, code:char(n), "
                       "code:date or code:datetime"),
            std::string::npos)
      << error;
  EXPECT_FALSE(fs::exists(table("codes")));
  ASSERT_TRUE(
      import_csv(write("in.csv", "id:double,code:char(3)\n1,007\n"), table("codes"), &error))
      << error;
  EXPECT_EQ(stored(table("codes"), "SELECT quote(code) FROM codes"),
            std::vector<std::string>{"'007'"});
}

TEST_F(zredcmCsv, BadInputNamesFileLineColumnAndValueAndWritesNothing) {
  struct Case {
    std::string csv;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {"a:double,b:date\n1,2020-01-05\n2\n", {":3:", "1 fields", "header has 2"}},
      {"a:double,b:date\n1,2020-01-05\n1,2,3\n", {":3:", "3 fields"}},
      // Fields past the header's are counted, quoted ones and their line breaks too.
      {"a:double,b:date\n1,2,\"x\ny\"\"\",\"\",5\n2,x\n", {":2:", "5 fields"}},
      {"a:double,b:date\n1,2020-01-05\nabc,2020-01-05\n", {":3:", "column 'a'", "'abc'"}},
      {"a:double,b:date\n1,2021-02-29\n", {":2:", "column 'b'", "'2021-02-29'"}},
      {"a:double,b:datetime\n1,2021-02-01 25:00:00\n", {":2:", "column 'b'", "25:00:00"}},
      {"a:double,b:char(3)\n1,\"x\ny\"\n2,abcd\n", {":4:", "column 'b'", "'abcd'", "char(3)"}},
      {"a:double,b:double\n1,nan\n", {":2:", "column 'b'", "'nan'"}},
      {"a:double,b:double\n1,infinity\n", {":2:", "column 'b'", "'infinity'"}},
      {"a:double,b:double\n1,1e999\n", {":2:", "column 'b'", "'1e999'"}},
      {"a:double,b:double\n1,.a\n", {":2:", "column 'b'", "'.a'"}},
      {"a:int\n1\n", {":1:", "type 'int'"}},
      {"a b:double\n1\n", {":1:", "'a b' is not a column name"}},
      {"a:double,A:double\n1,2\n", {":1:", "repeated"}},
      {"a:char(4)\n\"open\n", {":2:", "not closed"}},
      {"a:char(4)\nx\"y\n", {":2:", "quote"}},
      {std::string("a:double,b:char(4)\n1,x\0y\n", 25), {":2:", "column 'b'", "NUL byte"}},
      // A long bad value is quoted by its first characters and told by its length.
      {"a:double\n" + std::string(300, '9') + "x\n",
       {":2:", "column 'a'", "'" + std::string(77, '9') + "...' (301 bytes) is not a number"}},
      {"", {"no header"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    const std::string in = write("bad.csv", c.csv);
    std::string error;
    EXPECT_FALSE(import_csv(in, table("bad"), &error));
    EXPECT_NE(error.find(in), std::string::npos) << error;
    for (const std::string& part : c.parts) {
      EXPECT_NE(error.find(part), std::string::npos) << error;
    }
    EXPECT_FALSE(fs::exists(table("bad")));
  }
  // Nothing else was left in the folder either.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string(), "bad.csv");
  }
}

// SQLite puts at most 2,000 columns in a table: a header of more is refused before its names are
// looked at, one of 2,000 is a table.
TEST_F(zredcmCsv, AHeaderOfMoreColumnsThanATableTakesIsRefused) {
  const auto header = [](int columns) {
    std::string text;
    for (int c = 0; c < columns; ++c) text += (c ? ",c" : "c") + std::to_string(c) + ":double";
    return text;
  };
  std::string error;
  const std::string in = write("in.csv", header(2001) + "\n1\n");
  EXPECT_FALSE(import_csv(in, table("wide"), &error));
  EXPECT_NE(error.find(in + ":1: the header has 2001 columns, and a table holds at most 2000"),
            std::string::npos)
      << error;
  EXPECT_FALSE(fs::exists(table("wide")));
  // Repeated names past the limit are not what it is told.
  EXPECT_FALSE(import_csv(write("in.csv", header(2000) + ",c0:double\n"), table("wide"), &error));
  EXPECT_NE(error.find("2001 columns"), std::string::npos) << error;
  EXPECT_FALSE(
      import_csv(write("in.csv", header(1999) + ",C1998:double\n"), table("wide"), &error));
  EXPECT_NE(error.find(":1: column 'C1998' is repeated"), std::string::npos) << error;

  std::string row;
  for (int c = 0; c < 2000; ++c) row += c ? ",7" : "7";
  ASSERT_TRUE(import_csv(write("in.csv", header(2000) + "\n" + row + "\n"), table("wide"), &error))
      << error;
  EXPECT_EQ(stored(table("wide"), "SELECT c0, c1999 FROM wide"),
            std::vector<std::string>{"7.0|7.0"});
}

TEST_F(zredcmCsv, AFailedImportKeepsTheOldTable) {
  std::string error, out;
  ASSERT_TRUE(import_csv(write("good.csv", "a:double\n1\n"), table("keep"), &error)) << error;
  EXPECT_FALSE(import_csv(write("bad.csv", "a:double\n2\nx\n"), table("keep"), &error));
  ASSERT_TRUE(export_csv(table("keep"), &out, &error)) << error;
  EXPECT_EQ(out, "a:double\n1\n");
  EXPECT_FALSE(import_csv(write("c.csv", "a\n1\n"), (dir_ / "keep.csv").string(), &error));
  EXPECT_NE(error.find(".qdxdat"), std::string::npos) << error;
  EXPECT_FALSE(export_csv(table("absent"), &out, &error));
  EXPECT_NE(error.find(table("absent")), std::string::npos) << error;
  const std::string junk = write("junk.qdxdat", "not a database at all, just some text here...\n");
  EXPECT_FALSE(export_csv(junk, &out, &error));
  EXPECT_NE(error.find("not a table file"), std::string::npos) << error;
}

volatile sig_atomic_t g_stops = 0;
extern "C" void count_stop(int) { g_stops = g_stops + 1; }

// A stop (SIGTERM here) that comes while the last step of an import or an export is held back
// gives the replacement up: the earlier file stays, nothing is left beside it, and the stop
// then takes effect. One that comes once the new file is in place finds the work of a command
// (zr import) done, and is dropped; in the engine, whose run goes on after a table is in place,
// it takes effect when the hold ends.
TEST_F(zredcmCsv, AStopDuringTheLastStepKeepsTheEarlierFileOrFindsTheWorkDone) {
  struct sigaction counting {}, saved{};
  counting.sa_handler = count_stop;
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &counting, &saved), 0);
  std::string error, out;
  ASSERT_TRUE(import_csv(write("a.csv", "x:double\n1\n"), table("t"), &error)) << error;
  const std::string csv = write("out.csv", "earlier\n");
  g_stops = 0;
  {
    zr::zredcm::Ending_Signals_Held held;
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_FALSE(import_csv(write("b.csv", "x:double\n2\n"), table("t"), &error));
    EXPECT_EQ(error, "stopped by a signal before table file '" + table("t") +
                         "' was put in place; nothing under that name changed");
    EXPECT_FALSE(zr::zredcm::export_csv_to_file(table("t"), csv, &error));
    EXPECT_EQ(g_stops, 0);
  }
  EXPECT_EQ(g_stops, 1);  // taken when the hold ends
  ASSERT_TRUE(export_csv(table("t"), &out, &error)) << error;
  EXPECT_EQ(out, "x:double\n1\n");
  std::ifstream in(csv);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"a.csv", "b.csv", "out.csv", "t.qdxdat"}));

  // Once the new table is in place the import has succeeded.
  g_stops = 0;
  {
    const zr::zredcm::Ending_Signals_Held_Once_Done command;
    {
      zr::zredcm::Ending_Signals_Held held;
      ASSERT_TRUE(import_csv(write("c.csv", "x:double\n3\n"), table("t"), &error)) << error;
      ASSERT_EQ(::raise(SIGTERM), 0);
    }
  }
  EXPECT_EQ(g_stops, 0);
  ASSERT_TRUE(export_csv(table("t"), &out, &error)) << error;
  EXPECT_EQ(out, "x:double\n3\n");

  // Outside a command, a table in place is no end of the work: the stop is taken.
  g_stops = 0;
  {
    zr::zredcm::Ending_Signals_Held held;
    ASSERT_TRUE(import_csv(write("d.csv", "x:double\n4\n"), table("t"), &error)) << error;
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(g_stops, 0);
  }
  EXPECT_EQ(g_stops, 1);
  ASSERT_TRUE(export_csv(table("t"), &out, &error)) << error;
  EXPECT_EQ(out, "x:double\n4\n");
  ::sigaction(SIGTERM, &saved, nullptr);
}

// A new table file gets the mode the user's umask gives new files; an earlier one takes the rows
// in place: the same file (its inode), with its mode and, where the test may give it another,
// its owner; a table file that is a symbolic link is written where the link leads.
TEST_F(zredcmCsv, TableFilesKeepTheirModeAndTheirLinks) {
  auto seen = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
  };
  std::string error, out;
  const mode_t saved = ::umask(027);
  const bool made = import_csv(write("a.csv", "x:double\n1\n"), table("t"), &error);
  ::umask(saved);
  ASSERT_TRUE(made) << error;
  EXPECT_EQ(seen(table("t")).st_mode & 07777, 0640u);
  ASSERT_EQ(::chmod(table("t").c_str(), 0604), 0);
  // Another owner only root can give; the file's own owner is kept otherwise as well.
  const uid_t owner = ::geteuid() == 0 ? 4321 : ::geteuid();
  ASSERT_EQ(::chown(table("t").c_str(), owner, static_cast<gid_t>(-1)), 0);
  const struct stat before = seen(table("t"));
  ASSERT_TRUE(import_csv(write("b.csv", "x:double\n2\n"), table("t"), &error)) << error;
  const struct stat after = seen(table("t"));
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, owner);
  ASSERT_TRUE(export_csv(table("t"), &out, &error)) << error;
  EXPECT_EQ(out, "x:double\n2\n");

  fs::create_directories(dir_ / "real");
  const std::string real = (dir_ / "real" / "linked.qdxdat").string();
  ASSERT_TRUE(import_csv(write("c.csv", "x:double\n3\n"), real, &error)) << error;
  const ino_t linked = seen(real).st_ino;
  fs::create_symlink("real/linked.qdxdat", table("linked"));
  ASSERT_TRUE(import_csv(write("d.csv", "x:double\n4\n"), table("linked"), &error)) << error;
  EXPECT_TRUE(fs::is_symlink(table("linked")));
  EXPECT_EQ(seen(real).st_ino, linked);
  ASSERT_TRUE(export_csv(real, &out, &error)) << error;
  EXPECT_EQ(out, "x:double\n4\n");
}

// A temporary table file left by a writer that was killed goes with the next write of that
// table; one whose writer still works on it (and holds its lock) stays, as do other tables'
// and the user's own files of the same shape, which zr never made. The same for a CSV file
// export writes. Messages name the table file, never the temporary one.
TEST_F(zredcmCsv, LeftoversOfKilledWritersGoWithTheNextWriteOfTheTable) {
  const std::string dead = write(".t.qdxdat.zr-Ab12cD", "left by a writer that was killed");
  const std::string live = write(".t.qdxdat.zr-zz99zz", "being written");
  const std::vector<std::string> kept = {
      live,
      write(".u.qdxdat.zr-ab12cd", "another table's"),
      write(".t.qdxdat.orig01", "the user's"),
      write(".t.qdxdat.Ab12cD", "the user's"),
      write(".report.csv.backup", "the user's"),
  };
  const std::string dead_csv = write(".report.csv.zr-q1w2e3", "left by an export that was killed");
  const int fd = ::open(live.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::string error;
  ASSERT_TRUE(import_csv(write("a.csv", "x:double\n1\n"), table("t"), &error)) << error;
  ASSERT_TRUE(zr::zredcm::export_csv_to_file(table("t"), (dir_ / "report.csv").string(), &error))
      << error;
  ::close(fd);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(dead_csv));
  for (const std::string& path : kept) EXPECT_TRUE(fs::exists(path)) << path;

  // Something in the table's place makes the write fail: the message names the table file.
  fs::create_directories(table("busy") + "/inner");
  EXPECT_FALSE(import_csv(write("b.csv", "x:double\n1\n"), table("busy"), &error));
  EXPECT_EQ(error, "cannot write table file '" + table("busy") +
                       "': it is a folder, not a regular file, and nothing is written over it; "
                       "give another name");
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().rfind(".busy", 0), std::string::npos)
        << entry.path();
  }
}

// The header is valid CSV whatever a file made by another tool names its columns, and export
// never writes over a table file, the exported one least of all.
TEST_F(zredcmCsv, ExportWritesAValidHeaderAndNeverOverATableFile) {
  foreign_table("foreign",
                "CREATE TABLE \"foreign\" (\"unit, price\" DOUBLE, \"say \"\"hi\"\"\" CHAR(4), "
                "\"two\nlines\" DATE); INSERT INTO \"foreign\" VALUES (1.5, 'ab', 0)");
  std::string error, out;
  ASSERT_TRUE(export_csv(table("foreign"), &out, &error)) << error;
  EXPECT_EQ(out,
            "\"unit, price:double\",\"say \"\"hi\"\":char(4)\",\"two\nlines:date\"\n"
            "1.5,ab,1960-01-01\n");

  fs::copy_file(table("foreign"), dir_ / "copy.csv");
  struct Case {
    std::string target;
    std::string reason;
  } cases[] = {
      {table("foreign"), "is the table file being exported"},
      {table("other"), "is a table file"},
      {(dir_ / "OTHER.QDXDAT").string(), "is a table file"},
      {(dir_ / "copy.csv").string(), "is a table file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_FALSE(zr::zredcm::export_csv_to_file(table("foreign"), c.target, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(table("other")));

  // A CSV file is replaced whole and keeps its mode.
  const std::string csv = write("out.csv", "old\n");
  ASSERT_EQ(::chmod(csv.c_str(), 0600), 0);
  ASSERT_TRUE(zr::zredcm::export_csv_to_file(table("foreign"), csv, &error)) << error;
  std::ifstream in(csv, std::ios::binary);
  std::stringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str(), out);
  struct stat st {};
  ASSERT_EQ(::stat(csv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(zredcmCsv, TheSqliteProgramReadsAnImportedTable) {
  // The test command installs sqlite3, so without it the check fails rather than vanish.
  ASSERT_EQ(std::system("command -v sqlite3 > /dev/null 2>&1"), 0)
      << "the sqlite3 program is not installed";
  std::string error;
  ASSERT_TRUE(import_csv(write("in.csv", "id:double,name:char(8),day:date\n1,ab,2020-01-05\n2,,\n"),
                         table("cli"), &error))
      << error;
  const std::string command =
      "sqlite3 -separator '|' '" + table("cli") + "' 'SELECT id, name, day FROM cli ORDER BY id'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(output, "1.0|ab|21919\n2.0||\n");
}

// Export hands the CSV on a block at a time as it reads the rows: the blocks together are the
// CSV, none is more than a small part of a large table's, and a sink that fails stops the
// export with its reason.
TEST_F(zredcmCsv, ExportHandsTheCsvOnInBoundedBlocks) {
  std::string csv = "id:double,name:char(24)\n";
  for (int i = 0; i < 15000; ++i) {
    csv += std::to_string(i) + ",name number " + std::to_string(i) + "\n";
  }
  std::string error;
  ASSERT_TRUE(import_csv(write("in.csv", csv), table("t"), &error)) << error;
  std::string joined;
  size_t blocks = 0, largest = 0;
  const Csv_Sink collect = [&](std::string_view bytes, std::string*) {
    ++blocks;
    largest = std::max(largest, bytes.size());
    joined += bytes;
    return true;
  };
  ASSERT_TRUE(export_csv(table("t"), collect, &error)) << error;
  EXPECT_EQ(joined, csv);
  EXPECT_LE(largest, csv.size() / 4) << blocks << " blocks";

  int calls = 0;
  const Csv_Sink refuse = [&](std::string_view, std::string* sink_error) {
    ++calls;
    *sink_error = "the reader went away";
    return false;
  };
  EXPECT_FALSE(export_csv(table("t"), refuse, &error));
  EXPECT_EQ(error, "the reader went away");
  EXPECT_EQ(calls, 1);
}

// SQLite's memory runs out (a hard limit on its heap) at every point of an import and an
// export in turn: each says "out of memory" and names the table file, leaves no partial file,
// and keeps the earlier table and CSV file as they were; with enough memory both succeed.
TEST_F(zredcmCsv, MemoryThatRunsOutIsSaidSoAndLeavesNothing) {
  std::string rows = "id:double,name:char(40),day:date\n";
  for (int i = 0; i < 3000; ++i) {
    rows += std::to_string(i) + ",name number " + std::to_string(i) + ",2020-01-05\n";
  }
  const std::string big = write("big.csv", rows);
  const std::string old_csv = "id:double,name:char(40),day:date\n7,the earlier table,1960-01-01\n";
  std::string error, out;
  ASSERT_TRUE(import_csv(write("old.csv", old_csv), table("t"), &error)) << error;
  const std::string exported = (dir_ / "out.csv").string();
  std::ofstream(exported) << "the earlier CSV\n";
  const std::vector<std::string> before = files();
  int refused = 0, done = 0;
  for (int64_t limit = 16 << 10; limit <= 512 << 10; limit += limit / 4) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    sqlite3_hard_heap_limit64(limit);
    std::ostringstream said, errors, export_errors;
    const int import_status = zr::zredcm::run_import_command({big, table("t")}, said, errors);
    const int export_status =
        zr::zredcm::run_export_command({table("t"), exported}, said, export_errors);
    sqlite3_hard_heap_limit64(0);
    if (import_status == 0) {
      ++done;
      ASSERT_TRUE(export_csv(table("t"), &out, &error)) << error;
      EXPECT_EQ(out, rows);
      // Put the earlier table back for the next limit.
      ASSERT_TRUE(import_csv(write("old.csv", old_csv), table("t"), &error)) << error;
    } else {
      ++refused;
      EXPECT_EQ(import_status, 1);
      EXPECT_NE(errors.str().find("zr import: "), std::string::npos) << errors.str();
      EXPECT_NE(errors.str().find("out of memory"), std::string::npos) << errors.str();
      EXPECT_NE(errors.str().find("table file '" + table("t") + "'"), std::string::npos)
          << errors.str();
      ASSERT_TRUE(export_csv(table("t"), &out, &error)) << error;
      EXPECT_EQ(out, old_csv);
    }
    if (export_status != 0) {
      EXPECT_EQ(export_status, 1);
      const std::string said_export = export_errors.str();
      EXPECT_NE(said_export.find("zr export: "), std::string::npos) << said_export;
      EXPECT_NE(said_export.find("out of memory"), std::string::npos) << said_export;
      EXPECT_NE(said_export.find("table file '" + table("t") + "'"), std::string::npos)
          << said_export;
      std::ifstream in(exported);
      std::stringstream kept;
      kept << in.rdbuf();
      EXPECT_EQ(kept.str(), "the earlier CSV\n");
    } else {
      std::ofstream(exported) << "the earlier CSV\n";
    }
    EXPECT_EQ(files(), before);
  }
  // The ladder reached both ends: it tells only if some limits were too small.
  EXPECT_GT(refused, 0);
  EXPECT_GT(done, 0);
}

// A text holding a NUL byte, which import refuses, is refused by export too, naming its row and
// column: what export writes, import takes back. No CSV file is written.
TEST_F(zredcmCsv, ExportRefusesATextHoldingANulByte) {
  foreign_table("nul",
                "CREATE TABLE nul (a DOUBLE, b CHAR(8)); INSERT INTO nul VALUES (1, 'plain'), "
                "(2, CAST(x'610062' AS TEXT))");
  std::string error, out;
  EXPECT_FALSE(export_csv(table("nul"), &out, &error));
  EXPECT_EQ(error, "table file '" + table("nul") +
                       "', row 2, column 'b': 'a?b' holds a NUL byte, which zr import does not "
                       "take");
  const std::string csv = (dir_ / "nul.csv").string();
  EXPECT_FALSE(zr::zredcm::export_csv_to_file(table("nul"), csv, &error));
  EXPECT_NE(error.find("row 2, column 'b'"), std::string::npos) << error;
  EXPECT_EQ(files(), std::vector<std::string>{"nul.qdxdat"});
}

// Bytes that are not UTF-8, in a value, a column name or a file's name, are shown as \xHH in
// messages (a terminal shows each as the same mark); UTF-8 is shown as it is, and a long value
// is cut between characters.
TEST_F(zredcmCsv, MessagesShowBytesThatAreNotUtf8Escaped) {
  struct Case {
    std::string csv;
    std::string said;
  };
  const std::string not_a_number = "bad.csv:2: column 'a': ";
  const Case cases[] = {
      // A header written as UTF-16: its byte-order mark and NUL bytes.
      {std::string("\xFF\xFE" "a\0:\0d\0o\0u\0b\0l\0e\0\n\0", 20),
       "bad.csv:1: '\\xFF\\xFEa?' is not a column name"},
      {"a:double\n\xE9t\xE9\n", not_a_number + "'\\xE9t\\xE9' is not a number"},
      {"a:double\n\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\n",
       not_a_number + "'\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80' is not a number"},
      // Overlong, a surrogate, beyond U+10FFFF, cut short.
      {"a:double\n\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE2\x82\n",
       not_a_number +
           "'\\xC0\\xAF\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80\\xE2\\x82' is not a number"},
      {"a:double\n" + std::string(100, '\x80') + "\n",
       not_a_number + "'" + [] {
         std::string shown;
         for (int i = 0; i < 77; ++i) shown += "\\x80";
         return shown;
       }() + "...' (100 bytes) is not a number"},
      {"a:double\n" + std::string(76, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\n",
       not_a_number + "'" + std::string(76, 'x') + "...' (82 bytes) is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::string error;
    EXPECT_FALSE(import_csv(write("bad.csv", c.csv), table("bad"), &error));
    EXPECT_EQ(error, (dir_ / "").string() + c.said);
  }
  const std::string missing = (dir_ / "d\xE9j\xE0.csv").string();
  std::string error;
  EXPECT_FALSE(import_csv(missing, table("bad"), &error));
  EXPECT_EQ(error, "cannot read '" + (dir_ / "d\\xE9j\\xE0.csv").string() +
                       "': No such file or directory");

  // The names in the commands' own lines: what stands under the name, and the line of success.
  const std::string good = write("good.csv", "a:double\n1\n");
  const std::string shown = (dir_ / "d\\xE9j\\xE0").string();
  fs::create_directories(dir_ / "d\xE9j\xE0.qdxdat");
  fs::create_directories(dir_ / "d\xE9j\xE0.csv");
  std::ostringstream out, err;
  EXPECT_EQ(zr::zredcm::run_import_command({good, (dir_ / "d\xE9j\xE0.qdxdat").string()}, out,
                                           err),
            1);
  EXPECT_EQ(err.str(), "zr import: cannot write table file '" + shown +
                           ".qdxdat': it is a folder, not a regular file, and nothing is written "
                           "over it; give another name\n");
  ASSERT_TRUE(import_csv(good, table("t"), &error)) << error;
  err.str("");
  EXPECT_EQ(zr::zredcm::run_export_command({table("t"), (dir_ / "d\xE9j\xE0.csv").string()},
                                           out, err),
            1);
  EXPECT_EQ(err.str(), "zr export: '" + shown +
                           ".csv' is a folder: zr export writes a regular file, or into a pipe, "
                           "a FIFO or a terminal; give another name\n");
  out.str("");
  fs::create_directories(dir_ / "\xE9t\xE9");
  EXPECT_EQ(zr::zredcm::run_import_command({good, (dir_ / "\xE9t\xE9" / "t.qdxdat").string()},
                                           out, err),
            0);
  EXPECT_EQ(out.str(), "zr import: wrote 1 row and 1 column to table file '" +
                           (dir_ / "\\xE9t\\xE9" / "t.qdxdat").string() + "'\n");
}

// What is put under a file's name while its replacement is written (a FIFO another program
// reads, a folder, a link to a FIFO) is not renamed over: the replacement is refused, naming
// what stands there, and only its temporary file goes.
TEST_F(zredcmCsv, WhatAppearsUnderTheNameMeanwhileIsNeverRenamedOver) {
  struct Case {
    const char* name;
    const char* said;  // what the message says stands there
    void (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"FIFO", "a FIFO",
       [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"folder", "a folder", [](const std::string& path) { fs::create_directory(path); }},
      {"link to a FIFO", "a symbolic link to '{path}-fifo', a FIFO",
       [](const std::string& path) {
         ASSERT_EQ(::mkfifo((path + "-fifo").c_str(), 0600), 0);
         fs::create_symlink(path + "-fifo", path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / c.name;
    fs::create_directory(folder);
    const std::string target = (folder / "out.csv").string();
    zr::zredcm::Replacement_File file;
    std::string error;
    ASSERT_TRUE(file.create(target, "file", &error)) << error;
    ASSERT_TRUE(file.write("a\n", 2, &error)) << error;
    c.make(target);
    const fs::file_type before = fs::symlink_status(target).type();
    EXPECT_FALSE(file.publish(&error));
    std::string said = c.said;
    if (const size_t at = said.find("{path}"); at != std::string::npos) {
      said.replace(at, 6, target);
    }
    EXPECT_EQ(error, "cannot write file '" + target + "': it is " + said +
                         ", not a regular file, and nothing is written over it; give another "
                         "name");
    EXPECT_EQ(fs::symlink_status(target).type(), before);
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_NE(entry.path().filename().string().rfind(".out.csv.", 0), 0u) << entry.path();
    }
  }
}

}  // namespace
