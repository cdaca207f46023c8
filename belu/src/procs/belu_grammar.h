// The grammar of the statement BELU and the slots of its options.
#ifndef BELU_PROCS_BELU_GRAMMAR_H
#define BELU_PROCS_BELU_GRAMMAR_H

#include <zr/zrproc.h>

enum Belu_Option_Slot {
  SLOT_INSTANCE_TABLE = 2,
  SLOT_TRACE = 3,
  SLOT_OPT_START_PERIOD = 4,
  SLOT_OPT_END_PERIOD = 5,
  SLOT_MAX_CPU_THREADS = 6,
  SLOT_WORKFLOW = 7,
  SLOT_MAX_NUM_INSTANCES = 8,
  SLOT_OPT_WRITE = 9,
  SLOT_CURRENT_PERIOD = 10,
  SLOT_DQMODE = 11,
  SLOT_OPEMODE = 12,
  SLOT_SOLVER_TIME_LIMIT = 13,
  SLOT_SAMPLING_LEVEL = 14,
};

// The constant descriptor template of the BELU grammar.
const Grammar_Descriptor* belu_grammar_template(void);

#endif
