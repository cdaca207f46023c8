// The result set of a data path: publishing puts every staged table's rows into the file of the
// table it replaces, in one transaction: the files stay (their modes, a reader's connection),
// a failure leaves every earlier table; staging never follows a link and removes only what a
// run stages; two names of one folder share one set.
#include "service/io/result_set.h"

#include "service/io/descriptor_budget.h"
#include "service/io/publication.h"
#include "service/io/signals_deferred.h"
#include "service/io/test_points.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "support/base_fixture.h"
#include "support/descriptors_taken.h"
#include "service/io/result_set_fixture.h"

namespace {

namespace fs = std::filesystem;

// Each table's rows go into the file a reader of the table finds (its own name, or another
// spelling of it), which keeps its mode and stays the file a connection has open; a table
// without a file gets one with the umask's mode. Nothing else of the folder changes.
TEST_F(ResultSet, PublishingPutsEveryTableIntoItsFileAndKeepsTheModeOfEach) {
  put_table(folder_ / "a.qdxdat", "a", {"old a"});
  fs::permissions(folder_ / "a.qdxdat", fs::perms::owner_read | fs::perms::owner_write);
  put_table(folder_ / "B.qdxdat", "B", {"old b", "old b2"});  // b under another spelling
  put(folder_ / "B.qdxndx", "index of the old b");
  put_table(folder_ / "input.qdxdat", "input", {"an input table"});
  struct stat before {};
  ASSERT_EQ(::stat((folder_ / "a.qdxdat").c_str(), &before), 0);
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open((folder_ / "B.qdxdat").c_str(), &reader), SQLITE_OK);
  Result_Set* set = staged(folder_);
  ASSERT_NE(set, nullptr) << error_;
  stage("a", "new a");
  stage("b", "new b");
  stage("c", "new c");
  // A table of another name is not the set's.
  char staging[256];
  bool first = false;
  EXPECT_FALSE(result_set_staging_folder(result_set_find(folder_.c_str()), "input", false,
                                         staging, sizeof staging, &first));

  bool mixed = true;
  ASSERT_TRUE(result_set_publish(set, nullptr, 0, error_, sizeof error_, &mixed)) << error_;
  EXPECT_FALSE(mixed);
  EXPECT_EQ(names(folder_), (std::vector<std::string>{".replace", "B.qdxdat", "B.qdxndx",
                                                      "a.qdxdat", "c.qdxdat", "input.qdxdat"}));
  EXPECT_EQ(rows_of(folder_ / "a.qdxdat", "a"), "new a");
  EXPECT_EQ(rows_of(folder_ / "B.qdxdat", "b"), "new b");
  EXPECT_EQ(rows_of(folder_ / "c.qdxdat", "c"), "new c");
  EXPECT_EQ(rows_of(folder_ / "input.qdxdat", "input"), "an input table");
  EXPECT_EQ(text_of(folder_ / "B.qdxndx"), "index of the old b");
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT group_concat(v) FROM b", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "new b");
  sqlite3_finalize(st);
  sqlite3_close(reader);
  struct stat st_a {};
  ASSERT_EQ(::stat((folder_ / "a.qdxdat").c_str(), &st_a), 0);
  EXPECT_EQ(st_a.st_mode & 0777, 0600u);
  EXPECT_EQ(st_a.st_ino, before.st_ino);
  const mode_t umask = ::umask(0);
  ::umask(umask);
  ASSERT_EQ(::stat((folder_ / "c.qdxdat").c_str(), &st_a), 0);
  EXPECT_EQ(st_a.st_mode & 0777, 0666u & ~umask);
  EXPECT_TRUE(names(folder_ / ".replace").empty());
}

// A table whose rows the run appends to (a data-quality run's findings) keeps its earlier rows
// and takes the run's after them.
TEST_F(ResultSet, AnAppendedTableKeepsItsEarlierRows) {
  put_table(folder_ / "a.qdxdat", "a", {"earlier"});
  Result_Set* set = staged(folder_);
  ASSERT_NE(set, nullptr) << error_;
  stage("a", "new", false, true);
  stage("b", "new b", false, true);
  bool mixed = true;
  ASSERT_TRUE(result_set_publish(set, nullptr, 0, error_, sizeof error_, &mixed)) << error_;
  EXPECT_EQ(rows_of(folder_ / "a.qdxdat", "a"), "earlier+new");
  EXPECT_EQ(rows_of(folder_ / "b.qdxdat", "b"), "new b");
}

