// The TSTBELU grammar in the host's table form. Tokens 1-19 are the host's common tokens; the
// statement's own tokens follow, and the non-terminals are numbered after them: 27 program,
// 28 statement, 29 option-list, 30 option. Each rule is its length and then its symbols last
// first; -k is semantic action k, which stores the option's text in its slot.
#include "procs/tstbelu_grammar.h"

#include "procs/grammar_tables.h"

namespace {

constexpr std::string_view kTokenTexts[] = {
    "ENDJB",     "NAMEX",     "QS",        "INT",       "NBR",       "COMPOUND", "FMT",
    "DATE",      "TIME",      "DATETIME",  "MISSING",   "VLITERAL",  "CATNAME",  "QDXDS",
    "RESERVED1", "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5", "=",        "INPUT",
    "OUTPUT",    "RUN",       "TRACE",     "TSTBELU$",  "$$$"};
constexpr int kLastSymbol = 30;

constexpr auto kTokens = make_grammar_token_table<grammar_token_bytes(kTokenTexts)>(kTokenTexts);

constexpr int16_t kRules[] = {
    2, 26, 28,          // program: statement "$$$"
    3, 1,  29, 25,      // statement: "TSTBELU$" option-list ENDJB
    0,                  // option-list: (empty)
    2, 29, 30,          // option-list: option option-list
    4, -1, 3,  20, 23,  // option: RUN "=" QS
    4, -2, 3,  20, 21,  // option: INPUT "=" QS
    4, -3, 3,  20, 22,  // option: OUTPUT "=" QS
    4, -4, 3,  20, 24,  // option: TRACE "=" QS
};
constexpr int16_t kRuleStart[] = {0, 3, 7, 8, 11, 16, 21, 26, 31};
constexpr int16_t kRuleLhs[] = {27, 28, 29, 29, 30, 30, 30, 30, 0};
constexpr int kRuleCount = 8;

// Action k's list: its count, then MCN_ACTION_OPTION, the slot and the value type.
constexpr int16_t kActionOffsets[] = {-1, 0, 4, 8, 12};
constexpr int16_t kActionLists[] = {
    3, MCN_ACTION_OPTION, TSTBELU_SLOT_RUN,    MCN_VALUE_TEXT,  // 1
    3, MCN_ACTION_OPTION, TSTBELU_SLOT_INPUT,  MCN_VALUE_TEXT,  // 2
    3, MCN_ACTION_OPTION, TSTBELU_SLOT_OUTPUT, MCN_VALUE_TEXT,  // 3
    3, MCN_ACTION_OPTION, TSTBELU_SLOT_TRACE,  MCN_VALUE_TEXT,  // 4
};
constexpr int kActionCount = 4;

const Grammar_Descriptor kTemplate =
    make_grammar_descriptor(kTokens, {kRules, kRuleStart, kRuleLhs, kRuleCount, kActionOffsets,
                                      kActionLists, kActionCount, kLastSymbol});

}  // namespace

const Grammar_Descriptor* tstbelu_grammar_template(void) {
  return &kTemplate;
}
