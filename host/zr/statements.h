// The statement runner of the zr program: zr FILE..., zr -e TEXT, with the host options.
#ifndef ZR_STATEMENTS_H
#define ZR_STATEMENTS_H

#include <cstdio>

// Prints what zr does and every option.
void zr_print_usage(std::FILE* out);

// Runs the statements that the command line names and returns the program's exit status:
// 0 when every step returned 0, else the largest return code (at most 255); 2 for a command
// line that cannot be run.
int zr_run_statements(int argc, char** argv);

#endif
