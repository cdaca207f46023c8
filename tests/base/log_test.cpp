// Tests of base/log.h: levelled log, printing and the journal.
#include "base/log.h"

#include <gtest/gtest.h>
#include <zr/host.h>

#include <string>

#include "base/exception.h"
#include "base/host_glue.h"
#include "base/memory.h"
#include "support/base_fixture.h"

namespace {

using belu_test::Base_Test;
using belu_test::Recording_Journal;
using belu_test::Stdout_Capture;

// Exercises log, print and journal calls by comparing what the recording journal or captured
// stdout received. Each test makes its own context, because the first argument of make_context
// chooses the journal or stdout and the optional second one lists the debug components to show.
// Counters and error messages live in that context, so they start fresh in each test, while the
// thread name column width is shared by the whole process.
class Log_Test : public Base_Test {
 protected:
  // Set in the constructor because gtest runs it before SetUp, so the choice is in place when the
  // base fixture starts.
  Log_Test() { auto_context_ = false; }
  // The fake clocks are locals of the test bodies and are already gone here, so the host must drop
  // its pointer before base teardown or a later test reads the time.
  void TearDown() override {
    zr::host::set_fake_clock(nullptr);
    Base_Test::TearDown();
  }
};

TEST_F(Log_Test, PrintWithJournalDropsOneNewlineAndWritesPlainText) {
  make_context(true);
  base_print("abc\n");
  auto writes = journal().writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].type, ZR_JOURNAL_PLAIN);
  EXPECT_EQ(writes[0].text, "abc");
  EXPECT_GE(journal().flushes(), 1);
}

// The one newline is dropped and the empty rest still makes a write, so blank lines survive in the
// journal.
TEST_F(Log_Test, PrintOfABareNewlineIsAnEmptyWrite) {
  make_context(true);
  base_print("\n");
  auto writes = journal().writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].text, "");
}

TEST_F(Log_Test, LongTextReachesJournalInPiecesOf1024) {
  make_context(true);
  struct Case {
    size_t length;
    std::vector<size_t> pieces;
  };
  // Exact multiples must not leave an empty last piece: 2048 gives two writes, while 2500 gives
  // 1024 + 1024 + 452.
  const Case cases[] = {
      {1023, {1023}}, {1024, {1024}}, {2048, {1024, 1024}}, {2500, {1024, 1024, 452}}};
  for (const Case& c : cases) {
    journal().clear();
    std::string text;
    // The alphabet does not divide 1024 evenly (39 * 26 + 10), so the second piece starts at 'k'
    // and swapped or repeated pieces show up in the joined text.
    for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    base_print("%s", text.c_str());
    auto writes = journal().writes();
    ASSERT_EQ(writes.size(), c.pieces.size()) << c.length;
    std::string joined;
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].text.size(), c.pieces[i]);
      joined += writes[i].text;
    }
    EXPECT_EQ(joined, text);
  }
}

// The signs arrive through an argument, so a second formatting pass over the finished text would
// show here as a changed path or a bad read.
TEST_F(Log_Test, PercentSignsInPrintedTextStayText) {
  make_context(true);
  base_print("%s", "path %s%n%d");
  ASSERT_EQ(journal().writes().size(), 1u);
  EXPECT_EQ(journal().writes()[0].text, "path %s%n%d");
}

TEST_F(Log_Test, LevelsGoToJournalWithTheirTypes) {
  make_context(true, "INFO");
  struct Case {
    const char* level;
    int32_t type;
    std::string text;
  };
  // Levels match in any case, and the error and warning types carry the bare message. INFO is a
  // debug component, so it keeps its name as a prefix and appears only because make_context listed
  // it.
  const Case cases[] = {
      {"WARNING", ZR_JOURNAL_WARNING, "careful 1"}, {"dqw", ZR_JOURNAL_WARNING, "careful 1"},
      {"DQE", ZR_JOURNAL_ERROR, "careful 1"},       {"ERROR2", ZR_JOURNAL_ERROR, "careful 1"},
      {"Fatal", ZR_JOURNAL_ERROR, "careful 1"},     {"INFO", ZR_JOURNAL_PLAIN, "INFO: careful 1"},
  };
  for (const Case& c : cases) {
    journal().clear();
    base_log(c.level, "careful %d", 1);
    auto writes = journal().writes();
    ASSERT_EQ(writes.size(), 1u) << c.level;
    EXPECT_EQ(writes[0].type, c.type) << c.level;
    EXPECT_EQ(writes[0].text, c.text) << c.level;
  }
  // DQE, ERROR2 and Fatal count as errors, WARNING and dqw as warnings, and INFO as neither. None
  // of them ends the unit of work, as "ERROR" does.
  EXPECT_EQ(context()->error_count, 3);
  EXPECT_EQ(context()->warning_count, 2);

  // The message keeps its own newline; the journal line drops only the one added to it.
  journal().clear();
  base_log("WARNING", "two lines\n");
  ASSERT_EQ(journal().writes().size(), 1u);
  EXPECT_EQ(journal().writes()[0].text, "two lines\n");
}