// A commit that fails half way (the second table's earlier file is damaged) leaves every
// earlier table as it was, the first too, and removes the table file it made for the third.
TEST_F(ResultSet, AFailedCommitLeavesEveryEarlierTable) {
  put_table(folder_ / "a.qdxdat", "a", {"old a"});
  put_table(folder_ / "b.qdxdat", "b", {"old b"});
  {
    // Its table's first page spoilt: the schema reads, the rows do not.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder_ / "b.qdxdat").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO b SELECT hex(randomblob(3000)) FROM "
                               "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                               "WHERE i < 20) SELECT i FROM n)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::fstream file(folder_ / "b.qdxdat", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096);
    const std::string garbage(3000, '\xA5');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  Result_Set* set = staged(folder_);
  ASSERT_NE(set, nullptr) << error_;
  stage("a", "new a");
  stage("b", "new b");
  stage("c", "new c");
  bool mixed = true;
  EXPECT_FALSE(result_set_publish(set, nullptr, 0, error_, sizeof error_, &mixed));
  EXPECT_FALSE(mixed);
  EXPECT_EQ(std::string(error_), "cannot write table file '" + folder_.string() +
                                     "/b.qdxdat': database disk image is malformed");
  EXPECT_EQ(names(folder_), (std::vector<std::string>{".replace", "a.qdxdat", "b.qdxdat"}));
  EXPECT_EQ(rows_of(folder_ / "a.qdxdat", "a"), "old a");
  result_set_discard(set);
  EXPECT_TRUE(names(folder_ / ".replace").empty());
}

