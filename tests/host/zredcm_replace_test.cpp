// What zr import and zr export leave standing beside the file they write, and under its name,
// and how their messages show names that are not UTF-8.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../../host/ext/zredcm/csv.h"
#include "../../host/ext/zredcm/file_replace.h"
#include "../../host/ext/zredcm/text_util.h"

namespace {

namespace fs = std::filesystem;
using zr::zredcm::export_csv;
using zr::zredcm::import_csv;

class zredcmReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zredcm_replace_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names in the test's folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static bool is_fifo(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  }

  fs::path dir_;
};

// What is not a file under the name of the earlier table's journal, write-ahead log or log index
// (a FIFO, a folder, a symbolic link, to a file or to nothing) is no file of SQLite's, which
// would write through a link or block on a FIFO: the import is refused, naming it, and it and
// the earlier table stay as they were, with nothing left beside them.
TEST_F(zredcmReplace, WhatIsNotAFileBesideTheTableStaysAndTheImportIsRefused) {
  struct Beside {
    const char* suffix;
    const char* what;
  };
  const Beside besides[] = {
      {"-journal", "journal"},
      {"-wal", "write-ahead log"},
      {"-shm", "write-ahead log index"},
  };
  struct Kind {
    const char* name;
    mode_t type;
    int (*make)(const std::string& path, const std::string& elsewhere);
  };
  const Kind kinds[] = {
      {"FIFO", S_IFIFO,
       [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0600); }},
      {"folder", S_IFDIR,
       [](const std::string& p, const std::string&) { return ::mkdir(p.c_str(), 0700); }},
      {"link to a file", S_IFLNK,
       [](const std::string& p, const std::string& e) { return ::symlink(e.c_str(), p.c_str()); }},
      {"link to nothing", S_IFLNK,
       [](const std::string& p, const std::string&) { return ::symlink("nowhere", p.c_str()); }},
  };
  const std::string earlier_csv = write("earlier.csv", "x:double\n1\n");
  const std::string new_csv = write("new.csv", "x:double\n2\n");
  const std::string elsewhere = write("elsewhere", "the user's\n");
  for (const Beside& b : besides) {
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(b.suffix) + ", " + k.name);
      const std::string table = (dir_ / "t.qdxdat").string();
      fs::remove(table);
      std::string error;
      ASSERT_TRUE(import_csv(earlier_csv, table, &error)) << error;
      const std::string earlier = bytes(table);
      const std::string there = table + b.suffix;
      ASSERT_EQ(k.make(there, elsewhere), 0);
      struct stat made {};
      ASSERT_EQ(::lstat(there.c_str(), &made), 0);
      std::ostringstream out, err;
      EXPECT_EQ(zr::zredcm::run_import_command({new_csv, table}, out, err), 1);
      EXPECT_EQ(err.str(), "zr import: '" + there + "', named like the " + b.what +
                               " of table file '" + table +
                               "', is not a file; rename or remove it\n");
      EXPECT_EQ(out.str(), "");
      struct stat now {};
      ASSERT_EQ(::lstat(there.c_str(), &now), 0);
      EXPECT_EQ(now.st_mode & S_IFMT, k.type);
      EXPECT_EQ(now.st_ino, made.st_ino);
      EXPECT_TRUE(bytes(table) == earlier) << "the earlier table changed";
      EXPECT_EQ(bytes(elsewhere), "the user's\n");
      EXPECT_EQ(names(),
                (std::vector<std::string>{"earlier.csv", "elsewhere", "new.csv", "t.qdxdat",
                                          std::string("t.qdxdat") + b.suffix}));
      fs::remove(there);
    }
  }
}

// SQLite writes a table file, and its journal, log and log index, through the one name it opens:
// a second name (a hard link) would share the writes while a reader of it never finds the
// journal of a commit cut short. An earlier table file, or a file beside it, with a second name
// is refused, naming it, and everything stays as it was.
TEST_F(zredcmReplace, AFileOfTwoNamesIsNeverWrittenThrough) {
  struct Case {
    const char* suffix;  // the file with a second name: the table file, or one beside it
    const char* whose;   // what of SQLite's would change it
  };
  const Case cases[] = {
      {"", "commit of the table"},
      {"-journal", "rollback of the table"},
      {"-wal", "log of the table"},
      {"-shm", "log of the table"},
  };
  const std::string earlier_csv = write("earlier.csv", "x:double\n1\n");
  const std::string new_csv = write("new.csv", "x:double\n2\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("t.qdxdat") + c.suffix);
    const std::string table = (dir_ / "t.qdxdat").string();
    fs::remove(table);
    std::string error;
    ASSERT_TRUE(import_csv(earlier_csv, table, &error)) << error;
    const std::string linked = table + c.suffix;
    if (*c.suffix != '\0') write("t.qdxdat" + std::string(c.suffix), "another program's\n");
    const std::string other = (dir_ / "other").string();
    ASSERT_EQ(::link(linked.c_str(), other.c_str()), 0);
    const std::string earlier = bytes(table), linked_bytes = bytes(linked);
    std::ostringstream out, err;
    EXPECT_EQ(zr::zredcm::run_import_command({new_csv, table}, out, err), 1);
    EXPECT_EQ(err.str(), "zr import: '" + linked +
                             "' has a second name (a hard link), which SQLite's " + c.whose +
                             " would change too: remove the other name, or copy the file, "
                             "and write again\n");
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(bytes(table) == earlier) << "the earlier table changed";
    EXPECT_TRUE(bytes(linked) == linked_bytes && bytes(other) == linked_bytes);
    std::vector<std::string> expected = {"earlier.csv", "new.csv", "other", "t.qdxdat"};
    if (*c.suffix != '\0') expected.push_back(linked.substr(linked.rfind('/') + 1));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
    fs::remove(other);
    fs::remove(linked);
  }
}

