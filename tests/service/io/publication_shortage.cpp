// Memory that runs out while a data path's tables go in place: each allocation of a
// publication is failed in turn, once and from then on, and the path then holds all its earlier
// tables, the cause saying memory (or, for a damaged table, its damage), or all the new ones
// (where SQLite did without the allocation); nothing escapes to the caller, and the
// staging folder keeps nothing the run staged once the failed path is discarded.
//
// A program of its own: it replaces operator new for its whole image, so that the
// publication's containers and texts fail when the test says.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "service/io/publication.h"
#include "service/io/result_set.h"
#include "service/io/result_set_fixture.h"

namespace {

// On the test's thread only: how many allocations go before the one that fails (0: none
// fails), whether every one after it fails too, and how many failed.
thread_local long t_before_failure = 0;
thread_local bool t_persistent = false;
thread_local bool t_failing = false;
thread_local long t_failed = 0;

void fail_allocation(long n, bool persistent) {
  t_before_failure = n;
  t_persistent = persistent;
  t_failing = false;
  t_failed = 0;
}

void allocate_freely() {
  t_before_failure = 0;
  t_failing = false;
}

// Whether the allocation asked for now fails.
bool allocation_fails() {
  if (!t_failing && (t_before_failure == 0 || --t_before_failure != 0)) return false;
  t_failing = t_persistent;
  ++t_failed;
  return true;
}

}  // namespace

// The program's operator new: the test's failure first, then the one it replaces (the
// runtime's, or the address sanitizer's), whose operator delete frees the block.
void* operator new(std::size_t size) {
  using New = void* (*)(std::size_t);
  static const auto next = reinterpret_cast<New>(dlsym(RTLD_NEXT, "_Znwm"));
  if (allocation_fails()) throw std::bad_alloc();
  return next(size);
}

