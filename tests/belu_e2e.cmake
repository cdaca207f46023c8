# Statement BELU: unit tests of the statement parser, the text helpers and the message
# catalog, and end-to-end runs of zr.
file(GLOB PROCS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/procs/*_test.cpp)
if(PROCS_TESTS)
  add_executable(procs_tests ${PROCS_TESTS}
                 ${PROJECT_SOURCE_DIR}/belu/src/procs/text_helpers.cpp
                 ${PROJECT_SOURCE_DIR}/belu/src/procs/belu_grammar.cpp)
  belu_test_program(procs_tests)
  target_include_directories(procs_tests PRIVATE ${PROJECT_SOURCE_DIR}/belu/src
                                               ${CMAKE_CURRENT_LIST_DIR}/procs)
  target_link_libraries(procs_tests PRIVATE zrhost GTest::gtest_main GTest::gmock)
  add_dependencies(procs_tests belu belucat)
  belu_gtest(procs_tests procs)
endif()

# A stand-in engine that prints the Command it receives, in a module folder of its own.
add_library(belu_echo_engine SHARED ${CMAKE_CURRENT_LIST_DIR}/e2e_belu/command_echo_engine.cpp)
target_include_directories(belu_echo_engine PRIVATE ${PROJECT_SOURCE_DIR}/belu/src
                                                    ${PROJECT_SOURCE_DIR}/host/include)
set_target_properties(belu_echo_engine PROPERTIES OUTPUT_NAME zrbelu
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/echo_engine)

# These scripts start zr some dozens of times each; under the sanitizers, beside the other
# tests on a busy machine, that can take minutes.
if(TARGET zr)
  add_test(NAME belu_e2e_statements
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_belu/run.sh $<TARGET_FILE:zr>
                   ${BELU_MODULE_DIR} $<TARGET_FILE:belu_echo_engine>)
  set_tests_properties(belu_e2e_statements PROPERTIES LABELS e2e TIMEOUT 900)
endif()

# The optimisation service end to end: task graphs, data-quality mode, failing chunks, shared
# data paths and the workflows, on a small library.
if(TARGET zr)
  add_test(NAME belu_e2e_service COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_service/run.sh
                                         $<TARGET_FILE:zr>)
  set_tests_properties(belu_e2e_service PROPERTIES LABELS e2e TIMEOUT 600
                                                    ENVIRONMENT BELU_TEST_HOOKS=${BELU_TEST_HOOKS})
endif()

# The zr program as a user meets it: usage, statement files, names, encodings, the example,
# a moved and an installed build.
if(TARGET zr)
  add_test(NAME zr_e2e_program
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_zr/program.sh $<TARGET_FILE:zr>
                   ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${CMAKE_COMMAND})
  set_tests_properties(zr_e2e_program PROPERTIES LABELS e2e TIMEOUT 900)
endif()

# The hotel libraries of scripts/gen_hotel.py: the bundled example is the generator's output,
# and generated libraries load without error findings.
zr_e2e(zr_e2e_example_library example_library.sh 600)

# Workflow 1 on the example hotel: the result tables checked against the inputs.
zr_e2e(zr_e2e_example_workflow1 example_workflow1.sh 600)

# Workflow 3 on a small generated hotel: the time-DP tables checked against the inputs, the
# same with four workers.
zr_e2e(zr_e2e_workflow3 example_workflow3.sh 900)

# Workflow 3 with a control group over two room types: that instance fails with a finding
# (also in data-quality mode), the next one writes its results.
zr_e2e(zr_e2e_workflow3_group_room_types workflow3_group_room_types.sh 600)

# Workflow 2 on a small generated hotel with four scenarios: the result tables checked against
# the inputs, the same with four workers.
zr_e2e(zr_e2e_workflow2 example_workflow2.sh 900)

# One bad input row ends its own instance, never the run (workflow 1 on two generated hotels,
# made into table files by scripts/make_library.sh).
zr_e2e(zr_e2e_one_bad_row one_bad_row.sh 600)

# A value no hotel has, or whose arithmetic no night holds (a booking curve of 20,000,000 days,
# a quantity or a count sold of billions, an elasticity of 1e9, workflow 3's night past the
# calendar), stops its own hotel with a finding; the other hotel is published.
zr_e2e(zr_e2e_values_in_range values_in_range.sh 900)

# A refused value reads back as itself (100000001, not 1e+08), in the message and the finding.
zr_e2e(zr_e2e_refused_values refused_values.sh 1200)

# An optional table without rows for an instance warns about that instance alone, the same
# whatever MAX_NUM_INSTANCES= is (workflows 1 and 3).
zr_e2e(zr_e2e_optional_rows_by_chunk optional_rows_by_chunk.sh 1200)

# TSTBELU's INPUT= and OUTPUT= that are not folders: one ERROR naming the test and the option.
zr_e2e(zr_e2e_tstbelu_folders tstbelu_folders.sh 600)

# The staging folder .replace is 0700 under any umask, and mended when left with another mode,
# for root and for an ordinary user.
zr_e2e(zr_e2e_staging_umask staging_umask.sh 900)

# Texts cut to a byte width (a value longer than its column, a value a finding quotes) keep
# whole UTF-8 characters; in Latin-1 the cut is at the byte.
zr_e2e(zr_e2e_text_cuts text_cuts.sh 300)

# Table files that cannot be read or written: one error naming the file, findings in
# data-quality mode, earlier results kept.
zr_e2e(zr_e2e_bad_table_files bad_table_files.sh 1200)

# Text widths a table file declares (below 1, past the widest, wrapping an int, gigabytes, under
# a limit of address space) and a 16 MB text in a column without a width: the table's data path
# fails with an error naming the file and the column, the other is published.
zr_e2e(zr_e2e_input_widths input_widths.sh 900)

# A table of the wrong shape fails its own data path only; a library of another workflow is
# told so.
zr_e2e(zr_e2e_wrong_columns wrong_columns.sh 900)

# Every column a run reads, from the table catalogues, missing or of another kind in one data
# path's table: that path's instances fail, the other's are optimised.
if(TARGET zr)
  add_executable(belu_read_catalogue ${CMAKE_CURRENT_LIST_DIR}/e2e_zr/read_catalogue.cpp)
  belu_test_program(belu_read_catalogue)
  target_include_directories(belu_read_catalogue PRIVATE ${PROJECT_SOURCE_DIR}/belu/src
                                                         ${PROJECT_SOURCE_DIR}/host/include)
  target_link_libraries(belu_read_catalogue PRIVATE zrbelu zrhost)
  add_test(NAME zr_e2e_every_column_read
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_zr/every_column_read.sh $<TARGET_FILE:zr>
                   ${PROJECT_SOURCE_DIR} $<TARGET_FILE:belu_read_catalogue>)
  # The longest tests start first, so that the short ones fill the other workers at the end
  # instead of waiting behind them.
  set_tests_properties(zr_e2e_every_column_read PROPERTIES LABELS e2e TIMEOUT 4500 COST 1000)
endif()

# The data-quality report: each defect once, no dq_messages from a normal run, missing
# forecast-output tables named.
zr_e2e(zr_e2e_dq_report dq_report.sh 600)

# Column names from cells of by_var_list that no query can take (an SQL word, a blank, a quote,
# a semicolon, a letter outside ASCII) fail their own data path with a finding naming them.
zr_e2e(zr_e2e_column_names_from_cells column_names_from_cells.sh 600)

# Parameter values a user types: a row that is no valid value fails its own hotel with the
# value and the valid values (a finding in data-quality mode), the other hotel runs; an
# unknown sampling level is warned about (workflow 2 on a tiny generated library).
zr_e2e(zr_e2e_bad_parameters bad_parameters.sh 600)

# An instance row naming a data path that does not exist leaves out its instances only.
zr_e2e(zr_e2e_missing_data_path missing_data_path.sh 300)

# Parameter rows: a refused forecast-instance row stops its hotel, a parameter given twice is
# warned about with both values, messages quote the real range.
zr_e2e(zr_e2e_parameter_rows parameter_rows.sh 300)

# A run that fails, is stopped or runs beside another leaves each data path's result tables
# whole: all the earlier run's or all a complete run's. The failure at each write point needs
# the test build's failure injection.
if(TARGET zr)
  if(BELU_FAULT_INJECTION)
    add_test(NAME zr_e2e_whole_result_sets
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_zr/whole_result_sets.sh $<TARGET_FILE:zr>
                     ${PROJECT_SOURCE_DIR})
    set_tests_properties(zr_e2e_whole_result_sets PROPERTIES LABELS e2e TIMEOUT 3300 COST 900)
  endif()
  add_test(NAME zr_e2e_runs_at_once
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_zr/runs_at_once.sh $<TARGET_FILE:zr>
                   ${PROJECT_SOURCE_DIR})
  set_tests_properties(zr_e2e_runs_at_once PROPERTIES LABELS e2e TIMEOUT 600)
endif()

# The write side of a data path: a staging folder that is a link or a file, leftovers of a
# killed run, a data folder that cannot take results, tables of failed instances, one folder
# under two names, a table's mode, a result table that is a link or spelled otherwise.
zr_e2e(zr_e2e_write_side write_side.sh 900)

# Memory that runs out while a data path's tables go in place, at each allocation of hotel1's
# publication (once or from then on; one path a chunk, or both in one): hotel1 holds all its
# earlier tables and an ERROR names it as memory, or all of this run's and nothing says it
# failed; hotel2 goes in place; nothing is left staged that the next run does not remove.
if(BELU_FAULT_INJECTION)
  zr_e2e(zr_e2e_publication_memory publication_memory.sh 2400)
endif()

# A data path's folder name: quotes, parentheses, semicolons and letters outside ASCII run like
# any other name; a name the table services cannot be given fails its own path's instances.
zr_e2e(zr_e2e_folder_names folder_names.sh 600)

# A chain of 150 one-instance hotels under the limit of open files: a low soft limit is raised
# and every hotel is published; under a low hard limit the paths without descriptors fail alone,
# the others are published. Smaller chains: fewer threads where the limit cannot hold them all,
# and paths admitted by how many descriptors are open when the run is started with some left
# open high up.
zr_e2e(zr_e2e_chain_scale chain_scale.sh 1200)

# Data paths that lie one inside the other ('hotel1' and 'hotel1/sub', '.' and 'hotel2'): the
# folder that fills up fails its own path alone, and the other path is published whole; each on
# a file system of its own, their folders of one inode number are two paths.
zr_e2e(zr_e2e_nested_paths nested_paths.sh 600)

# Whose a debug table is: a data path's opt_write/ that leads where a data path keeps its tables
# (a link to another path or to its own folder, a path nested there, one published before), to
# a staging folder or nowhere fails that path alone, naming both, and takes no more tables; the
# other path is published whole with its inputs untouched.
zr_e2e(zr_e2e_debug_folders debug_folders.sh 300)

# What another program leaves beside a result table (a write-ahead log and its index, a link, a
# second link or a folder at the log's name, a live writer): every reader of a published path
# sees exactly that run's tables, the table staying in write-ahead log mode, or the path fails
# before anything changes; a killed writer's log is part of the earlier table, and dq_messages
# keeps its rows and takes the run's findings after them.
zr_e2e(zr_e2e_beside_results beside_results.sh 600)

# zr import over an earlier table (plain, with committed rows a killed writer left in its
# write-ahead log, with a killed writer's hot journal over a spilled update), ended by strace at
# each system call from the making of its temporary file to its exit: by SIGKILL (readers then
# see exactly the earlier rows or exactly the new ones, and neither a failing import nor a table
# restored from a backup brings anything else back), and by SIGTERM, SIGINT or SIGHUP and by EIO
# (the import ends with the earlier table as it was, or has committed whole).
if(TARGET zr)
  foreach(mode kills stops)
    add_test(NAME zr_e2e_zr_import_commits_${mode}
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_zr/zr_import_commits.sh $<TARGET_FILE:zr>
                     ${PROJECT_SOURCE_DIR} ${mode})
    set_tests_properties(zr_e2e_zr_import_commits_${mode} PROPERTIES LABELS e2e TIMEOUT 900
                         ENVIRONMENT BELU_TEST_HOOKS=${BELU_TEST_HOOKS})
  endforeach()
endif()

# A result table another program holds in a write transaction while the run publishes: the path
# fails after the wait, naming the table and the holder, and every reader that may write sees
# its earlier tables while the other path publishes and the program's commit succeeds; a holder
# that lets go within the wait sees the path published; a report that reads one table of the
# path and then another waits for the run, which fails the path naming the first.
zr_e2e(zr_e2e_held_results held_results.sh 600)

# SIGKILL at the system calls of a path's commit over tables killed writers left (a committed
# update in a -wal, a hot journal): every reader sees each path whole, earlier or new, in the
# same table files, and the next run publishes it. A connection kept open reads the new rows,
# readers back to back never keep a path out, a holder past the wait fails the path within it,
# and a signal as a table is staged or before a commit ends the run with each path whole
# (BELU_COMMIT_KILLS_DENSE=1 tries every call and every signal).
zr_e2e(zr_e2e_commit_kills commit_kills.sh 2400)

# What a run tells after a path's commit that fails at its end or part way: an input/output
# error at the sync after SQLite's commit point publishes the path with a warning, its statuses
# 0; a folder whose full name is too long for a commit across files, with a later table held
# past the wait, is told table by table as it is.
zr_e2e(zr_e2e_commit_words commit_words.sh 600)

# An input table truncated mid-run: the fatal error messages name exactly the instances whose
# status rows say they failed. The run is paused between its chunks by the test build's hooks.
if(BELU_FAULT_INJECTION)
  zr_e2e(zr_e2e_status_agrees status_agrees.sh 300)
endif()

# Every ERROR and WARNING printed about an instance shows in its status row (2 and 1 when the
# run skips what it cannot use and goes on), the other hotel unchanged; under DQMODE=1 the same
# problem is a finding.
zr_e2e(zr_e2e_findings_in_status findings_in_status.sh 900)

# Memory sized by a value in one hotel's data costs that hotel alone: each night's bid-price
# vectors and workflow 3's tables checked before they are made (findings in data-quality
# mode), a block the machine does not give (the test build's allocation limit), and a hotel
# whose forecast instances do not fit (the test build's budget), before or after the other.
# About 3 minutes on a busy machine.
zr_e2e(zr_e2e_memory_per_hotel memory_per_hotel.sh 2400)

# Memory that runs out while a connection is made for a hotel's chunk, or while a hotel's
# findings table is staged (DQMODE=1), fails that hotel alone, named as memory once: the test
# build fails each allocation of those stretches; the run ends with 0 and the other hotel
# publishes as in a clean run. About 30 s in the fast test build.
zr_e2e(zr_e2e_memory_while_opening memory_while_opening.sh 900)
# What a run staged goes however it ends: a data-quality run whose memory runs out from each of
# the last allocations before its first chunk on (the findings tables staged, no memory left
# to tell it) leaves both hotels their earlier tables and nothing in .replace.
zr_e2e(zr_e2e_staged_after_shortage staged_after_shortage.sh 900)

# What a chunk's workers took outside the pools is given back before the next chunk: a hotel
# published alone under a limit of address space is published the same after a larger hotel that
# ran, or ran out, on several workers first, at limits above where it fits alone, found first (a
# zr without the address sanitizer only; about 75 s on a busy machine).
zr_e2e(zr_e2e_memory_across_chunks memory_across_chunks.sh 600)
# The same as resident memory: a hotel published after a large one's chunk, or after two, holds
# what it holds alone, not their heap besides: each give-back is measured from what the last one
# left (a zr with the test build's pauses and without the address sanitizer only).
zr_e2e(zr_e2e_memory_across_chunks_resident memory_across_chunks_resident.sh 600)
# Memory that runs out under a limit of address space too tight for what the engine keeps back
# for a shortage names what it failed: a hotel that runs out in its stay decomposition or while it
# is loaded, where the report itself finds no memory, and TSTBELU's tests whose worker thread
# cannot start, each around an edge it finds first (a zr without the address sanitizer only;
# about 2 minutes on a busy machine).
zr_e2e(zr_e2e_shortage_named shortage_named.sh 600)
# What is said under a limit of address space, each failure once, at limits found around the
# machine's own edges: a module that cannot be loaded names the limit; every instance of a hotel
# that runs out while it is loaded (one and four threads, a path over two chunks) has its fatal
# state's line, and a path's lines name their instances; a workflow-3 instance that runs out says
# nothing more from the time-dp steps passed over; a TSTBELU test whose worker cannot start is
# told under its own header (a zr without the address sanitizer only). About 50 s alone.
zr_e2e(zr_e2e_shortage_words shortage_words.sh 900)

# Memory that runs out at any allocation costs its owner alone: the test build fails the N-th
# allocation of a two-hotel run (the pools', SQLite's, every operator new), once or from then on,
# for N across every phase of workflows 1, 2 and 3, OPEMODE=1, DQMODE=1 and both hotels in one
# chunk with OPT_WRITE=1 (a sample the commit chooses; scripts/allocation_sweep_dense.sh tries
# every N), and the run must end by itself with only the owner's path failed, named, the other
# published as in a clean run, and nothing left in a staging folder.
if(BELU_FAULT_INJECTION)
  zr_e2e(zr_e2e_allocation_sweep allocation_sweep.sh 5400)
  # The longest test of the run: it starts first.
  set_tests_properties(zr_e2e_allocation_sweep PROPERTIES COST 1100)
  # TSTBELU that finds no memory at any one allocation, once or from then on, says so and its
  # step ends with a return code, and a statement after it runs as usual (a zr without the
  # address sanitizer only; about 150 s).
  zr_e2e(zr_e2e_tstbelu_allocations tstbelu_allocations.sh 900)
  # What runs after memory ran out costs nothing more: a writer freed after its making failed
  # never throws, a failure at the run's end after every path published changes no data and no
  # return code, and a path published beside a failed one has its debug rows or is told.
  zr_e2e(zr_e2e_after_failure after_failure.sh 1200)
  # zr import and zr export of a small file, each allocation failed in turn: the command ends
  # with a message about memory and leaves no file behind, or writes the whole file.
  if(TARGET zr)
    add_test(NAME zr_e2e_allocation_sweep_import_export
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e_zr/allocation_sweep.sh $<TARGET_FILE:zr>
                     ${PROJECT_SOURCE_DIR} import export)
    set_tests_properties(zr_e2e_allocation_sweep_import_export PROPERTIES
                         LABELS e2e TIMEOUT 600 ENVIRONMENT BELU_TEST_HOOKS=${BELU_TEST_HOOKS})
    # The same over an earlier table and CSV file: both modes at every N of the first and last
    # allocations, a spread between. Exit 1 naming the file and the earlier file as it was, or
    # exit 0 with the new file and the words that say so.
    add_test(NAME zr_e2e_allocation_sweep_import_export_over
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e_zr/allocation_sweep.sh $<TARGET_FILE:zr>
                     ${PROJECT_SOURCE_DIR} import-over export-over)
    set_tests_properties(zr_e2e_allocation_sweep_import_export_over PROPERTIES
                         LABELS e2e TIMEOUT 900 ENVIRONMENT BELU_TEST_HOOKS=${BELU_TEST_HOOKS})
  endif()
  # Memory that runs out inside the LP solver (each of a spread of its allocations in the first
  # LP of workflows 1 and 2, once or to the end of the call) fails that instance as memory,
  # said once; the solver's state is never left half-made, and the other hotel is published.
  # About 100 runs: 5 CPU-minutes under the sanitizers.
  zr_e2e(zr_e2e_solver_shortage solver_shortage.sh 2400)
endif()
