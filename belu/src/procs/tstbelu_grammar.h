// The grammar of the statement TSTBELU and the slots of its options (all quoted texts).
#ifndef BELU_PROCS_TSTBELU_GRAMMAR_H
#define BELU_PROCS_TSTBELU_GRAMMAR_H

#include <zr/zrproc.h>

enum Tstbelu_Option_Slot {
  TSTBELU_SLOT_RUN = 1,
  TSTBELU_SLOT_INPUT = 2,
  TSTBELU_SLOT_OUTPUT = 3,
  TSTBELU_SLOT_TRACE = 4,
};

// The constant descriptor template of the TSTBELU grammar.
const Grammar_Descriptor* tstbelu_grammar_template(void);

#endif