// What stands under a result table's name and is not a table file SQLite may write: a link
// (not written through), a folder or a pipe, or SQLite's names beside it that are not files.
// The path fails naming it, before anything changes; a regular file that is no table file is
// replaced by the new table, with its mode.
TEST_F(ResultSet, WhatIsNoTableFileUnderATablesNameFailsThePathOrIsReplaced) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;  // of folder/b.qdxdat
    const char* said;                            // empty: published
  };
  const Case cases[] = {
      {"a link", [&](const fs::path& b) { fs::create_symlink(root_ / "elsewhere.qdxdat", b); },
       "/b.qdxdat' is a symbolic link, which the engine does not write through"},
      {"a folder", [](const fs::path& b) { fs::create_directories(b); }, "/b.qdxdat' is not a file"},
      {"a pipe", [](const fs::path& b) { ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0); },
       "/b.qdxdat' is not a file"},
      {"a journal that is a folder",
       [](const fs::path& b) { fs::create_directories(b.string() + "-journal"); },
       "/b.qdxdat-journal', named like the journal of its result table 'b.qdxdat', is not a file"},
      {"a log that is a link",
       [&](const fs::path& b) { fs::create_symlink(root_ / "elsewhere", b.string() + "-wal"); },
       "/b.qdxdat-wal', named like the write-ahead log of its result table 'b.qdxdat', is not "
       "a file"},
      {"a file that is no table file",
       [](const fs::path& b) {
         put(b, "notes");
         fs::permissions(b, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    put_table(folder_ / "a.qdxdat", "a", {"old a"});
    c.make(folder_ / "b.qdxdat");
    const std::vector<std::string> before = names(folder_);
    Result_Set* set = staged(folder_);
    ASSERT_NE(set, nullptr) << error_;
    stage("a", "new a");
    stage("b", "new b");
    bool mixed = true;
    const bool published = result_set_publish(set, nullptr, 0, error_, sizeof error_, &mixed);
    EXPECT_FALSE(mixed);
    if (*c.said == '\0') {
      EXPECT_TRUE(published) << error_;
      EXPECT_EQ(rows_of(folder_ / "b.qdxdat", "b"), "new b");
      struct stat st {};
      ASSERT_EQ(::stat((folder_ / "b.qdxdat").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
      EXPECT_EQ(rows_of(folder_ / "a.qdxdat", "a"), "new a");
    } else {
      EXPECT_FALSE(published);
      EXPECT_NE(std::string(error_).find(c.said), std::string::npos) << error_;
      EXPECT_EQ(rows_of(folder_ / "a.qdxdat", "a"), "old a");
      std::vector<std::string> now = names(folder_);
      std::erase(now, ".replace");
      EXPECT_EQ(now, before);
    }
    result_set_close_all();
  }
}

// Only the files the run wrote go in place: a staged table gone, or another file under its
// name (a link to a file outside the library, a pipe, a copy), fails the path before anything
// moves, and nothing outside is written or changed in mode.
TEST_F(ResultSet, AStagedTableGoneOrReplacedFailsThePathAndNothingMoves) {
  const fs::path outside = root_ / "outside.qdxdat";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    const char* said;
  };
  const Case cases[] = {
      {"removed", [](const fs::path&) {}, "is gone"},
      {"a link to a file outside", [&](const fs::path& file) { fs::create_symlink(outside, file); },
       "is no longer the file the run wrote there"},
      {"a pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "is no longer the file the run wrote there"},
      {"another file", [](const fs::path& file) { put_table(file, "b", {"new b"}); },
       "is no longer the file the run wrote there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(outside, "outside");
    fs::permissions(outside, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                 ~fs::perms::others_exec);
    for (const char* table : kTables) {
      put_table(folder_ / (std::string(table) + ".qdxdat"), table, {std::string("old ") + table});
    }
    fs::permissions(folder_ / "b.qdxdat", fs::perms::owner_read | fs::perms::owner_write);
    Result_Set* set = staged(folder_);
    ASSERT_NE(set, nullptr) << error_;
    stage("a", "new a");
    stage("b", "new b");
    stage("c", "new c");
    const fs::path b = folder_ / ".replace" / "b.qdxdat";
    fs::remove(b);
    c.spoil(b);
    char cause[RESULT_SET_ERROR_SIZE] = "";
    EXPECT_FALSE(result_set_staged_intact(result_set_find(folder_.c_str()), "b", cause, sizeof cause));
    const std::string expected =
        "its staged table '" + folder_.string() + "/.replace/b.qdxdat' " + c.said;
    EXPECT_EQ(cause, expected);
    EXPECT_TRUE(result_set_staged_intact(result_set_find(folder_.c_str()), "a", cause, sizeof cause)) << cause;
    bool mixed = true;
    EXPECT_FALSE(result_set_publish(set, nullptr, 0, error_, sizeof error_, &mixed));
    EXPECT_FALSE(mixed);
    EXPECT_EQ(error_, expected);
    for (const char* table : kTables) {
      EXPECT_EQ(rows_of(folder_ / (std::string(table) + ".qdxdat"), table),
                std::string("old ") + table);
    }
    EXPECT_EQ(text_of(outside), "outside");
    struct stat st {};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    result_set_close_all();
    EXPECT_TRUE(names(folder_ / ".replace").empty());
  }
}

// A staging folder that is not the data folder's own (another folder bound there, or the data
// folder bound on it) holds files of the staged tables' names that are not the engine's: the
// path is refused before anything there is removed. Binding needs root; skipped elsewhere.
TEST_F(ResultSet, AStagingFolderThatIsNotTheFoldersOwnIsRefusedWithNothingRemoved) {
  const fs::path other = root_ / "other";
  fs::create_directories(other);
  fs::create_directories(folder_ / ".replace");
  if (::mount(other.c_str(), (folder_ / ".replace").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
  }
  ::umount((folder_ / ".replace").c_str());
  put(folder_ / "a.qdxdat", "old a");
  struct Case {
    const char* what;
    fs::path source;
  };
  const Case cases[] = {
      {"another folder", other}, {"the data folder", folder_}, {"the folder above it", root_}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(other / "a.qdxdat", "another hotel's a");
    put(other / "b.qdxdat-journal", "another hotel's journal");
    put(other / "notes.txt", "notes");
    ASSERT_EQ(::mount(c.source.c_str(), (folder_ / ".replace").c_str(), nullptr, MS_BIND, nullptr),
              0);
    EXPECT_EQ(staged(folder_), nullptr);
    EXPECT_NE(std::string(error_).find("its staging folder '" + folder_.string() +
                                       "/.replace' is not the data folder's own: it is a mount "
                                       "point"),
              std::string::npos)
        << error_;
    result_set_close_all();
    ASSERT_EQ(::umount((folder_ / ".replace").c_str()), 0);
    EXPECT_EQ(names(other),
              (std::vector<std::string>{"a.qdxdat", "b.qdxdat-journal", "notes.txt"}));
    EXPECT_EQ(text_of(folder_ / "a.qdxdat"), "old a");
  }
}

TEST_F(ResultSet, StagingNeverFollowsALinkAndRemovesOnlyWhatARunStages) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  put(elsewhere / "a.qdxdat", "another hotel's table");
  struct Case {
    const char* what;
    fs::path link_target;  // empty: a file named .replace
    const char* cause;
  };
  const Case cases[] = {
      {"a link elsewhere", elsewhere, "is a symbolic link, which the engine does not follow"},
      {"a link to its own folder", ".", "is a symbolic link, which the engine does not follow"},
      {"a file", "", "is not a folder: remove it"},
  };
  put(folder_ / "a.qdxdat", "old a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_ / ".replace");
    if (c.link_target.empty()) {
      put(folder_ / ".replace", "notes");
    } else {
      fs::create_directory_symlink(c.link_target, folder_ / ".replace");
    }
    EXPECT_EQ(staged(folder_), nullptr);
    EXPECT_NE(std::string(error_).find("its staging folder '" + folder_.string() + "/.replace' " +
                                       c.cause),
              std::string::npos)
        << error_;
    EXPECT_EQ(text_of(elsewhere / "a.qdxdat"), "another hotel's table");
    EXPECT_EQ(text_of(folder_ / "a.qdxdat"), "old a");
    result_set_close_all();
  }

  // A real staging folder: what a killed run staged goes, with the journals, the write-ahead
  // log and its index SQLite would open a staged table with, and the temporary file a table
  // was written to; the rest stays, whatever it looks like (what an earlier version of the
  // engine kept aside of an earlier table, "-old" and "-earlier", too): a name counts only as
  // the engine spells it.
  fs::remove(folder_ / ".replace");
  fs::create_directories(folder_ / ".replace" / "mine");
  fs::create_directories(folder_ / ".replace" / "c.qdxdat-earlier");
  for (const char* name :
       {"a.qdxdat", "a.qdxdat-journal", "a.qdxdat-wal", "a.qdxdat-shm", "B.qdxdat-journal",
        "b.qdxdat-old", ".a.qdxdat.zr-x7k2q9", ".a.qdxdat.zr-x7k2q9-journal", "C.qdxdat-wal-old",
        "A.QDXDAT-wal", ".a.QDXDAT.zr-x7k2q9", "notes.txt", "input.qdxdat", "a.qdxdat.bak",
        ".input.qdxdat.backup"}) {
    put(folder_ / ".replace" / name, "left");
  }
  put(folder_ / "c.qdxdat", "c in place");
  fs::create_hard_link(folder_ / "c.qdxdat", folder_ / ".replace" / "c.qdxdat-old");
  journal().clear();
  ASSERT_NE(staged(folder_), nullptr) << error_;
  const std::vector<std::string> kept{
      ".a.QDXDAT.zr-x7k2q9", ".input.qdxdat.backup", "A.QDXDAT-wal",    "B.qdxdat-journal",
      "C.qdxdat-wal-old",    "a.qdxdat.bak",         "b.qdxdat-old",    "c.qdxdat-earlier",
      "c.qdxdat-old",        "input.qdxdat",         "mine",            "notes.txt"};
  EXPECT_EQ(names(folder_ / ".replace"), kept);
  EXPECT_EQ(text_of(folder_ / "c.qdxdat"), "c in place");
  std::string listed;
  for (const std::string& name : kept) listed += (listed.empty() ? "'" : ", '") + name + "'";
  EXPECT_NE(journal().text().find("holds " + listed + ", which the engine does not put there"),
            std::string::npos)
      << journal().text();
}

// What the table services would take for a staged table, and is not the engine's to remove,
// fails the path before anything is staged, naming it; so does a folder at a name SQLite opens
// beside a staged table. Nothing is removed.
TEST_F(ResultSet, AFileTakenForAStagedTableThatIsNotTheRunsFailsThePath) {
  struct Case {
    const char* name;
    bool folder;
    const char* said;
  };
  const Case cases[] = {
      {"A.qdxdat", false,
       "/.replace/A.qdxdat' would be taken for the table 'a' the engine stages there"},
      {"b.QDXDAT", false,
       "/.replace/b.QDXDAT' would be taken for the table 'b' the engine stages there"},
      {"a.qdxdat-wal", true, "/.replace/a.qdxdat-wal' is a folder where the engine stages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_ / ".replace");
    fs::create_directories(folder_ / ".replace");
    put(folder_ / ".replace" / "a.qdxdat-journal", "left");
    if (c.folder) {
      fs::create_directories(folder_ / ".replace" / c.name);
    } else {
      put(folder_ / ".replace" / c.name, "the user's");
    }
    EXPECT_EQ(staged(folder_), nullptr);
    EXPECT_NE(std::string(error_).find(c.said), std::string::npos) << error_;
    std::vector<std::string> left{"a.qdxdat-journal", c.name};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names(folder_ / ".replace"), left);
    result_set_close_all();
  }
}

// A debug folder is never one where a data path of the run keeps its tables, whatever became of
// that path (open, published and closed, refused), nor a staging folder or one in it; each is
// refused naming the path; one that is missing is made, one that leads nowhere is said to. A
// later run knows only its own paths.
TEST_F(ResultSet, ADebugFolderIsRefusedWhereADataPathOfTheRunKeepsItsTables) {
  const fs::path other = root_ / "hotel2";
  fs::create_directories(other / "sub");
  const std::string debug = folder_.string() + "/opt_write";
  struct Case {
    const char* what;
    fs::path target;   // where opt_write leads; empty: no opt_write
    int other_is;      // 0 open and staged, 1 closed, 2 refused when staged
    const char* said;  // NULL: taken
  };
  const std::string of_other = "is the folder of data path '" + other.string() + "'";
  const std::string in_other_stage =
      "is the staging folder of data path '" + other.string() + "' or lies in it";
  const std::string in_own_stage =
      "is the staging folder of data path '" + folder_.string() + "' or lies in it";
  const Case cases[] = {
      {"another path's folder, open", other, 0, of_other.c_str()},
      {"another path's folder, published and closed", other, 1, of_other.c_str()},
      {"another path's folder, refused", other, 2, of_other.c_str()},
      {"its own folder", folder_, 0, "is the folder of data path '"},
      {"another path's staging folder", other / ".replace", 0, in_other_stage.c_str()},
      {"in its own staging folder", folder_ / ".replace" / "sub", 0, in_own_stage.c_str()},
      {"a folder in another path's folder", other / "sub", 1, nullptr},
      {"nowhere", root_ / "nowhere", 0, "it is a symbolic link that leads nowhere"},
      {"missing", "", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(other / ".replace");
    fs::remove_all(folder_ / ".replace");
    fs::remove(folder_ / "opt_write");
    if (c.other_is == 2) put(other / ".replace", "a file");
    Result_Set* set = staged(folder_);
    ASSERT_NE(set, nullptr) << error_;
    fs::create_directories(folder_ / ".replace" / "sub");
    Result_Set* second = result_set_open(other.c_str(), error_, sizeof error_);
    ASSERT_NE(second, nullptr) << error_;
    result_set_lock_all();
    const bool staged_other = result_set_stage(second, kTables, 3, error_, sizeof error_);
    EXPECT_EQ(staged_other, c.other_is != 2) << error_;
    if (c.other_is != 0) result_set_close(second);
    if (!c.target.empty()) fs::create_directory_symlink(c.target, folder_ / "opt_write");
    error_[0] = '\0';
    const int fd = result_set_open_debug_folder(set, "opt_write", error_, sizeof error_);
    if (c.said == nullptr) {
      EXPECT_GE(fd, 0) << error_;
      EXPECT_TRUE(fs::is_directory(folder_ / "opt_write"));
      if (fd >= 0) result_set_close_debug_folder(fd);
    } else {
      EXPECT_LT(fd, 0);
      const std::string text = error_;
      const std::string opening = std::string(c.said).rfind("it is", 0) == 0
                                      ? "cannot open its debug folder '" + debug + "': "
                                      : "its debug folder '" + debug + "' ";
      EXPECT_EQ(text.rfind(opening, 0), 0U) << text;
      EXPECT_NE(text.find(c.said), std::string::npos) << text;
    }
    result_set_close_all();
  }
  // A later run: hotel2 is no data path of it.
  fs::remove(folder_ / "opt_write");
  fs::create_directory_symlink(other, folder_ / "opt_write");
  Result_Set* set = staged(folder_);
  ASSERT_NE(set, nullptr) << error_;
  const int fd = result_set_open_debug_folder(set, "opt_write", error_, sizeof error_);
  EXPECT_GE(fd, 0) << error_;
  if (fd >= 0) result_set_close_debug_folder(fd);
}

TEST_F(ResultSet, ADataPathInAStagingFolderIsRefusedWhateverNameLeadsThere) {
  fs::create_directories(folder_ / ".replace" / "hotel2");
  fs::create_directory_symlink(folder_ / ".replace", root_ / "to_stage");
  fs::create_directory_symlink(folder_ / ".replace" / "hotel2", root_ / "to_below");
  fs::create_directories(folder_ / "replace");
  struct Case {
    fs::path path;
    bool refused;
  };
  const Case cases[] = {
      {folder_ / ".replace", true},         {folder_ / ".replace" / "hotel2", true},
      {root_ / "to_stage", true},           {root_ / "to_below", true},
      {folder_ / ".replace" / "..", false}, {folder_ / "replace", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    error_[0] = '\0';
    Result_Set* set = result_set_open(c.path.c_str(), error_, sizeof error_);
    EXPECT_EQ(set == nullptr, c.refused) << error_;
    if (c.refused) {
      EXPECT_NE(std::string(error_).find("its folder is a staging folder ('.replace'"),
                std::string::npos)
          << error_;
    }
    result_set_close_all();
  }
  // Nothing was made or removed in the staging folder.
  EXPECT_EQ(names(folder_ / ".replace"), (std::vector<std::string>{"hotel2"}));
  EXPECT_TRUE(names(folder_ / ".replace" / "hotel2").empty());
}

TEST_F(ResultSet, ATextIsLookedUpOnceAndNothingIsMadeWhereItLeadsLater) {
  const fs::path other = root_ / "other";
  fs::create_directories(other);
  const fs::path link = root_ / "hp";
  fs::create_directory_symlink(folder_, link);
  Result_Set* set = result_set_open(link.c_str(), error_, sizeof error_);
  ASSERT_NE(set, nullptr) << error_;
  fs::remove(link);
  fs::create_directory_symlink(other, link);
  EXPECT_EQ(result_set_open(link.c_str(), error_, sizeof error_), set);
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  uint64_t device = 0, inode = 0;
  result_set_identity(set, &device, &inode);
  EXPECT_EQ(inode, static_cast<uint64_t>(st.st_ino));
  EXPECT_FALSE(result_set_check_name(set, link.c_str(), error_, sizeof error_));
  result_set_lock_all();
  ASSERT_TRUE(result_set_stage(set, kTables, 3, error_, sizeof error_)) << error_;
  EXPECT_TRUE(fs::is_directory(folder_ / ".replace"));
  EXPECT_TRUE(names(other).empty());
}

TEST_F(ResultSet, AFailedWriteFailsThePathWithItsFirstCauseAndNothingGoesInPlace) {
  put_table(folder_ / "a.qdxdat", "a", {"old a"});
  Result_Set* set = staged(folder_);
  ASSERT_NE(set, nullptr) << error_;
  stage("a", "new a");
  EXPECT_EQ(result_set_failure(set), nullptr);
  result_set_fail(set, "its disk is full");
  result_set_fail(set, "a later failure");
  ASSERT_NE(result_set_failure(set), nullptr);
  EXPECT_STREQ(result_set_failure(set), "its disk is full");
  bool mixed = true;
  EXPECT_FALSE(result_set_publish(set, nullptr, 0, error_, sizeof error_, &mixed));
  EXPECT_FALSE(mixed);
  EXPECT_STREQ(error_, "its disk is full");
  EXPECT_EQ(rows_of(folder_ / "a.qdxdat", "a"), "old a");
}

// A read this process's own connection holds on an earlier table is met as another program's
// would be: the path waits, then fails naming the holder with nothing changed, and the reader's
// lock is still held afterwards, as another process sees it (closing any descriptor of the file
// would have let go of it).
TEST_F(ResultSet, ATableThisProcessHoldsFailsThePathAndKeepsTheLock) {
  put_table(folder_ / "a.qdxdat", "a", {"old a"});
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open((folder_ / "a.qdxdat").c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM a", nullptr, nullptr, nullptr),
            SQLITE_OK);
  Result_Set* set = staged(folder_);
  ASSERT_NE(set, nullptr) << error_;
  stage("a", "new a");
  bool mixed = true;
  EXPECT_FALSE(result_set_publish(set, nullptr, 0, error_, sizeof error_, &mixed));
  EXPECT_FALSE(mixed);
  EXPECT_EQ(std::string(error_), "its result table '" + folder_.string() +
                                     "/a.qdxdat' is held by another program: process " +
                                     std::to_string(::getpid()) +
                                     " is reading it; it still held it after 2 seconds. Close "
                                     "that program or let it finish, and run again; the path "
                                     "keeps its earlier tables");
  // Another process asks who holds the shared bytes.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open((folder_ / "a.qdxdat").c_str(), O_RDWR);
    struct flock ask {};
    ask.l_type = F_WRLCK;
    ask.l_whence = SEEK_SET;
    ask.l_start = 0x40000002;
    ask.l_len = 510;
    ::_exit(fd >= 0 && ::fcntl(fd, F_GETLK, &ask) == 0 && ask.l_type == F_RDLCK &&
                    ask.l_pid == ::getppid()
                ? 0
                : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader's lock is gone";
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_EQ(rows_of(folder_ / "a.qdxdat", "a"), "old a");
  result_set_discard(set);
}

TEST_F(ResultSet, TwoNamesOfOneFolderShareOneSet) {
  fs::create_directory_symlink(folder_, root_ / "alias");
  Result_Set* set = staged(folder_);
  ASSERT_NE(set, nullptr) << error_;
  EXPECT_EQ(result_set_open((root_ / "alias").c_str(), error_, sizeof error_), set);
  EXPECT_EQ(result_set_find((root_ / "alias").c_str()), set);
  stage("a", "new a");
  char staging[256];
  bool first = true;
  ASSERT_TRUE(result_set_staging_folder(result_set_find((root_ / "alias").c_str()), "A", false,
                                        staging, sizeof staging, &first));
  EXPECT_FALSE(first);
}

// A path short of descriptors is refused naming the limit of open files, whichever of its steps
// finds none left: opening its folder, looking at the folders above it, holding its staging
// folder, listing that folder.
TEST_F(ResultSet, APathShortOfDescriptorsIsRefusedNamingTheLimitAtEachStep) {
  struct Case {
    bool staging;  // the step is staging an open set, not opening it
    int free;      // descriptors left free under the limit before the step
    const char* said;
  };
  const Case cases[] = {
      {false, 0, "cannot hold its folder open: no descriptor was left: "},
      {false, 1,
       "cannot tell whether its folder lies in a staging folder: no descriptor was left: "},
      {true, 0, "cannot hold its staging folder '"},
      {true, 1, "cannot list its staging folder '"},
  };
  // Between taking the descriptors and giving them back the test touches none of its own
  // members: the sanitizer's check of an object's type takes descriptors of its own.
  const std::string folder = folder_.string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    char error[RESULT_SET_ERROR_SIZE] = "";
    Result_Set* set = nullptr;
    if (c.staging) {
      set = result_set_open(folder.c_str(), error, sizeof error);
      ASSERT_NE(set, nullptr) << error;
      result_set_lock_all();
    }
    belu_test::Descriptors_Taken taken(c.free);
    ASSERT_TRUE(taken.ok());
    const bool ok = c.staging ? result_set_stage(set, kTables, 3, error, sizeof error)
                              : result_set_open(folder.c_str(), error, sizeof error) != nullptr;
    taken.give_back();
    EXPECT_FALSE(ok);
    const std::string text = error;
    EXPECT_EQ(text.rfind(c.said, 0), 0U) << text;
    EXPECT_NE(text.find("no descriptor was left"), std::string::npos) << text;
    EXPECT_NE(text.find("its limit of open files is 64;"), std::string::npos) << text;
    result_set_close_all();
  }
}

// A run fitted to its limit of open files keeps 21 descriptors for the statement and five for
// each thread's table work beside those open already, and admits a data path while its two
// more fit: under a limit leaving room for exactly n paths (spare 0) n are admitted and the
// next is refused, and with one descriptor more (spare 1) still n. A path that closes gives its
// two back: the refused path is then admitted. The limit is lowered for good (the run raises
// its soft limit to the hard one), so each layout runs in a child process, which says what it
// saw and ends with 0 only when it saw that.
TEST_F(ResultSet, PathsAreAdmittedWhileTheirTwoDescriptorsFitAndAClosedPathGivesThemBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int kPaths = 6;
  std::vector<std::string> folders;
  for (int i = 0; i <= kPaths; ++i) {
    folders.push_back((root_ / ("path" + std::to_string(i))).string());
    fs::create_directories(folders.back());
  }
  for (const int spare : {0, 1}) {
    SCOPED_TRACE(spare);
    const std::string root = root_.string();
    const auto child = [&folders, &root, spare] {
      // The descriptors open now but the listing's own. Those numbered at or above the limit
      // take no room under it (the limit bounds the numbers of new ones): the limit is the
      // room for the paths and the table work above those numbered below it.
      std::vector<long> open_now;
      if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
          const long fd = std::strtol(entry->d_name, nullptr, 10);
          if (entry->d_name[0] != '.' && fd != ::dirfd(dir)) open_now.push_back(fd);
        }
        ::closedir(dir);
      }
      const long room = RESULT_SET_DESCRIPTORS_COMMAND + RESULT_SET_DESCRIPTORS_PER_THREAD +
                        2 * kPaths + spare;
      long limit = static_cast<long>(open_now.size()) + room;
      for (long below = -1; below != limit;) {
        below = limit;
        limit = room + std::count_if(open_now.begin(), open_now.end(),
                                     [below](long fd) { return fd < below; });
      }
      const struct rlimit low = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      if (open_now.empty() || ::setrlimit(RLIMIT_NOFILE, &low) != 0 ||
          result_set_plan_descriptors(1, kPaths + 1) != 1) {
        std::fprintf(stderr, "cannot fit the run to a limit of %ld\n", limit);
        std::_Exit(2);
      }
      std::string seen;
      std::vector<Result_Set*> sets;
      char error[RESULT_SET_ERROR_SIZE] = "";
      for (const std::string& folder : folders) {
        error[0] = 0;
        Result_Set* set = result_set_open(folder.c_str(), error, sizeof error);
        seen += set != nullptr ? "+" : "-";
        if (set != nullptr) sets.push_back(set);
      }
      const std::string refused = error;
      if (!sets.empty()) result_set_close(sets.front());
      seen += result_set_open(folders.back().c_str(), error, sizeof error) != nullptr ? " +" : " -";
      const std::string expected = std::string(kPaths, '+') + "- +";
      const bool for_the_limit =
          refused.rfind("cannot hold its folder open: the run takes two descriptors", 0) == 0;
      std::fprintf(stderr, "paths admitted: %s (expected %s); %s\n", seen.c_str(), expected.c_str(),
                   refused.c_str());
      result_set_close_all();
      fs::remove_all(root);
      std::_Exit(seen == expected && for_the_limit ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace


