// The parse scaffolding that the procedure front ends share: the parse state, the grammar
// descriptor made from a module's constant template, and the call of the host's parser.
#ifndef BELU_PROCS_PARSE_SUPPORT_H
#define BELU_PROCS_PARSE_SUPPORT_H

#include <zr/zrproc.h>

// Return codes of the set-up, shared by the front ends.
constexpr int32_t kRcParserNotReady = 1012;
constexpr int32_t kRcNoMemory = 1016;

// Allocates the parse state, registers it with the host's parser and reads the host's DEBUG
// option into its trace flags. Ends the step with 1016 when the state cannot be allocated.
Parse_State* belu_parse_setup(void);

// A descriptor filled from the module's template. Ends the step with 1016 on failure.
Grammar_Descriptor* belu_build_grammar(const Grammar_Descriptor* grammar_template);

// Parses the running statement. Ends the step with 1012 when a parser callback handle
// cannot be made.
void belu_parse_statement(Grammar_Descriptor* grammar, Parse_State* state, int32_t reserved);

// The module data pointer the host gave mcn_main (each front end keeps it).
void* belu_module_data(void);

#endif
