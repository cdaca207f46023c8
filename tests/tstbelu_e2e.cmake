# Statement TSTBELU: end-to-end runs of its front end against a stand-in test extension, and
# the test extension's registered tests, whose summary line decides the outcome.
add_library(tstbelu_echo_extension SHARED
            ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/options_echo_extension.cpp)
target_include_directories(tstbelu_echo_extension PRIVATE ${PROJECT_SOURCE_DIR}/belu/src
                                                          ${PROJECT_SOURCE_DIR}/host/include)
set_target_properties(tstbelu_echo_extension PROPERTIES OUTPUT_NAME zrtstbelu
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/echo_tstbelu)

# The stored test data imported once into table files; every run of the suite copies it.
set(TSTBELU_INPUT ${CMAKE_BINARY_DIR}/tstbelu_input)
if(TARGET zr)
  add_test(NAME tstbelu_import_fixtures
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/import.sh $<TARGET_FILE:zr>
                   ${CMAKE_CURRENT_LIST_DIR}/fixtures/tstbelu ${TSTBELU_INPUT})
  set_tests_properties(tstbelu_import_fixtures PROPERTIES LABELS e2e TIMEOUT 600
                       FIXTURES_SETUP tstbelu_input)
endif()

if(TARGET zr)
  add_test(NAME tstbelu_e2e_statements
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/run.sh $<TARGET_FILE:zr>
                   ${BELU_MODULE_DIR} $<TARGET_FILE:tstbelu_echo_extension>)
  set_tests_properties(tstbelu_e2e_statements PROPERTIES LABELS e2e TIMEOUT 300)
  # Every registered test (an empty run text selects them all).
  add_test(NAME tstbelu_suite
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/suite.sh $<TARGET_FILE:zr>
                   ${BELU_MODULE_DIR} ${TSTBELU_INPUT} "")
  set_tests_properties(tstbelu_suite PROPERTIES LABELS e2e TIMEOUT 900)
  # The chunk and data-type tests on their own, on the stored test tables.
  add_test(NAME tstbelu_chunks_data_type
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/suite.sh $<TARGET_FILE:zr>
                   ${BELU_MODULE_DIR} ${TSTBELU_INPUT}
                   "tst_chunks,tst_data_type" 2)
  set_tests_properties(tstbelu_chunks_data_type PROPERTIES LABELS e2e TIMEOUT 300
                       PASS_REGULAR_EXPRESSION "ID=2.*Compact Mode = 1.*PASS: Total Tests: 2")
endif()

# The decomposition test's expected texts are the generator's output, unedited. Always
# registered: python3 is required (the test command installs it).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME tstbelu_decmps_expected_texts
         COMMAND sh -c "\"$0\" \"$1\" > \"$3\" && cmp \"$3\" \"$2\""
                 ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_LIST_DIR}/testext/decmps_expected.py
                 ${PROJECT_SOURCE_DIR}/belu/src/testext/tst_belu_opt_decmps_expected.inc
                 ${CMAKE_CURRENT_BINARY_DIR}/decmps_expected.inc)
set_tests_properties(tstbelu_decmps_expected_texts PROPERTIES LABELS e2e)

# The booking simulator's registered test alone: exactly one test runs, and it passes.
if(TARGET zr)
  add_test(NAME tstbelu_rmsim
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/suite.sh $<TARGET_FILE:zr>
                   ${BELU_MODULE_DIR} ${TSTBELU_INPUT} tst_rmsim)
  set_tests_properties(tstbelu_rmsim PROPERTIES LABELS e2e TIMEOUT 300
                       PASS_REGULAR_EXPRESSION "PASS: Total Tests: 1,  Passed: 1,  Failed: 0")
endif()
# Its expected texts are the generator's output, unedited.
add_test(NAME tstbelu_rmsim_expected_texts
         COMMAND sh -c "\"$0\" \"$1\" > \"$3\" && cmp \"$3\" \"$2\""
                 ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_LIST_DIR}/testext/rmsim_expected.py
                 ${PROJECT_SOURCE_DIR}/belu/src/testext/rmsim/tst_rmsim_expected.inc
                 ${CMAKE_CURRENT_BINARY_DIR}/rmsim_expected.inc)
set_tests_properties(tstbelu_rmsim_expected_texts PROPERTIES LABELS e2e)

# The rate forecast's registered test alone: exactly one test runs, and it passes.
if(TARGET zr)
  add_test(NAME tstbelu_rate_forecast
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/suite.sh $<TARGET_FILE:zr>
                   ${BELU_MODULE_DIR} ${TSTBELU_INPUT}
                   tst_belu_rate_forecast 1)
  set_tests_properties(tstbelu_rate_forecast PROPERTIES LABELS e2e TIMEOUT 300
                       PASS_REGULAR_EXPRESSION "PASS: Total Tests: 1,  Passed: 1,  Failed: 0")
endif()

# The seven stored-data method tests on the stored test tables: the run text selects exactly
# them, each names itself, and all pass.
if(TARGET zr)
  add_test(NAME tstbelu_opt_auto
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/suite.sh $<TARGET_FILE:zr>
                   ${BELU_MODULE_DIR} ${TSTBELU_INPUT}
                   tst_belu_opt_auto 7)
  set_tests_properties(tstbelu_opt_auto PROPERTIES LABELS e2e TIMEOUT 300
                       PASS_REGULAR_EXPRESSION
                       "tst_belu_opt_auto_onbook_wash_los:.*tst_belu_opt_auto_leg:.*tst_belu_opt_auto_bar_decision:.*PASS: Total Tests: 7,  Passed: 7,  Failed: 0")
