// The BELU grammar in the host's table form. Tokens 1-19 are the host's common tokens; the
// statement's own tokens follow in the order of the token table, and the non-terminals are
// numbered after them: 38 program, 39 statement, 40 option-list, 41 option,
// 42 data-set-reference, 43 data-set-name, 44 parentheses. Each rule is its length and then
// its symbols last first; -k is semantic action k, which stores the option's value in its
// slot.
#include "procs/belu_grammar.h"

#include "procs/grammar_tables.h"

namespace {

constexpr int kTokenCount = 37;
constexpr int kLastSymbol = 44;

constexpr std::string_view kTokenTexts[kTokenCount] = {"ENDJB",
                                                       "NAMEX",
                                                       "QS",
                                                       "INT",
                                                       "NBR",
                                                       "COMPOUND",
                                                       "FMT",
                                                       "DATE",
                                                       "TIME",
                                                       "DATETIME",
                                                       "MISSING",
                                                       "VLITERAL",
                                                       "CATNAME",
                                                       "QDXDS",
                                                       "RESERVED1",
                                                       "RESERVED2",
                                                       "RESERVED3",
                                                       "RESERVED4",
                                                       "RESERVED5",
                                                       "(",
                                                       ")",
                                                       "=",
                                                       "CURRENT_PERIOD",
                                                       "DQMODE",
                                                       "INSTANCE_TABLE",
                                                       "MAX_CPU_THREADS",
                                                       "MAX_NUM_INSTANCES",
                                                       "OPEMODE",
                                                       "OPT_END_PERIOD",
                                                       "OPT_START_PERIOD",
                                                       "OPT_WRITE",
                                                       "BELU$",
                                                       "SAMPLING_LEVEL$",
                                                       "SOLVER_TIME_LIMIT$",
                                                       "TRACE",
                                                       "WORKFLOW",
                                                       "$$$"};

constexpr auto kTokens = make_grammar_token_table<grammar_token_bytes(kTokenTexts)>(kTokenTexts);
static_assert(grammar_token_bytes(kTokenTexts) == 323);

constexpr int16_t kRules[] = {
    2, 37,  39,          // program: statement "$$$"
    3, 1,   40, 32,      // statement: "BELU$" option-list ENDJB
    0,                   // option-list: (empty)
    2, 40,  41,          // option-list: option option-list
    4, -1,  42, 22, 25,  // option: INSTANCE_TABLE "=" data-set-reference
    4, -2,  3,  22, 35,  // option: TRACE "=" QS
    4, -3,  4,  22, 30,  // option: OPT_START_PERIOD "=" INT
    4, -4,  4,  22, 29,  // option: OPT_END_PERIOD "=" INT
    4, -5,  4,  22, 26,  // option: MAX_CPU_THREADS "=" INT
    4, -6,  4,  22, 36,  // option: WORKFLOW "=" INT
    4, -7,  4,  22, 27,  // option: MAX_NUM_INSTANCES "=" INT
    4, -8,  4,  22, 31,  // option: OPT_WRITE "=" INT
    4, -9,  4,  22, 23,  // option: CURRENT_PERIOD "=" INT
    4, -10, 4,  22, 24,  // option: DQMODE "=" INT
    4, -11, 4,  22, 28,  // option: OPEMODE "=" INT
    4, -12, 4,  22, 34,  // option: SOLVER_TIME_LIMIT$ "=" INT
    4, -13, 4,  22, 33,  // option: SAMPLING_LEVEL$ "=" INT
    2, 44,  43,          // data-set-reference: data-set-name parentheses
    1, 2,                // data-set-name: NAMEX
    1, 12,               // data-set-name: VLITERAL
    1, 6,                // data-set-name: COMPOUND
    1, 7,                // data-set-name: FMT
    1, 3,                // data-set-name: QS
    0,                   // parentheses: (empty)
    2, 21,  20,          // parentheses: "(" ")"
};
constexpr int16_t kRuleStart[] = {0,  3,  7,  8,  11, 16, 21, 26, 31, 36, 41, 46, 51,
                                  56, 61, 66, 71, 76, 79, 81, 83, 85, 87, 89, 90, 93};
constexpr int16_t kRuleLhs[] = {38, 39, 40, 40, 41, 41, 41, 41, 41, 41, 41, 41, 41,
                                41, 41, 41, 41, 42, 43, 43, 43, 43, 43, 44, 44, 0};
constexpr int kRuleCount = 25;

// Action k's list: its count, then MCN_ACTION_OPTION, the slot and the value type.
constexpr int16_t kActionOffsets[] = {-1, 0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48};
constexpr int16_t kActionLists[] = {
    3,
    2,
    SLOT_INSTANCE_TABLE,
    MCN_VALUE_DATA_SET,  // 1
    3,
    2,
    SLOT_TRACE,
    MCN_VALUE_TEXT,  // 2
    3,
    2,
    SLOT_OPT_START_PERIOD,
    MCN_VALUE_NUMBER,  // 3
    3,
    2,
    SLOT_OPT_END_PERIOD,
    MCN_VALUE_NUMBER,  // 4
    3,
    2,
    SLOT_MAX_CPU_THREADS,
    MCN_VALUE_NUMBER,  // 5
    3,
    2,
    SLOT_WORKFLOW,
    MCN_VALUE_NUMBER,  // 6
    3,
    2,
    SLOT_MAX_NUM_INSTANCES,
    MCN_VALUE_NUMBER,  // 7
    3,
    2,
    SLOT_OPT_WRITE,
    MCN_VALUE_NUMBER,  // 8
    3,
    2,
    SLOT_CURRENT_PERIOD,
    MCN_VALUE_NUMBER,  // 9
    3,
    2,
    SLOT_DQMODE,
    MCN_VALUE_NUMBER,  // 10
    3,
    2,
    SLOT_OPEMODE,
    MCN_VALUE_NUMBER,  // 11
    3,
    2,
    SLOT_SOLVER_TIME_LIMIT,
    MCN_VALUE_NUMBER,  // 12
    3,
    2,
    SLOT_SAMPLING_LEVEL,
    MCN_VALUE_NUMBER,  // 13
};
constexpr int kActionCount = 13;

const Grammar_Descriptor kTemplate =
    make_grammar_descriptor(kTokens, {kRules, kRuleStart, kRuleLhs, kRuleCount, kActionOffsets,
                                      kActionLists, kActionCount, kLastSymbol});

}  // namespace

const Grammar_Descriptor* belu_grammar_template(void) {
  return &kTemplate;
}
