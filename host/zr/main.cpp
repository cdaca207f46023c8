// zr: the host program. Each subcommand lives with the service it drives; main only dispatches.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <zr/host.h>

#include "../ext/zredcm/csv.h"
#include "../ext/zredcm/file_replace.h"
#include "../ext/zredcm/table_store.h"
#include "statements.h"

int main(int argc, char** argv) {
  // A write past the limit on file size (ulimit -f) fails with EFBIG, as a full disk does, so
  // that it fails the table being written; the signal's default would end every other
  // table's work with it, without a word.
  ::signal(SIGXFSZ, SIG_IGN);
  // Every thread allocates from the one heap of the C library. Its default gives each thread
  // that meets another in malloc an arena of its own, and an arena holds 64 MB of address space
  // from its first block to the end of the process: a chunk run on 8 workers would leave half a
  // gigabyte of a `ulimit -v` taken for every chunk after it. The engine's own memory comes
  // from its pools, which keep a shard per thread, so what still goes through malloc (the LP
  // solver, the C++ containers, SQLite) meets another thread rarely.
  ::mallopt(M_ARENA_MAX, 1);
  zr::zredcm::configure_sqlite();
  zr::host::arm_allocation_faults();
  // zr import and zr export name their files when memory runs out, from their first
  // allocation on: they are found before anything is copied.
  if (argc >= 2 && (std::strcmp(argv[1], "import") == 0 || std::strcmp(argv[1], "export") == 0)) {
    zr::zredcm::hold_ending_signals_to_exit();
  }
  if (argc >= 2 && std::strcmp(argv[1], "import") == 0) {
    return zr::zredcm::run_import_command(argc - 2, argv + 2, std::cout, std::cerr);
  }
  if (argc >= 2 && std::strcmp(argv[1], "export") == 0) {
    return zr::zredcm::run_export_command(argc - 2, argv + 2, std::cout, std::cerr);
  }
  try {
    if (argc < 2) {
      zr_print_usage(stderr);
      return 2;
    }
    return zr_run_statements(argc, argv);
  } catch (const std::bad_alloc&) {
    // Memory ran out outside every statement (reading the command line, between steps): the
    // program says so and ends, as it would on any other failure of its own.
    std::fflush(stdout);
    std::fputs("zr: out of memory\n", stderr);
    return 255;
  }
}