TEST_F(Log_Test, WithoutJournalLevelsArePrefixedOnStdout) {
  // 999 milliseconds must not round the stamp up: it stays 07:08:09.
  zr::host::FakeClock clock{7, 8, 9, 999, 0, 0, 10000000};
  zr::host::set_fake_clock(&clock);
  make_context(false);
  Stdout_Capture out;
  base_log("WARNING", "w %d", 2);
  base_log("DQE", "e");
  std::string text = out.take();
  EXPECT_NE(text.find("07:08:09 main"), std::string::npos) << text;
  EXPECT_NE(text.find(": WARNING: w 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find(": ERROR: e\n"), std::string::npos) << text;
}

TEST_F(Log_Test, DebugComponentsShowOnlyWhenListed) {
  struct Case {
    const char* list;
    const char* component;
    int enabled;
  };
  // The list is split at single blanks, and a component is enabled when a token occurs inside it,
  // so "opt" enables "opt_debug_rlp" but not the reverse. The token "_all_" enables everything.
  const Case cases[] = {
      {nullptr, "INFO", 0},        {"", "INFO", 0},        {"", "_all_", 1},
      {"opt", "opt_debug_rlp", 1}, {"opt", "cpool", 0},    {"opt_perf cpool", "cpool", 1},
      {"_all_", "PERF", 1},        {"x _all_", "PERF", 1}, {"perf", "PERF", 0},  // case-sensitive
      {"opt  cpool", "zz", 1},      // two blanks: an empty token matches everything
      {"opt ", "zz", 1},            // trailing blank
      {"opt_debug_rlp", "opt", 0},  // the token must occur inside the component
  };
  make_context(true);
  for (const Case& c : cases) {
    base_set_debug_flags(c.list);
    EXPECT_EQ(base_debug_flag_enabled(c.component), c.enabled)
        << (c.list ? c.list : "(null)") << " / " << c.component;
  }
  base_set_debug_flags("opt");
  journal().clear();
  base_log("PERF", "hidden");
  base_log("opt_perf", "shown %d", 5);
  auto writes = journal().writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].text, "opt_perf: shown 5");
}

TEST_F(Log_Test, StdoutLinesCarryStampAndAlignedThreadNames) {
  zr::host::FakeClock clock{9, 5, 3, 250, 0, 0, 10000000};
  zr::host::set_fake_clock(&clock);
  make_context(false);
  Stdout_Capture out;
  base_print("first\n");
  std::string first = out.take();
  // The widest name so far may already be longer from earlier tests in this process; the
  // colon lines up after it.
  ASSERT_EQ(first.rfind("09:05:03 main", 0), 0u) << first;
  // The tail ": first\n" is eight characters, which checks the end of the line without depending
  // on the padding before the colon.
  EXPECT_EQ(first.substr(first.size() - 8), ": first\n") << first;

  // A thread with an 8-character name widens the column: "main" then needs four blanks.
  ZRHandle* h = zrGetHandle();
  ZRThreadAttributes attributes{};
  // The lambda captures nothing; the parent context comes in through the thread argument. The
  // worker needs its own context before it prints and ends it with base_term.
  attributes.function = [](void* parent) {
    base_init_thread("worker_8", nullptr, static_cast<Base_Thread_Local*>(parent));
    base_print("x\n");
    base_term();
  };
  attributes.argument = context();
  Stdout_Capture out2;
  ZRThread* t = h->zrThreadCreate(h, &attributes, nullptr, "w");
  // Destroying the thread has to wait for the worker, since its name must have widened the column
  // before "second" is printed.
  h->zrThreadDestroy(t);
  base_print("second\n");
  std::string text = out2.take();
  EXPECT_NE(text.find("09:05:03 worker_8: x\n"), std::string::npos) << text;
  // Four blanks pad "main" to the eight characters of "worker_8". A longer thread name used
  // earlier in this process would pad both lines further and break these exact matches.
  EXPECT_NE(text.find("09:05:03 main    : second\n"), std::string::npos) << text;
}

TEST_F(Log_Test, ErrorAndWarningLimitsOf5000) {
  make_context(true);
  // This makes 5001 calls, one past the limit. The count stops at 5001, so the FATAL after it is
  // neither counted nor written.
  for (int i = 0; i < 5001; ++i) base_log("DQE", "e%d", i);
  EXPECT_EQ(context()->error_count, 5001);
  EXPECT_EQ(journal().writes().size(), 5001u);
  base_log("FATAL", "dropped");
  EXPECT_EQ(context()->error_count, 5001);
  EXPECT_EQ(journal().writes().size(), 5001u);

  // Warnings have their own counter: 5002 calls leave it at 5001, although the error limit was
  // already reached.
  for (int i = 0; i < 5002; ++i) base_log("WARNING", "w");
  EXPECT_EQ(context()->warning_count, 5001);

  // "ERROR" still ends the unit of work after the limit dropped its message.
  journal().clear();
  EXPECT_FALSE(guarded([] { base_log("ERROR", "past the limit"); }));
  for (const auto& w : journal().writes()) EXPECT_NE(w.type, ZR_JOURNAL_ERROR) << w.text;
}