// A regular file under the table's name that is no SQLite database is no program's table: the
// new table file takes its name, with its mode.
TEST_F(zredcmReplace, AFileThatIsNoTableIsReplacedWithItsMode) {
  const std::string table =
      write("t.qdxdat", "notes, not a database: the header is not SQLite's\n");
  ASSERT_EQ(::chmod(table.c_str(), 0640), 0);
  std::ostringstream out, err;
  EXPECT_EQ(zr::zredcm::run_import_command({write("new.csv", "x:double\n2\n"), table}, out, err), 0)
      << err.str();
  EXPECT_EQ(out.str(), "zr import: wrote 1 row and 1 column to table file '" + table + "'\n");
  std::string exported, error;
  ASSERT_TRUE(export_csv(table, &exported, &error)) << error;
  EXPECT_EQ(exported, "x:double\n2\n");
  struct stat st {};
  ASSERT_EQ(::stat(table.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names(), (std::vector<std::string>{"new.csv", "t.qdxdat"}));
}

// A FIFO named like a temporary file that a killed import or export left is the user's, not a
// leftover: it stays, and the write goes ahead.
TEST_F(zredcmReplace, AFifoNamedLikeALeftoverStays) {
  const std::string table = (dir_ / "t.qdxdat").string();
  const std::string csv = (dir_ / "report.csv").string();
  const std::string fifos[] = {(dir_ / ".t.qdxdat.zr-abc123").string(),
                               (dir_ / ".report.csv.zr-abc123").string()};
  for (const std::string& fifo : fifos) ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string error, out;
  ASSERT_TRUE(import_csv(write("a.csv", "x:double\n1\n"), table, &error)) << error;
  ASSERT_TRUE(zr::zredcm::export_csv_to_file(table, csv, &error)) << error;
  EXPECT_EQ(bytes(csv), "x:double\n1\n");
  for (const std::string& fifo : fifos) EXPECT_TRUE(is_fifo(fifo)) << fifo;
}

// A new table file takes its name only where nothing stands. A file that another program made
// under the name while the table was written (after the replacement looked and found nothing)
// is that program's, which may have it open: it stays as that program wrote it, with nothing
// beside it, and the replacement is given up, its temporary file removed.
TEST_F(zredcmReplace, ANewTableNeverTakesTheNameOfAFileMadeMeanwhile) {
  static constexpr std::string_view kJournal[] = {"-journal"};
  struct Case {
    const char* name;
    std::span<const std::string_view> beside;
  };
  const Case cases[] = {{"nothing moved aside", {}}, {"its journal's name looked at", kJournal}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = (dir_ / "t.qdxdat").string();
    fs::remove(table);
    zr::zredcm::Replacement_File file;
    std::string error;
    ASSERT_TRUE(file.create(table, "table file", &error)) << error;
    ASSERT_TRUE(file.write("the new table", 13, &error)) << error;
    write("t.qdxdat", "another program's table");
    EXPECT_FALSE(file.publish(&error, c.beside, nullptr, false));
    file.discard();
    EXPECT_EQ(bytes(table), "another program's table");
    EXPECT_EQ(names(), std::vector<std::string>{"t.qdxdat"});
  }
}

// Names that are not UTF-8 are shown by their bytes; the bounds of each lead byte's second
// byte decide, so an overlong form (a character written in more bytes than it takes) or a
// surrogate is escaped and the first character each lead byte may start is kept. A control
// character is shown as '?'.
TEST_F(zredcmReplace, NamesThatAreNotUtf8AreShownByTheirBytes) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"\xE0\x80\x80", "\\xE0\\x80\\x80"},           // U+0000 in three bytes
      {"\xE0\x9F\xBF", "\\xE0\\x9F\\xBF"},           // U+07FF in three bytes
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},              // U+0800, the first
      {"\xF0\x80\x80\x80", "\\xF0\\x80\\x80\\x80"},  // U+0000 in four bytes
      {"\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},  // U+FFFF in four bytes
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},      // U+10000, the first
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},              // U+D7FF, the last before them
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},      // U+10FFFF
      {"\xC1\xBF", "\\xC1\\xBF"},                    // U+007F in two bytes
      {"\xC2\x80", "\xC2\x80"},                      // U+0080
      {"\nzr import: wrote", "?zr import: wrote"},   // a line break: no line of its own
      {"\t\x1B[2J\x7F", "??[2J?"},                   // a tab, an escape, DEL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string name = "t" + c.text + ".csv";
    EXPECT_EQ(zr::zredcm::escape_non_utf8(name), "t" + c.shown + ".csv");
    std::ostringstream written;
    zr::zredcm::write_escaped_non_utf8(written, name);
    EXPECT_EQ(written.str(), "t" + c.shown + ".csv");
    // As the command says it.
    std::ostringstream out, err;
    const std::string missing = (dir_ / name).string();
    EXPECT_EQ(zr::zredcm::run_import_command({missing, (dir_ / "t.qdxdat").string()}, out, err), 1);
    EXPECT_EQ(err.str(), "zr import: cannot read '" + (dir_ / ("t" + c.shown + ".csv")).string() +
                             "': No such file or directory\n");
  }
}

}  // namespace
