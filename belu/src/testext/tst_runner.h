// The registry of named tests and the runner that runs those selected by the RUN= text, one
// by one, each in a fresh pool and data-access environment under its own guard.
//
// A test is a function without arguments that returns 1 when it passed and 0 when it failed;
// a failed check or an "ERROR" log inside it counts as a failure too, and the remaining tests
// still run. Tests registered by the test extension are listed in tst_registry.cpp.
#ifndef BELU_TESTEXT_TST_RUNNER_H
#define BELU_TESTEXT_TST_RUNNER_H

#include <cstdint>

typedef int32_t (*Test_Function)(void);

struct Test_Registry_Entry {
  const char* name;   // matched against the RUN= text
  const char* owner;  // who answers for the test, printed in the summary
  Test_Function function;
  int32_t status;  // 1 at registration; then the test's result, 0 after a fatal error
};

extern "C" {

// Set by the test instance's run operation; tests read the input and output folders.
extern const char* tst_run_name;
extern const char* tst_input_path;
extern const char* tst_output_path;

// The tests of the test extension, in their order, ended by an entry without a name.
extern const Test_Registry_Entry tst_registered_tests[];

// Fills the registry (a list in the calling thread's pool) from a table ended by an entry
// without a name, each entry with status 1.
void tst_registry_build(const Test_Registry_Entry* table);
void tst_registry_free(void);

// Runs the registry's tests that tst_run_name selects; returns the number that failed.
int32_t tst_run_tests(void);
}

#endif
