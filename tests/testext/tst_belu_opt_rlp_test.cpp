// The RLP test on a thread without a journal: all nine sub-tests pass on the stored instances
// and the infeasible case prints its IIS; the console journal that case opens on a thread
// without one (its lines come out bare, without the plain print's time and thread name) and
// closes again, and leaves a thread's own journal alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../../host/ext/zredcm/csv.h"
#include "../fixtures/data_access/data_access_fixture.h"
#include "base/log.h"
#include "base/thread_context.h"
#include "service/io/adapter_params.h"
#include "testext/job_manager.h"
#include "testext/tst_console_journal.h"
#include "testext/tst_tests.h"

namespace {

namespace fs = std::filesystem;

class Tst_Rlp_Test : public belu_test::Base_Test {
 protected:
  Tst_Rlp_Test() { auto_context_ = false; }

  void SetUp() override {
    Base_Test::SetUp();
    make_context(false);
    root_ = fs::temp_directory_path() / ("belu_rlp_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    belu_test::install_tables(
        fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "tstbelu" / "unit_tests",
        root_ / "unit_tests");
    saved_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(saved_);
    guarded([] {
      job_manager_delete_singleton();
      adapter_term();
    });
    Base_Test::TearDown();
    fs::remove_all(root_);
  }

  fs::path root_;
  fs::path saved_;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Tst_Rlp_Test, NineSubTestsPassAndTheInfeasibleCasePrintsItsIis) {
  int32_t result = 0;
  std::string out;
  {
    belu_test::Stdout_Capture capture;
    ASSERT_TRUE(guarded([&] {
      adapter_init(nullptr, 0);
      job_manager_create_singleton(2);
      result = tst_belu_opt_rlp();
    }));
    out = capture.take();
  }
  EXPECT_EQ(result, 1) << out;
  EXPECT_EQ(count(out, ": Succeeded\n"), 9u) << out;
  EXPECT_EQ(count(out, ": Failed\n"), 0u);
  for (const char* name :
       {"testTwoResThreeProds", "Test overbooking", "test bid prices", "testCancelRebookFeature",
        "testOccConstrFeature", "test upgrade by service length", "test LS NS LY", "testInfeas",
        "testProfitOpt"}) {
    EXPECT_NE(out.find(std::string("\n") + name + ": Succeeded\n"), std::string::npos) << name;
  }
  const size_t iis = out.find("Constraint Information:\n(");
  EXPECT_NE(iis, std::string::npos) << out;
  EXPECT_LT(iis, out.find("testInfeas: Succeeded"));
  EXPECT_NE(out.find("Variable Information:\n", iis), std::string::npos);
}

// A folder whose instance does not load (a table it needs emptied, or no folder) fails its cases
// alone: the test says which folder could not go on, the other cases still run, and the host's
// locks of the load are given back (the leak check at the program's end would find them
// otherwise).
// Before, the RLP test took the first resource of the unloaded instance and the
// marginal-revenue test stopped on a failed check without giving back the locks.
TEST_F(Tst_Rlp_Test, AFolderThatDoesNotLoadFailsItsCasesAlone) {
  const struct {
    const char* table;  // below unit_tests/; a folder that is not there when whole_folder
    bool whole_folder;
    int32_t (*test)(void);
    const char* line;
    const char* failed;
    size_t failures;
    const char* succeeded;
    size_t successes;
  } kCases[] = {
      {"belu/rlpInstance7/resource_capacity", false, tst_belu_opt_rlp,
       "RLP test: instance 1 of unit_tests/belu/rlpInstance7 did not load (the errors above say "
       "why); the case cannot go on.\n",
       "\nTest overbooking: Failed\n", 1, ": Succeeded\n", 8},
      {"belu/instance1_1/demand_forecast", false, tst_belu_opt_mr,
       "Marginal-revenue test: instance 1 of unit_tests/belu/instance1_1 did not load",
       "  Failed\n", 3, "  Succeeded\n", 4},
      // A folder that is not there: the loading raises its error; before, that error ended the
      // whole test, and the cases after it were never run (the marginal-revenue test's folders
      // go through the same holder; the spoilt-data sweep removes those too).
      {"belu/rlpInstance2", true, tst_belu_opt_rlp,
       "RLP test: instance 1 of unit_tests/belu/rlpInstance2 did not load: QDX data path "
       "'unit_tests/belu/rlpInstance2' does not exist",
       "\ntestCancelRebookFeature: Failed\n", 1, ": Succeeded\n", 8},
  };
  const fs::path fixture =
      fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "tstbelu" / "unit_tests";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.table);
    const fs::path csv = fixture / (std::string(c.table) + ".csv");
    const fs::path file = root_ / "unit_tests" / (std::string(c.table) + ".qdxdat");
    const fs::path folder = root_ / "unit_tests" / c.table;
    const fs::path away = root_ / "away";
    std::string error;
    if (c.whole_folder) {
      fs::rename(folder, away);
    } else {
      std::string header;
      std::getline(std::ifstream(csv) >> std::ws, header);
      const fs::path empty = root_ / "empty.csv";
      std::ofstream(empty, std::ios::trunc) << header << "\n";
      fs::remove(file);
      ASSERT_TRUE(zr::zredcm::import_csv(empty.string(), file.string(), &error)) << error;
    }

    int32_t result = -1;
    std::string out;
    {
      belu_test::Stdout_Capture capture;
      ASSERT_TRUE(guarded([&] {
        adapter_init(nullptr, 0);
        job_manager_create_singleton(2);
        result = c.test();
        job_manager_delete_singleton();
        adapter_term();
      }));
      out = capture.take();
    }
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(count(out, c.failed), c.failures) << out;
    EXPECT_EQ(count(out, c.succeeded), c.successes) << out;

    if (c.whole_folder) {
      fs::rename(away, folder);
    } else {
      fs::remove(file);
      ASSERT_TRUE(zr::zredcm::import_csv(csv.string(), file.string(), &error)) << error;
    }
  }
}

TEST_F(Tst_Rlp_Test, ConsoleJournalServesAThreadWithoutOneAndIsClosedAfter) {
  ASSERT_EQ(context()->journal, nullptr);
  std::string out;
  {
    belu_test::Stdout_Capture capture;
    {
      Tst_Console_Journal journal;
      EXPECT_TRUE(journal.ready());
      EXPECT_NE(context()->journal, nullptr);
      base_print("through the console\n");
    }
    EXPECT_EQ(context()->journal, nullptr);
    base_print("printed plainly\n");
    out = capture.take();
  }
  EXPECT_NE(out.find("through the console\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(": through the console"), std::string::npos) << out;
  EXPECT_NE(out.find("main: printed plainly\n"), std::string::npos) << out;
}

TEST_F(Tst_Rlp_Test, ConsoleJournalLeavesTheThreadsOwnJournal) {
  Base_Test::TearDown();
  Base_Test::SetUp();
  make_context(true);
  ZRJournal* own = context()->journal;
  ASSERT_NE(own, nullptr);
  {
    Tst_Console_Journal journal;
    EXPECT_TRUE(journal.ready());
    EXPECT_EQ(context()->journal, own);
    base_print("to the thread's journal\n");
  }
  EXPECT_EQ(context()->journal, own);
  EXPECT_NE(journal().text().find("to the thread's journal"), std::string::npos);
}

}  // namespace
