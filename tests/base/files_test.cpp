// Tests of base/files.h: files and directories through the host's file extension "zrioe".
#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zr/host.h>
#include <zr/zrioe.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/host_glue.h"
#include "support/base_fixture.h"

namespace {

namespace fs = std::filesystem;
using belu_test::Stdout_Capture;

// Replaces each occurrence from left to right and resumes the search behind the inserted text, so
// a replacement that itself contains the placeholder is not expanded again. The searched text must
// not be empty: an empty one matches at each position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Gives each test a directory of its own, so tests can reuse names such as "r.txt" or "old.txt"
// without meeting each other's files.
class Files_Test : public belu_test::Base_Test {
 protected:
  void SetUp() override {
    Base_Test::SetUp();
    // The process id separates test processes running at the same time, and the counter separates
    // the tests within one process: the first two tests of process 4321 get belu_files_4321_0 and
    // belu_files_4321_1.
    static std::atomic<int> serial{0};
    dir_ = fs::temp_directory_path() /
           ("belu_files_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // A failure armed by fail_next_zrioe that a test did not use up must not hit a call of the
    // next test.
    zr::host::clear_zrioe_failures();
    std::error_code ec;
    // The error_code overload reports trouble in ec instead of throwing, so a directory that
    // cannot be removed does not keep Base_Test::TearDown from running.
    fs::remove_all(dir_, ec);
    Base_Test::TearDown();
  }

  // The empty name is a case of its own because dir_ / "" would append a separator. The expected
  // messages are compared byte for byte, so the plain directory and path("full") have to differ by
  // exactly "/full".
  std::string path(const std::string& relative = "") const {
    return relative.empty() ? dir_.string() : (dir_ / relative).string();
  }
  // Binary mode keeps the bytes as given. The stream is a temporary, closed at the end of the
  // statement, so the content is in the file before the wrapper under test runs.
  void write_file(const std::string& relative, const std::string& content) {
    std::ofstream(dir_ / relative, std::ios::binary) << content;
  }
  // A missing file reads as "" just like an empty one, so the tests compare against non-empty
  // content or check existence separately.
  std::string read_file(const std::string& relative) {
    std::ifstream in(dir_ / relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Direct access to the extension for steps that the tests take past the wrappers, namely writing
  // and closing. It depends on base_file_extension(), which is null between base_term_io and
  // base_init_io.
  const ZRIOEInterface* io() {
    return static_cast<const ZRIOEInterface*>(
        zr::host::handle()->zrExtensionInterface(base_file_extension()));
  }

  fs::path dir_;
};

TEST_F(Files_Test, FileExistsAnswersSilently) {
  write_file("f.txt", "x");
  fs::create_directory(dir_ / "d");
  Stdout_Capture capture;
  EXPECT_EQ(base_file_exists(path("f.txt").c_str()), 1);
  EXPECT_EQ(base_file_exists(path("d").c_str()), 1);
  EXPECT_EQ(base_file_exists(path("missing").c_str()), 0);
  // A missing parent directory is answered like a missing file, with a plain 0.
  EXPECT_EQ(base_file_exists(path("missing/deeper").c_str()), 0);
  EXPECT_EQ(capture.take(), "");
}

// A path's bytes are read in the thread's encoding: UTF-8 (what zr takes from a UTF-8 locale)
// finds a folder named in UTF-8; Latin-1 reads the same bytes as other letters, and finds the
// folder only from the name's Latin-1 bytes.
TEST_F(Files_Test, NonAsciiPathsAreReadInTheThreadEncoding) {
  // Octal escapes stop after three digits. In hexadecimal the "e" of "es" would be taken as a
  // further digit of the escape before it.
  fs::create_directory(dir_ / "donn\303\251es \303\264");
  const std::string utf8 = path("donn\303\251es \303\264");
  const std::string latin1 = path("donn\351es \364");
  context()->encoding_id = 20;
  EXPECT_EQ(base_file_exists(utf8.c_str()), 1);
  EXPECT_EQ(base_file_exists(latin1.c_str()), 0);
  // Only the context changes, not the strings, and the two answers swap: the wrapper looks at the
  // encoding on each call. Read as Latin-1, the bytes 303 251 are two characters instead of one,
  // so they name a folder that is not there.
  context()->encoding_id = 29;
  EXPECT_EQ(base_file_exists(utf8.c_str()), 0);
  EXPECT_EQ(base_file_exists(latin1.c_str()), 1);
}

TEST_F(Files_Test, MakeDirsMakesANewDirectoryAndRefusesAnExistingOne) {
  Stdout_Capture capture;
  // A null second argument and the empty one below both ask for the directory alone.
  EXPECT_EQ(base_make_dirs(path("out").c_str(), nullptr), 1);
  EXPECT_TRUE(fs::is_directory(dir_ / "out"));
  EXPECT_EQ(base_make_dirs(path("out").c_str(), ""), 0);
  // Missing parents of the first argument are not made: "no" does not exist, so "no/such" is
  // refused.
  EXPECT_EQ(base_make_dirs(path("no/such").c_str(), nullptr), 0);
  EXPECT_EQ(capture.take(), "ERROR: directory '" + path("out") + "' already exists\n" +
                                "ERROR: the path was not found: " + path("no/such") + "\n");
}

TEST_F(Files_Test, MakeDirsWithRelativePathMakesEachLevel) {
  Stdout_Capture capture;
  // The second argument is split into levels: top, then top/a, then top/a/b. Only this part may
  // name several new levels at once.
  EXPECT_EQ(base_make_dirs(path("top").c_str(), "a/b"), 1);
  EXPECT_TRUE(fs::is_directory(dir_ / "top/a/b"));
  // The directory itself exists now: the first step already fails.
  EXPECT_EQ(base_make_dirs(path("top").c_str(), "c"), 0);
  EXPECT_FALSE(fs::exists(dir_ / "top/c"));
  EXPECT_EQ(capture.take(), "ERROR: directory '" + path("top") + "' already exists\n");
}

TEST_F(Files_Test, MakeDirBuildsComponentsAndStopsTryingAfterAFailure) {
  Stdout_Capture capture;
  // The first argument counts the names after the path, because a variadic call does not carry
  // their number. Here 2 covers "q" and "r", and p, p/q and p/q/r are made in turn; a count of 0
  // makes the path alone.
  EXPECT_EQ(base_make_dir(2, path("p").c_str(), "q", "r"), 1);
  EXPECT_TRUE(fs::is_directory(dir_ / "p/q/r"));
  // The first path exists: that attempt fails and "s" is not attempted.
  EXPECT_EQ(base_make_dir(1, path("p").c_str(), "s"), 0);
  EXPECT_FALSE(fs::exists(dir_ / "p/s"));
  EXPECT_EQ(capture.take(), "ERROR: directory '" + path("p") + "' already exists\n");
}

TEST_F(Files_Test, RemoveTakesAPathOrANameInADirectory) {
  write_file("a.txt", "a");
  write_file("b.txt", "b");
  fs::create_directories(dir_ / "full/inner");
  Stdout_Capture capture;
  // With a null directory the name is taken as the whole path. The calls below use the other
  // forms: a directory with a name, and a path with a null name.
  EXPECT_EQ(base_remove(nullptr, path("a.txt").c_str()), 1);
  EXPECT_FALSE(fs::exists(dir_ / "a.txt"));
  EXPECT_EQ(base_remove(path().c_str(), "b.txt"), 1);
  EXPECT_FALSE(fs::exists(dir_ / "b.txt"));
  // Removal is not recursive: a directory with content is refused and its content stays.
  EXPECT_EQ(base_remove(path().c_str(), "full"), 0);
  EXPECT_TRUE(fs::exists(dir_ / "full/inner"));
  EXPECT_EQ(base_remove(path().c_str(), "gone"), 0);
  // An empty directory is removed by the same function as a file. After this "full" itself is
  // empty but still there.
  EXPECT_EQ(base_remove(path("full/inner").c_str(), nullptr), 1);
  EXPECT_EQ(capture.take(), "ERROR: directory '" + path("full") + "' is not empty\n" + "ERROR: '" +
                                path("gone") + "' does not exist\n");
}

TEST_F(Files_Test, CopyFileCopiesAndNeverReplaces) {
  write_file("src.txt", "payload");
  write_file("old.txt", "old");
  Stdout_Capture capture;
  EXPECT_EQ(base_copy_file(path().c_str(), "src.txt", path().c_str(), "dst.txt"), 1);
  EXPECT_EQ(read_file("dst.txt"), "payload");
  EXPECT_EQ(base_copy_file(nullptr, path("src.txt").c_str(), nullptr, path("d2.txt").c_str()), 1);
  EXPECT_EQ(read_file("d2.txt"), "payload");
  // The destination exists, so the copy is refused before its content changes; the read below
  // would show "payload" otherwise.
  EXPECT_EQ(base_copy_file(path().c_str(), "src.txt", path().c_str(), "old.txt"), 0);
  EXPECT_EQ(read_file("old.txt"), "old");
  // A failed copy must not leave an empty destination behind.
  EXPECT_EQ(base_copy_file(path().c_str(), "none.txt", path().c_str(), "x.txt"), 0);
  EXPECT_FALSE(fs::exists(dir_ / "x.txt"));
  // The space before the first line break belongs to the expected text. The matching message of
  // the rename wrapper has none.
  EXPECT_EQ(capture.take(), "ERROR: file '" + path("old.txt") + "' already exists \n" + "ERROR: '" +
                                path("none.txt") + "' does not exist\n");
}

TEST_F(Files_Test, RenameFileReplacesTheDestination) {
  write_file("new.txt", "new");
  write_file("old.txt", "old");
  fs::create_directory(dir_ / "sub");
  write_file("sub/staged.txt", "staged");
  Stdout_Capture capture;
  // Unlike the copy, a rename onto an existing file succeeds, and the old content is gone.
  EXPECT_EQ(base_rename_file(path().c_str(), "new.txt", path().c_str(), "old.txt"), 1);
  EXPECT_EQ(read_file("old.txt"), "new");
  EXPECT_FALSE(fs::exists(dir_ / "new.txt"));
  // The source lies in another directory than the destination and both are given as whole paths,
  // as when a finished file is moved over the current one.
  EXPECT_EQ(
      base_rename_file(nullptr, path("sub/staged.txt").c_str(), nullptr, path("old.txt").c_str()),
      1);
  EXPECT_EQ(read_file("old.txt"), "staged");
  // The missing source is found out before the destination is touched, so "staged" survives.
  EXPECT_EQ(base_rename_file(path().c_str(), "none.txt", path().c_str(), "old.txt"), 0);
  EXPECT_EQ(read_file("old.txt"), "staged");
  EXPECT_EQ(capture.take(), "ERROR: '" + path("none.txt") + "' does not exist\n");
}

// Paths longer than any fixed buffer are used whole: a shortened path would name another file.
TEST_F(Files_Test, LongPathsAreNeverShortened) {
  fs::path deep = dir_;
  // Twelve names of 100 letters, from 'a' to 'l', each with a separator, add 12 * 101 = 1212
  // characters to the test directory. Each single name stays below the usual limit of 255 bytes,
  // so only the total length is put to the test.
  for (int i = 0; i < 12; ++i) deep /= std::string(100, char('a' + i));
  ASSERT_GT(deep.string().size(), 1100u);
  Stdout_Capture capture;
  // Only the parents are made here; the last level is left for base_make_dir, which gets a count
  // of 0.
  fs::create_directories(deep.parent_path());
  EXPECT_EQ(base_make_dir(0, deep.string().c_str()), 1);
  // The four bytes of "rows" are the size expected after the copy and again after the rename.
  std::ofstream(deep / "table.qdxdat") << "rows";
  EXPECT_EQ(base_file_exists((deep / "table.qdxdat").string().c_str()), 1);
  EXPECT_EQ(
      base_copy_file(deep.string().c_str(), "table.qdxdat", deep.string().c_str(), "table2.qdxdat"),
      1);
  EXPECT_TRUE(fs::exists(deep / "table2.qdxdat"));
  EXPECT_EQ(base_get_file_size((deep / "table2.qdxdat").string().c_str()), 4);
  EXPECT_EQ(base_rename_file(deep.string().c_str(), "table2.qdxdat", deep.string().c_str(),
                             "table.qdxdat"),
            1);
  EXPECT_EQ(base_get_file_size((deep / "table.qdxdat").string().c_str()), 4);
  EXPECT_FALSE(fs::exists(deep / "table2.qdxdat"));
  // The rename above used up table2.qdxdat, so it is copied anew for the removal. This is an
  // assertion because base_remove would otherwise be tested on a missing file.
  ASSERT_TRUE(base_copy_file(deep.string().c_str(), "table.qdxdat", deep.string().c_str(),
                             "table2.qdxdat"));
  EXPECT_EQ(base_remove(deep.string().c_str(), "table2.qdxdat"), 1);
  EXPECT_FALSE(fs::exists(deep / "table2.qdxdat"));
  capture.take();

  // Beyond what the extension accepts, the status says so; nothing is cut to fit.
  const std::string too_long = path(std::string(ZRIOE_MAXPATH_LENGTH, 'x'));
  Stdout_Capture capture2;
  // Three calls fail but two lines are expected: the existence query stays silent, the open has a
  // message for this status, and the removal has none and prints the bare code.
  EXPECT_EQ(base_file_exists(too_long.c_str()), 0);
  EXPECT_EQ(base_open_file(too_long.c_str(), ZRIOE_MODE_WRITE), nullptr);
  EXPECT_EQ(base_remove(nullptr, too_long.c_str()), 0);
  EXPECT_EQ(capture2.take(),
            "Path exceeds ZRIOE_MAXPATH_LENGTH\n"
            "ERROR: unexpected zrioeRemove return code = 0x80BFE812\n");
}

TEST_F(Files_Test, OpenWriteCloseAndSize) {
  ZRIOEFile* file = base_open_file(path("out.csv").c_str(), 0);
  ASSERT_NE(file, nullptr);
  int64_t written = 0;
  // The text is 4 + 4 bytes, each line counted with its line break, which gives the 8 checked
  // here, in the return count and in the size after closing.
  ASSERT_EQ(io()->zrioeWrite(file, "a,b\n1,2\n", 8, 0, 0, &written), ZR_OK);
  EXPECT_EQ(written, 8);
  // base_close_file ends the unit of work if the close fails, so it runs guarded. Reading the file
  // back is meaningful only after this close.
  ASSERT_TRUE(guarded([&] { base_close_file(file); }));
  EXPECT_EQ(read_file("out.csv"), "a,b\n1,2\n");
  EXPECT_EQ(base_get_file_size(path("out.csv").c_str()), 8);
  // Mode 0 truncates an existing file.
  file = base_open_file(path("out.csv").c_str(), 0);
  ASSERT_NE(file, nullptr);
  base_close_file(file);
  EXPECT_EQ(base_get_file_size(path("out.csv").c_str()), 0);
  // Null is accepted, so the result of a failed base_open_file can be handed on without a check.
  base_close_file(nullptr);
}

TEST_F(Files_Test, FileSizeOfWhatHasNoSizeIsMinusOne) {
  fs::create_directory(dir_ / "d");
  // A directory gives -1 without a message, a missing file gives -1 with one. The caller sees the
  // same value and cannot tell the two apart.
  EXPECT_EQ(base_get_file_size(path("d").c_str()), -1);
  EXPECT_EQ(journal().text(), "");
  EXPECT_EQ(base_get_file_size(path("missing").c_str()), -1);
  // This one message goes through the levelled print, so to the thread's journal.
  EXPECT_EQ(journal().text(), "ERROR: unexpected zrioeInfo return code for file '" +
                                  path("missing") + "' = 0x80BFE801\n");
}

// The status is unsigned because values such as 0x80BFE801 do not fit a signed 32-bit field, and
// the braces would reject the narrowing. It is cast to ZRStatus where the failure is armed.
struct Failure_Case {
  uint32_t status;
  const char* message;  // {p} the path, {s} the source, {d} the destination
};

// Every status of each wrapper's table, through an extension told to fail with it.
TEST_F(Files_Test, EachFailureStatusPrintsItsMessage) {
  // The last row of each table is a status for which that wrapper has no text of its own, so it
  // checks the fallback with the code in hexadecimal. The tables differ: 0x803FC002 is "no memory"
  // here but takes the fallback in the removal.
  const Failure_Case make_dir_cases[] = {
      {0x803FC002, "ERROR: no memory\n"},
      {0x80BFE803, "ERROR: no permissions to create directory '{p}'\n"},
      {0x80BFE811, "ERROR: not enough space to create directory '{p}'\n"},
      {0x80BFE81E, "ERROR: directory '{p}' already exists\n"},
      {0x80BFE816, "ERROR: the path was not found: {p}\n"},
      {0x80BFE815, "ERROR: unexpected zrioeMakeDirectory return code = 0x80BFE815\n"},
  };
  const std::string p = path("new");
  for (const Failure_Case& c : make_dir_cases) {
    // The failure applies to the next call of the named function, so it is armed right before the
    // wrapper in each round. The capture is also made per round, so each message is compared
    // alone.
    zr::host::fail_next_zrioe("zrioeMakeDirectory", static_cast<ZRStatus>(c.status));
    Stdout_Capture capture;
    EXPECT_EQ(base_make_dirs(p.c_str(), nullptr), 0);
    EXPECT_EQ(capture.take(), replace_all(c.message, "{p}", p));
    // The armed failure stands in for the real operation. Nothing is created, and all rows can use
    // the same path.
    EXPECT_FALSE(fs::exists(p));
  }

  const Failure_Case remove_cases[] = {
      {0x80BFE801, "ERROR: '{p}' does not exist\n"},
      {0x80BFE803, "ERROR: insufficient authorization to remove '{p}'\n"},
      {0x80BFE809, "ERROR: unable to delete file '{p}'\n"},
      {0x80BFE81D, "ERROR: directory '{p}' is not empty\n"},
      {0x803FC002, "ERROR: unexpected zrioeRemove return code = 0x803FC002\n"},
  };
  // This one file serves the rest of the test: it must outlive each removal row, as it is then the
  // source of the copies and renames and the subject of the size and existence checks.
  write_file("r.txt", "r");
  for (const Failure_Case& c : remove_cases) {
    zr::host::fail_next_zrioe("zrioeRemove", static_cast<ZRStatus>(c.status));
    Stdout_Capture capture;
    EXPECT_EQ(base_remove(path().c_str(), "r.txt"), 0);
    EXPECT_EQ(capture.take(), replace_all(c.message, "{p}", path("r.txt")));
    EXPECT_TRUE(fs::exists(dir_ / "r.txt"));
  }

  // Two statuses share one message, and the line for a file in use has no "ERROR: " in front,
  // unlike its counterpart for renaming. Both are part of the exact comparison.
  const Failure_Case copy_cases[] = {
      {0x80BFE801, "ERROR: '{s}' does not exist\n"},
      {0x80BFE816, "ERROR: '{s}' does not exist\n"},
      {0x80BFE803, "ERROR: no permissions to copy file\n"},
      {0x80BFE807, "file '{s}' is in use\n"},
      {0x80BFE811, "ERROR: out of disk space\n"},
      {0x80BFE817, "ERROR: device is not ready\n"},
      {0x80BFE81E, "ERROR: file '{d}' already exists \n"},
      {0x80BFE80E, "ERROR: unexpected zrioeCopy return code = 0x80BFE80E\n"},
  };
  for (const Failure_Case& c : copy_cases) {
    zr::host::fail_next_zrioe("zrioeCopy", static_cast<ZRStatus>(c.status));
    Stdout_Capture capture;
    EXPECT_EQ(base_copy_file(path().c_str(), "r.txt", path().c_str(), "c.txt"), 0);
    // A row names the source, the destination or neither; replacing a placeholder that is not
    // there leaves the text unchanged, so one expression serves all rows.
    EXPECT_EQ(capture.take(),
              replace_all(replace_all(c.message, "{s}", path("r.txt")), "{d}", path("c.txt")));
    EXPECT_FALSE(fs::exists(dir_ / "c.txt"));
  }

  const Failure_Case rename_cases[] = {
      {0x80BFE801, "ERROR: '{s}' does not exist\n"},
      {0x80BFE816, "ERROR: '{s}' does not exist\n"},
      {0x80BFE803, "ERROR: no permissions to rename file\n"},
      {0x80BFE807, "ERROR: file '{s}' is in use\n"},
      {0x80BFE811, "ERROR: out of disk space\n"},
      {0x80BFE817, "ERROR: device is not ready\n"},
      {0x80BFE81E, "ERROR: file '{d}' already exists\n"},
      {0x80BFE815, "ERROR: unexpected zrioeRename return code = 0x80BFE815\n"},
  };
  // Source and destination hold different content, so a rename that took effect in spite of the
  // failure would show in both reads below.
  write_file("n.txt", "n");
  for (const Failure_Case& c : rename_cases) {
    zr::host::fail_next_zrioe("zrioeRename", static_cast<ZRStatus>(c.status));
    Stdout_Capture capture;
    EXPECT_EQ(base_rename_file(path().c_str(), "r.txt", path().c_str(), "n.txt"), 0);
    EXPECT_EQ(capture.take(),
              replace_all(replace_all(c.message, "{s}", path("r.txt")), "{d}", path("n.txt")));
    EXPECT_EQ(read_file("r.txt"), "r");
    EXPECT_EQ(read_file("n.txt"), "n");
  }

  const Failure_Case open_cases[] = {
      {0x803FC002, "ERROR: no memory\n"},
      {0x80BFE80E, "ERROR: Invalid handle\n"},
      {0x80BFE801, "ERROR: file/directory not found\n"},
      {0x80BFE816, "ERROR: Path was not found\n"},
      {0x80BFE807, "ERROR: file/directory in use\n"},
      {0x80BFE803, "ERROR: no permissions to open file/directory\n"},
      {0x80BFE815, "ERROR: operating system error(look in Journal)\n"},
      {0x80BFE829, "ERROR: invalid device\n"},
      {0x80BFE812, "Path exceeds ZRIOE_MAXPATH_LENGTH\n"},
      {0x80BFE819, "ERROR: Invalid ZRIOEOpenMode specified\n"},
      {0x80BFE81C, "ERROR: Invalid ZRIOERecordModifer specified\n"},
      {0x80BFE810,
       "ERROR: ZRIOERecordFormat specified is invalid or does not agree with file format\n"},
      {0x80BFE804, "ERROR: Invalid ZRIOEOpenParms flag(s)\n"},
      {0x80BFE824, "ERROR: Lock type unsupported\n"},
      {0x80BFE80D, "ERROR: No disk space is available for file creation.\n"},
      {0x80BFE82B, "ERROR: Too many files are open in this process.\n"},
      {0x80BFE81E, "ERROR: File already exists(see ZRIOEOpenParms.flags ZRIOEFAILEXISTS)\n"},
      {0x80BFE813, "ERROR: path is not valid\n"},
      {0x80BFE817, "ERROR: unexpected zrioeOpen return code = 0x80BFE817\n"},
  };
  for (const Failure_Case& c : open_cases) {
    zr::host::fail_next_zrioe("zrioeOpen", static_cast<ZRStatus>(c.status));
    Stdout_Capture capture;
    EXPECT_EQ(base_open_file(path("o.csv").c_str(), 0), nullptr);
    // The messages for opening contain no path, so they are compared as they stand.
    EXPECT_EQ(capture.take(), c.message);
    EXPECT_FALSE(fs::exists(dir_ / "o.csv"));
  }

  zr::host::fail_next_zrioe("zrioeInfo", static_cast<ZRStatus>(0x80BFE803));
  EXPECT_EQ(base_get_file_size(path("r.txt").c_str()), -1);
  // The whole journal is compared, so this also shows that none of the failures above wrote to it:
  // their messages went to standard output.
  EXPECT_EQ(journal().text(), "ERROR: unexpected zrioeInfo return code for file '" + path("r.txt") +
                                  "' = 0x80BFE803\n");

  zr::host::fail_next_zrioe("zrioeExists", static_cast<ZRStatus>(0x80BFE815));
  Stdout_Capture capture;
  // The file is there, yet the answer is 0: a query that fails is reported like a missing file,
  // and silently.
  EXPECT_EQ(base_file_exists(path("r.txt").c_str()), 0);
  EXPECT_EQ(capture.take(), "");
}

// Here the failures come from real calls, not from armed ones, which checks that the system's
// errors arrive as the statuses the message table expects.
TEST_F(Files_Test, OpenFailuresFromTheSystem) {
  write_file("plain", "x");
  Stdout_Capture capture;
  EXPECT_EQ(base_open_file(path("no/such/o.csv").c_str(), 0), nullptr);
  EXPECT_EQ(base_open_file(path("o.csv").c_str(), 5), nullptr);
  // "plain" is a file, so it cannot be a directory on the way to o.csv. The result is the same as
  // for a missing directory.
  EXPECT_EQ(base_open_file(path("plain/o.csv").c_str(), 0), nullptr);
  EXPECT_EQ(capture.take(),
            "ERROR: Path was not found\n"
            "ERROR: Invalid ZRIOEOpenMode specified\n"
            "ERROR: Path was not found\n");
}

// Reads a directory to its end through the iterator. has_next is already set by the init call, so
// an empty directory never reaches next_fn.
std::vector<std::pair<std::string, int>> list(const std::string& directory) {
  Base_Dir_Iterator iterator;
  base_dir_iterator_init(&iterator, directory.c_str());
  std::vector<std::pair<std::string, int>> members;
  while (iterator.has_next) {
    Base_Dir_Member* member = iterator.next_fn(&iterator);
    EXPECT_EQ(member, &iterator.current);
    // The member returned is the iterator's own current entry, which the next call fills again, so
    // the name is copied into a string at once.
    members.emplace_back(member->member_name, member->is_directory);
  }
  EXPECT_EQ(iterator.members, nullptr);  // read to the end: the listing closed itself
  return members;
}

TEST_F(Files_Test, ListingGivesEachMemberWithItsKind) {
  fs::create_directory(dir_ / "empty");
  Base_Dir_Iterator iterator;
  base_dir_iterator_init(&iterator, path("empty").c_str());
  // With nothing to read, the init call alone brings the iterator to its final state, listing
  // closed included.
  EXPECT_EQ(iterator.has_next, 0);
  EXPECT_EQ(iterator.members, nullptr);

  fs::create_directory(dir_ / "two");
  fs::create_directory(dir_ / "two/2013");
  std::ofstream(dir_ / "two/notes.txt") << "n";
  using Members = std::vector<std::pair<std::string, int>>;
  // The comparison covers names, kinds and order; 1 marks a directory and 0 a file.
  EXPECT_EQ(list(path("two")), (Members{{"2013", 1}, {"notes.txt", 0}}));

  // Names come back in the thread's encoding (Latin-1 here); 127 characters still fit.
  fs::create_directory(dir_ / "enc");
  std::ofstream(dir_ / "enc" / "caf\xC3\xA9") << "";
  // With its terminator this name takes 128 bytes, the most a member entry can hold. One character
  // more is tried in BrokenPreconditionsEndTheUnitOfWork.
  std::ofstream(dir_ / "enc" / std::string(127, 'n')) << "";
  EXPECT_EQ(list(path("enc")), (Members{{"caf\xE9", 0}, {std::string(127, 'n'), 0}}));
}

TEST_F(Files_Test, BrokenPreconditionsEndTheUnitOfWork) {
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string expected;  // in the assertion's lines
  };
  fs::create_directory(dir_ / "long");
  // The check asks for a length below the size of the name field: 127 passes and 128 does not.
  std::ofstream(dir_ / "long" / std::string(128, 'n')) << "";
  fs::create_directory(dir_ / "fifo");
  // A named pipe is neither a regular file nor a directory, which is the case the file type check
  // rejects.
  ASSERT_EQ(mkfifo((dir_ / "fifo/pipe").c_str(), 0600), 0);
  write_file("c.txt", "c");
  const std::string missing = path("missing");
  std::vector<Case> cases = {
      {"remove without names", [] { base_remove(nullptr, nullptr); },
       "Assertion failed: path != NULL || name != NULL"},
      {"copy without names", [] { base_copy_file(nullptr, nullptr, nullptr, "x"); },
       "Assertion failed: src_filename != NULL && dst_filename != NULL"},
      {"rename without names", [] { base_rename_file(nullptr, "x", nullptr, nullptr); },
       "Assertion failed: src_filename != NULL && dst_filename != NULL"},
      {"listing that cannot open",
       [&] {
         Base_Dir_Iterator it;
         base_dir_iterator_init(&it, missing.c_str());
       },
       "ERROR: cannot list directory '" + missing + "' (rc=0x80bfe801)"},
      {"member name too long",
       [&] {
         Base_Dir_Iterator it;
         // No call to next is needed to fail: init already reads the first member, and the long
         // name is the only one in its directory. The pipe below is met in the same way.
         base_dir_iterator_init(&it, path("long").c_str());
       },
       "Assertion failed: meminfo->membernameL < sizeof(iter->next.member_name)"},
      {"member neither file nor directory",
       [&] {
         Base_Dir_Iterator it;
         base_dir_iterator_init(&it, path("fifo").c_str());
       },
       "Assertion failed: meminfo->filetype == 0 || meminfo->filetype == ZRIOEInfoFileIsDir"},
      {"next without iterator", [] { base_dir_iterator_next(nullptr); },
       "Assertion failed: iterator != NULL"},
      {"failed close",
       [&] {
         ZRIOEFile* file = base_open_file(path("c.csv").c_str(), 0);
         // An ASSERT returns from the lambda only. The case then ends normally, and the loop below
         // reports that too, since it expects a failure.
         ASSERT_NE(file, nullptr);
         zr::host::fail_next_zrioe("zrioeClose", static_cast<ZRStatus>(0x80BFE815));
         // The armed failure takes the place of the real close, so the file is still open when the
         // check fails. The destructor closes it through the interface as the lambda is left; by
         // then base_close_file has used up the failure.
         struct Closer {
           const ZRIOEInterface* io;
           ZRIOEFile* file;
           ~Closer() { io->zrioeClose(file); }
         } closer{io(), file};
         base_close_file(file);
       },
       "Assertion failed: zrs == ZR_OK"},
  };
  for (const Case& c : cases) {
    // Without this a line left by an earlier case could satisfy the search below.
    journal().clear();
    EXPECT_FALSE(guarded(c.call)) << c.what;
    EXPECT_NE(journal().text().find(c.expected), std::string::npos) << c.what << "\n"
                                                                    << journal().text();
  }
}

TEST_F(Files_Test, WrappersNeedTheLoadedExtension) {
  base_term_io();
  // If the extension were still loaded, the call below would succeed and say nothing about the
  // check.
  ASSERT_EQ(base_file_extension(), nullptr);
  // Without the thread-local key the context is out of reach: the lines go to standard output.
  Stdout_Capture capture;
  EXPECT_FALSE(guarded([&] { base_file_exists(path().c_str()); }));
  const std::string out = capture.take();
  EXPECT_NE(out.find("Assertion failed: zrioeh != NULL"), std::string::npos) << out;
  // The extension is shared beyond this test, so it has to be loaded again for the tests that
  // follow.
  ASSERT_EQ(base_init_io(), 0);
}

}  // namespace