namespace {

// The earlier tables: a, and b under another spelling with its index; c is new. With damaged
// set, b's rows cannot be read, so the commit fails once a has taken its rows and rolls back.
TEST_F(ResultSet, EveryAllocationOfAPublicationFailedLeavesThePathWholeAndTold) {
  const std::vector<std::string> earlier{".replace", "B.qdxdat", "B.qdxndx", "a.qdxdat",
                                         "input.qdxdat"};
  for (const bool damaged : {false, true}) {
    for (const bool persistent : {false, true}) {
      long n = 1;
      for (; n < 10000; ++n) {
        SCOPED_TRACE(testing::Message() << (damaged ? "a table damaged, " : "")
                                        << (persistent ? "persistent" : "transient")
                                        << " failure at allocation " << n);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        put_table(folder_ / "a.qdxdat", "a", {"old a"});
        put_table(folder_ / "B.qdxdat", "B", {"old b"});
        put(folder_ / "B.qdxndx", "index of the old b");
        put_table(folder_ / "input.qdxdat", "input", {"an input table"});
        if (damaged) {
          // A page of b's table spoilt: the schema reads, the rows do not.
          put_table(folder_ / "B.qdxdat", "B", std::vector<std::string>(200, std::string(30, 'b')));
          std::fstream file(folder_ / "B.qdxdat", std::ios::in | std::ios::out | std::ios::binary);
          file.seekp(4096);
          const std::string garbage(3000, '\xA5');
          file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        }
        Result_Set* set = staged(folder_);
        ASSERT_NE(set, nullptr) << error_;
        stage("a", "new a");
        stage("b", "new b");
        stage("c", "new c");
        bool published = false;
        bool mixed = true;
        // Told without allocating: memory may still be failing.
        const char* threw = "";
        fail_allocation(n, persistent);
        try {
          published = result_set_publish(set, nullptr, 0, error_, sizeof error_, &mixed);
        } catch (const std::bad_alloc&) {
          threw = "std::bad_alloc";
        } catch (...) {
          threw = "an exception";
        }
        const long failed = t_failed;
        // What a caller does with a path that failed, memory or not.
        if (!published && *threw == '\0') result_set_discard(set);
        allocate_freely();
        ASSERT_STREQ(threw, "");
        EXPECT_FALSE(mixed);
        EXPECT_EQ(names(folder_ / ".replace"), std::vector<std::string>{});
        if (published) {
          // A failed allocation may be one that SQLite retries or does without (its page cache,
          // a lookaside slot): the publication then goes through, and the path holds every new
          // table.
          EXPECT_FALSE(damaged);
          EXPECT_EQ(names(folder_), (std::vector<std::string>{".replace", "B.qdxdat", "B.qdxndx",
                                                              "a.qdxdat", "c.qdxdat",
                                                              "input.qdxdat"}));
          EXPECT_EQ(rows_of(folder_ / "a.qdxdat", "a"), "new a");
          EXPECT_EQ(rows_of(folder_ / "B.qdxdat", "b"), "new b");
          EXPECT_EQ(rows_of(folder_ / "c.qdxdat", "c"), "new c");
        } else {
          EXPECT_EQ(names(folder_), earlier);
          EXPECT_EQ(rows_of(folder_ / "a.qdxdat", "a"), "old a");
          if (!damaged) {
            EXPECT_EQ(rows_of(folder_ / "B.qdxdat", "b"), "old b");
          }
          // A sound path fails only where memory ran out; a damaged one may fail on its damage
          // once the failed allocation was done without.
          const std::string memory = "memory ran out while its tables";
          const std::string damage = "database disk image is malformed";
          const std::string told(error_);
          if (!damaged) {
            EXPECT_GT(failed, 0);
            EXPECT_NE(told.find(memory), std::string::npos) << told;
          } else if (failed == 0) {
            EXPECT_NE(told.find(damage), std::string::npos) << told;
          } else {
            EXPECT_TRUE(told.find(memory) != std::string::npos ||
                        told.find(damage) != std::string::npos)
                << told;
          }
        }
        result_set_close_all();
        if (failed == 0) break;  // every allocation of the publication was failed once
      }
      // The publication makes allocations, and the loop reached past them all.
      EXPECT_GT(n, 10);
      EXPECT_LT(n, 10000);
    }
  }
}

// A write of a path that failed where memory ran out still fails the path, though its cause
// cannot be kept in words: the path is not published with what its failed writer staged.
TEST_F(ResultSet, AFailedWriteIsRecordedWhereMemoryRanOut) {
  put_table(folder_ / "a.qdxdat", "a", {"old a"});
  Result_Set* set = staged(folder_);
  ASSERT_NE(set, nullptr) << error_;
  stage("a", "half of new a");
  const std::string cause(200, 'x');  // longer than a string keeps without memory of its own
  fail_allocation(1, true);
  result_set_fail(set, cause.c_str());
  const long failed = t_failed;
  allocate_freely();
  EXPECT_GT(failed, 0);
  ASSERT_NE(result_set_failure(set), nullptr);
  EXPECT_STREQ(result_set_failure(set), "memory ran out while its result tables were written");
  bool mixed = true;
  EXPECT_FALSE(result_set_publish(set, nullptr, 0, error_, sizeof error_, &mixed));
  EXPECT_STREQ(error_, "memory ran out while its result tables were written");
  EXPECT_EQ(rows_of(folder_ / "a.qdxdat", "a"), "old a");
}

// The run's end closes every path, whatever ended it, and removes what each staged: it runs
// after memory ran out (a run whose memory ran out from its paths on) and takes none.
TEST_F(ResultSet, ClosingEveryPathTakesNoMemoryAndRemovesWhatEachStaged) {
  const fs::path paths[] = {root_ / "hotel1", root_ / "hotel2"};
  for (const fs::path& path : paths) {
    folder_ = path;
    fs::create_directories(folder_);
    ASSERT_NE(staged(folder_), nullptr) << error_;
    stage("a", "new a");
    stage("b", "new b");
  }
  const char* threw = "";
  fail_allocation(1, true);
  try {
    result_set_close_all();
  } catch (const std::bad_alloc&) {
    threw = "std::bad_alloc";
  }
  const long failed = t_failed;
  allocate_freely();
  EXPECT_STREQ(threw, "");
  EXPECT_EQ(failed, 0);
  for (const fs::path& path : paths) {
    EXPECT_EQ(names(path / ".replace"), std::vector<std::string>{}) << path;
    // Closed: the folder is no path of the run any more.
    EXPECT_EQ(result_set_find(path.c_str()), nullptr) << path;
  }
}

}  // namespace
