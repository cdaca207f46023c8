// The host's statement parser driven by the BELU grammar tables: options in any order and
// case, their slots and value types, and the statements it refuses.
#include <gtest/gtest.h>
#include <zr/host.h>
#include <zr/zrhostproc.h>

#include <cstdio>
#include <map>
#include <string>

#include "procs/belu_grammar.h"

namespace {

// Runs BELU statements through the host parser and checks the slots, error texts and trace lines
// that come out. The parse helper captures stdout around one parser call, and its callback copies
// the given options into this struct, so the tests work on plain values after the parser has
// returned. Accepted statements are judged by their maps, refused ones by status and exact output.
struct Parsed {
  int32_t status = -1;
  bool has_result = false;
  std::map<int, double> numbers;     // given number slots
  std::map<int, std::string> texts;  // given text slots
  std::string output;                // what the parser wrote
};

Parsed parse(const std::string& statement, int32_t trace = 0) {
  Parsed p;
  // The parser receives a pointer to a local copy, so a change it makes to the descriptor's own
  // fields does not carry over to the next parse.
  Grammar_Descriptor grammar = *belu_grammar_template();
  testing::internal::CaptureStdout();
  p.status = zr::host::parse_statement_text(
      &grammar, statement, trace, [&](int32_t, const MCN_Parse_Result* r) {
        // The callback accepts a null result; has_result then stays false and the maps stay empty.
        if (r == nullptr) return;
        p.has_result = true;
        for (int slot = 0; slot < r->slot_count; ++slot) {
          const MCN_Option_Slot& s = r->options[slot];
          // Slots not given are left out of the maps, which keeps an absent option distinct from
          // one set to 0.
          if (!s.given) continue;
          if (slot == SLOT_TRACE) {
            // The text is built from its stored length instead of relying on a terminator. TRACE
            // is the one slot read as text here; another text option would have to be added to
            // this condition.
            p.texts[slot] = std::string(s.text, static_cast<size_t>(s.value.text_length));
          } else {
            p.numbers[slot] = s.value.number;
          }
        }
      });
  std::fflush(stdout);
  p.output = testing::internal::GetCapturedStdout();
  return p;
}

TEST(Grammar_Test, OptionsInAnyOrderAndCase) {
  Parsed p = parse(
      "belu workflow=2 Current_Period=7 OPT_START_PERIOD=-3 opt_end_period=9\n"
      "  MAX_CPU_THREADS=4 MAX_NUM_INSTANCES=5 OPT_WRITE=1 DQMODE=1 OPEMODE=1\n"
      "  SOLVER_TIME_LIMIT=60 SAMPLING_LEVEL=2 TRACE='Rlp Dp';");
  ASSERT_EQ(p.status, 0) << p.output;
  EXPECT_TRUE(p.has_result);
  const std::map<int, double> numbers = {
      {SLOT_WORKFLOW, 2},           {SLOT_CURRENT_PERIOD, 7},  {SLOT_OPT_START_PERIOD, -3},
      {SLOT_OPT_END_PERIOD, 9},     {SLOT_MAX_CPU_THREADS, 4}, {SLOT_MAX_NUM_INSTANCES, 5},
      {SLOT_OPT_WRITE, 1},          {SLOT_DQMODE, 1},          {SLOT_OPEMODE, 1},
      {SLOT_SOLVER_TIME_LIMIT, 60}, {SLOT_SAMPLING_LEVEL, 2}};
  // Comparing the whole map also proves that no further number slot was marked as given.
  EXPECT_EQ(p.numbers, numbers);
  EXPECT_EQ(p.texts[SLOT_TRACE], "Rlp Dp");
  EXPECT_EQ(p.output, "");
}

TEST(Grammar_Test, EmptyOptionListAndRepeatedOption) {
  Parsed p = parse("BELU;");
  EXPECT_EQ(p.status, 0);
  EXPECT_TRUE(p.numbers.empty());
  // The last of a repeated option holds; a doubled quote is one quote.
  p = parse("BELU WORKFLOW=1 WORKFLOW=3 TRACE=\"a\"\"b\";");
  // Printing the parser's output on failure shows its own error message next to the status.
  ASSERT_EQ(p.status, 0) << p.output;
  EXPECT_EQ(p.numbers[SLOT_WORKFLOW], 3);
  EXPECT_EQ(p.texts[SLOT_TRACE], "a\"b");
}

TEST(Grammar_Test, RefusedStatements) {
  struct Case {
    const char* statement;
    const char* output;
  };
  const Case cases[] = {
      {"BELU WORKFLOW=;",
       "ERROR: Syntax error at line 1 column 15 near \";\": expected an integer.\n"},
      {"BELU WORKFLOW 1;", "ERROR: Syntax error at line 1 column 15 near \"1\": expected =.\n"},
      {"BELU WORKFLOW=1.5;",
       "ERROR: Syntax error at line 1 column 15 near \"1.5\": expected an integer.\n"},
      // Beyond 32 bits a number is no integer.
      {"BELU CURRENT_PERIOD=2147483648;",
       "ERROR: Syntax error at line 1 column 21 near \"2147483648\": expected an integer.\n"},
      {"BELU TRACE=abc;",
       "ERROR: Syntax error at line 1 column 12 near \"abc\": expected a quoted string.\n"},
      {"BELU\n  FOO=1;",
       "ERROR: Syntax error at line 2 column 3 near \"FOO\": expected one of: ;, "
       "CURRENT_PERIOD, DQMODE, INSTANCE_TABLE, MAX_CPU_THREADS, MAX_NUM_INSTANCES, OPEMODE, "
       "OPT_END_PERIOD, OPT_START_PERIOD, OPT_WRITE, SAMPLING_LEVEL, SOLVER_TIME_LIMIT, TRACE, "
       "WORKFLOW.\n"},
      {"BELU WORKFLOW=1",
       "ERROR: Syntax error at line 1 column 16 near the end of the statement: expected one "
       "of: ;, CURRENT_PERIOD, DQMODE, INSTANCE_TABLE, MAX_CPU_THREADS, MAX_NUM_INSTANCES, "
       "OPEMODE, OPT_END_PERIOD, OPT_START_PERIOD, OPT_WRITE, SAMPLING_LEVEL, "
       "SOLVER_TIME_LIMIT, TRACE, WORKFLOW.\n"},
      {"BELU TRACE='abc;",
       "ERROR: The quoted string that begins at line 1 column 12 is not ended.\n"},
      {"BELU INSTANCE_TABLE=(;",
       "ERROR: Syntax error at line 1 column 21 near \"(\": expected one of: a name, a quoted "
       "string, a two-level name, a format name, a name literal.\n"},
      {"BELU INSTANCE_TABLE='/no/such/folder/instances';",
       "ERROR: Data set /no/such/folder/instances does not exist.\n"},
      {"BELU INSTANCE_TABLE=nolib.instances;", "ERROR: Library NOLIB is not assigned.\n"},
      {"BELU CURRENT_PERIOD=1; WORKFLOW=2;",
       "ERROR: Syntax error at line 1 column 24 near \"WORKFLOW\": expected the end of the "
       "statement.\n"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.statement);
    EXPECT_EQ(p.status, 1) << c.statement;
    // The match is on the complete output, so a second error or a stray trace line would fail the
    // case too.
    EXPECT_EQ(p.output, c.output) << c.statement;
  }
}

TEST(Grammar_Test, TraceFlagsReportTokensRulesAndSlots) {
  // The 7 in the expected text is the slot WORKFLOW fills, so renumbering the slots changes this
  // output.
  Parsed p = parse("BELU WORKFLOW=2;", MCN_TRACE_SEMANTIC);
  EXPECT_EQ(p.output, "SEM: slot 7 = 2\n");
  // The syntax flag alone reports rules and tokens, including a separate end token after the
  // semicolon.
  p = parse("BELU;", MCN_TRACE_SYNTAX);
  EXPECT_EQ(p.output,
            "SYN: rule 1\nSYN: rule 2\nSYN: token BELU \"BELU\"\nSYN: rule 3\n"
            "SYN: token ENDJB \";\"\nSYN: token $$$ the end of the statement\n");
}

}  // namespace