endif()
# The RLP test alone on its stored instances: exactly one test runs, its nine sub-tests pass and
# the infeasible case prints its IIS.
if(TARGET zr)
  add_test(NAME tstbelu_opt_rlp
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/suite.sh $<TARGET_FILE:zr>
                   ${BELU_MODULE_DIR} ${TSTBELU_INPUT}
                   tst_belu_opt_rlp 1)
  set_tests_properties(tstbelu_opt_rlp PROPERTIES LABELS e2e TIMEOUT 300
                       PASS_REGULAR_EXPRESSION
                       "test LS NS LY: Succeeded.*Constraint Information:.*testInfeas: Succeeded.*testProfitOpt: Succeeded.*PASS: Total Tests: 1,  Passed: 1,  Failed: 0")
endif()
# The forecast extraction's registered test alone, on the forecast tables of
# fixtures/tstbelu/opextract_9973: exactly one test runs, and it passes.
if(TARGET zr)
  add_test(NAME tstbelu_opextract
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/suite.sh $<TARGET_FILE:zr>
                   ${BELU_MODULE_DIR} ${TSTBELU_INPUT}
                   tst_belu_opextract 1)
  set_tests_properties(tstbelu_opextract PROPERTIES LABELS e2e TIMEOUT 300
                       PASS_REGULAR_EXPRESSION "PASS: Total Tests: 1,  Passed: 1,  Failed: 0")
endif()
# Its expected demand text is the generator's output from those tables, unedited.
add_test(NAME tstbelu_opextract_expected_text
         COMMAND sh -c "\"$0\" \"$1\" > \"$3\" && cmp \"$3\" \"$2\""
                 ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_LIST_DIR}/testext/opextract_expected.py
                 ${PROJECT_SOURCE_DIR}/belu/src/testext/tst_belu_opextract_expected.inc
                 ${CMAKE_CURRENT_BINARY_DIR}/opextract_expected.inc)
set_tests_properties(tstbelu_opextract_expected_text PROPERTIES LABELS e2e)

# The marginal-revenue test alone, on its three instance folders: exactly one test runs, and it
# passes (its seven scenarios each print "Succeeded").
if(TARGET zr)
  add_test(NAME tstbelu_mr
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/suite.sh $<TARGET_FILE:zr>
                   ${BELU_MODULE_DIR} ${TSTBELU_INPUT} tst_belu_opt_mr 1)
  set_tests_properties(tstbelu_mr PROPERTIES LABELS e2e TIMEOUT 600
                       PASS_REGULAR_EXPRESSION "PASS: Total Tests: 1,  Passed: 1,  Failed: 0"
                       FAIL_REGULAR_EXPRESSION "  Failed\n")
endif()
# Its instance folders and expected texts are the script's output, unedited.
add_test(NAME tstbelu_mr_expected_texts
         COMMAND ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_LIST_DIR}/fixtures/tstbelu/unit_tests/belu/mr_fixtures.py --check)
set_tests_properties(tstbelu_mr_expected_texts PROPERTIES LABELS e2e)

# Stored test data spoilt one table at a time: every table emptied, number columns out of
# range, rows the engine's loader refuses, folders removed, and the clean data under TRACE=.
# Every statement ends with its summary line, the tests that read none of the spoilt table
# pass, a reader that printed an ERROR fails, and nothing is written into INPUT= (45-55 s on 2
# cores of a loaded machine; the timeout is over three times the 97 s that the sweep took on
# such cores before it dropped the folders' 1e308 rows, which --full keeps).
if(TARGET zr)
  add_test(NAME tstbelu_spoilt_data
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/sweep.py
                   $<TARGET_FILE:zr> ${BELU_MODULE_DIR} ${TSTBELU_INPUT} --jobs 2)
  set_tests_properties(tstbelu_spoilt_data PROPERTIES LABELS e2e TIMEOUT 300 PROCESSORS 2
                       FIXTURES_REQUIRED tstbelu_input)
endif()

# TSTBELU under allocations the test build fails: a case whose instance folder could not be
# loaded is counted as failed, and a line of the tests' report that finds no memory changes no
# outcome and no return code (about 30 s on 2 busy cores).
if(TARGET zr AND BELU_FAULT_INJECTION)
  add_test(NAME tstbelu_memory_outcomes
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/memory_outcomes.py
                   $<TARGET_FILE:zr> ${BELU_MODULE_DIR} ${TSTBELU_INPUT})
  set_tests_properties(tstbelu_memory_outcomes PROPERTIES LABELS e2e TIMEOUT 600
                       FIXTURES_REQUIRED tstbelu_input)
endif()

# Every run of the suite reads the data imported once.
if(TARGET zr)
  set_tests_properties(tstbelu_suite tstbelu_chunks_data_type tstbelu_rmsim tstbelu_rate_forecast
                       tstbelu_opt_rlp tstbelu_opextract tstbelu_mr tstbelu_opt_auto
                       PROPERTIES FIXTURES_REQUIRED tstbelu_input)
endif()