// Lower-case "error" raises after writing its message, so the journal holds both the text and the
// exception with code 11, and the assignment after the call is not reached.
TEST_F(Log_Test, ErrorLevelEndsTheUnitOfWork) {
  make_context(true);
  bool after = false;
  EXPECT_FALSE(guarded([&] {
    base_log("error", "table %s is gone", "demand_forecast");
    after = true;
  }));
  EXPECT_FALSE(after);
  const std::string text = journal().text();
  EXPECT_NE(text.find("table demand_forecast is gone"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR: ZRTException code = 11 (Error logged)"), std::string::npos) << text;
}

TEST_F(Log_Test, The501stJournalMessageSinceThePollPollsTheHost) {
  make_context(true);
  // With an abort pending, the poll raises: that shows exactly when it happens.
  int printed = 0;
  // The first 500 lines go out without a poll. The 501st raises inside base_print, before the
  // increment, so the counter stays at 500; the loop bound only has to lie beyond that.
  EXPECT_FALSE(guarded([&] {
    set_thread_status(ZR_THREAD_STATUS_ABORT);
    for (int i = 0; i < 600; ++i) {
      base_print("line\n");
      ++printed;
    }
  }));
  EXPECT_EQ(printed, 500);
}

TEST_F(Log_Test, ErrorMessagesAreRecordedWithoutNewlines) {
  make_context(true);
  // Both trailing newlines go, unlike printing, which drops one. The text variant does no
  // formatting, so "%n" is stored as it stands. Both calls raise error_count, but nothing reaches
  // the journal.
  base_add_error_message("bad row %d\n\n", 7);
  base_add_error_text("100% sure %n");
  ASSERT_NE(context()->error_messages_head, nullptr);
  EXPECT_STREQ(context()->error_messages_head->text, "bad row 7");
  EXPECT_STREQ(context()->error_messages_tail->text, "100% sure %n");
  EXPECT_EQ(context()->error_count, 2);
  EXPECT_TRUE(journal().writes().empty());
}

TEST_F(Log_Test, JournalWriteTextLeavesCallerTextAndWritesPieces) {
  make_context(true);
  // A writable array, so trimming the newline in place would be noticed by the comparison below.
  char text[] = "to the journal\n";
  base_journal_write_text(text, journal().journal(), pool());
  EXPECT_STREQ(text, "to the journal\n");
  ASSERT_EQ(journal().writes().size(), 1u);
  EXPECT_EQ(journal().writes()[0].text, "to the journal");
  // A null journal is accepted and writes nothing, so the count stays at one.
  base_journal_write_text("nowhere", nullptr, pool());
  EXPECT_EQ(journal().writes().size(), 1u);
}

TEST_F(Log_Test, JournalLogUsesTheGivenType) {
  make_context(true);
  base_journal_log(ZR_JOURNAL_TRACE, "trace %s\n", "t");
  ASSERT_EQ(journal().writes().size(), 1u);
  EXPECT_EQ(journal().writes()[0].type, ZR_JOURNAL_TRACE);
  EXPECT_EQ(journal().writes()[0].text, "trace t");
}

TEST_F(Log_Test, MemoryUsageCoversAllocationsSinceThePreviousCall) {
  make_context(true, "PERF");
  // Reporting also resets the totals, so this first call sets the starting point for the second.
  // PERF must be listed in the context or the line would not appear.
  base_print_memory_usage();
  void* a = BASE_MALLOC(1000);
  void* b = BASE_MALLOC(24);
  BASE_FREE(a, 1000);
  base_free(nullptr, 100, __FILE__, __LINE__);  // lowers the total, frees nothing
  journal().clear();
  base_print_memory_usage();
  auto writes = journal().writes();
  ASSERT_EQ(writes.size(), 1u);
  // 1000 + 24 - 1000 - 100 = -76 bytes in two calls; the line's own scratch blocks are
  // counted only after its figures were taken.
  EXPECT_EQ(writes[0].text,
            "PERF: Total memory consumed is -76.000000  and total calls to malloc is 2.000000 ");
  EXPECT_EQ(base_memory_total_bytes(), 0.0);
  EXPECT_EQ(base_memory_total_calls(), 0.0);
  // Freed only after the totals were checked, because it would take the byte total to -24.
  BASE_FREE(b, 24);
}

}  // namespace
