// What zr import and zr export leave standing beside the file they replace, and how their
// messages show names that are not UTF-8.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../../host/ext/zredcm/csv.h"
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
  static bool is_fifo(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  }

  fs::path dir_;
};

// A FIFO under the name of the earlier table's journal, write-ahead log or log index is no file
// of SQLite's: the import is refused, naming it, and the FIFO and the earlier table stay.
TEST_F(zredcmReplace, WhatIsNotAFileBesideTheTableStaysAndTheImportIsRefused) {
  struct Case {
    const char* suffix;
    const char* what;
  };
  const Case cases[] = {
      {"-journal", "journal"},
      {"-wal", "write-ahead log"},
      {"-shm", "write-ahead log index"},
  };
  const std::string earlier_csv = write("earlier.csv", "x:double\n1\n");
  const std::string new_csv = write("new.csv", "x:double\n2\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    const std::string table = (dir_ / "t.qdxdat").string();
    fs::remove(table);
    std::string error;
    ASSERT_TRUE(import_csv(earlier_csv, table, &error)) << error;
    const std::string earlier = bytes(table);
    const std::string fifo = table + c.suffix;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ostringstream out, err;
    EXPECT_EQ(zr::zredcm::run_import_command({new_csv, table}, out, err), 1);
    EXPECT_EQ(err.str(), "zr import: '" + fifo + "', named like the " + c.what +
                             " of table file '" + table + "', is not a file; rename or remove it\n");
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(is_fifo(fifo));
    EXPECT_TRUE(bytes(table) == earlier) << "the earlier table changed";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"earlier.csv", "new.csv", "t.qdxdat",
                                               std::string("t.qdxdat") + c.suffix}));
    fs::remove(fifo);
  }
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

// Names that are not UTF-8 are shown by their bytes; the bounds of each lead byte's second
// byte decide, so an overlong form (a character written in more bytes than it takes) or a
// surrogate is escaped and the first character each lead byte may start is kept.
TEST_F(zredcmReplace, NamesThatAreNotUtf8AreShownByTheirBytes) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"\xE0\x80\x80", "\\xE0\\x80\\x80"},                  // U+0000 in three bytes
      {"\xE0\x9F\xBF", "\\xE0\\x9F\\xBF"},                  // U+07FF in three bytes
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},                     // U+0800, the first
      {"\xF0\x80\x80\x80", "\\xF0\\x80\\x80\\x80"},         // U+0000 in four bytes
      {"\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},         // U+FFFF in four bytes
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},             // U+10000, the first
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                  // a surrogate
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},                     // U+D7FF, the last before them
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},         // beyond U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},             // U+10FFFF
      {"\xC1\xBF", "\\xC1\\xBF"},                           // U+007F in two bytes
      {"\xC2\x80", "\xC2\x80"},                             // U+0080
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
    EXPECT_EQ(zr::zredcm::run_import_command({missing, (dir_ / "t.qdxdat").string()}, out, err),
              1);
    EXPECT_EQ(err.str(), "zr import: cannot read '" + (dir_ / ("t" + c.shown + ".csv")).string() +
                             "': No such file or directory\n");
  }
}

}  // namespace
