# Statement TSTBELU: end-to-end runs of its front end against a stand-in test extension, and
# the test extension's registered tests, whose summary line decides the outcome.
add_library(tstbelu_echo_extension SHARED
            ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/options_echo_extension.cpp)
target_include_directories(tstbelu_echo_extension PRIVATE ${PROJECT_SOURCE_DIR}/belu/src
                                                          ${PROJECT_SOURCE_DIR}/host/include)
set_target_properties(tstbelu_echo_extension PROPERTIES OUTPUT_NAME zrtstbelu
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/echo_tstbelu)

if(TARGET zr)
  add_test(NAME tstbelu_e2e_statements
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/run.sh $<TARGET_FILE:zr>
                   ${BELU_MODULE_DIR} $<TARGET_FILE:tstbelu_echo_extension>)
  set_tests_properties(tstbelu_e2e_statements PROPERTIES LABELS e2e TIMEOUT 300)
  # Every registered test (an empty run text selects them all).
  add_test(NAME tstbelu_suite
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/suite.sh $<TARGET_FILE:zr>
                   ${BELU_MODULE_DIR} ${CMAKE_CURRENT_LIST_DIR}/fixtures/tstbelu "")
  set_tests_properties(tstbelu_suite PROPERTIES LABELS e2e TIMEOUT 900)
  # The chunk and data-type tests on their own, on the stored test tables.
  add_test(NAME tstbelu_chunks_data_type
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/suite.sh $<TARGET_FILE:zr>
                   ${BELU_MODULE_DIR} ${CMAKE_CURRENT_LIST_DIR}/fixtures/tstbelu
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
                   ${BELU_MODULE_DIR} ${CMAKE_CURRENT_LIST_DIR}/fixtures/tstbelu tst_rmsim)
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
                   ${BELU_MODULE_DIR} ${CMAKE_CURRENT_LIST_DIR}/fixtures/tstbelu
                   tst_belu_rate_forecast 1)
  set_tests_properties(tstbelu_rate_forecast PROPERTIES LABELS e2e TIMEOUT 300
                       PASS_REGULAR_EXPRESSION "PASS: Total Tests: 1,  Passed: 1,  Failed: 0")
endif()

# The RLP test alone on its stored instances: exactly one test runs, its nine sub-tests pass and
# the infeasible case prints its IIS.
if(TARGET zr)
  add_test(NAME tstbelu_opt_rlp
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_tstbelu/suite.sh $<TARGET_FILE:zr>
                   ${BELU_MODULE_DIR} ${CMAKE_CURRENT_LIST_DIR}/fixtures/tstbelu
                   tst_belu_opt_rlp 1)
  set_tests_properties(tstbelu_opt_rlp PROPERTIES LABELS e2e TIMEOUT 300
                       PASS_REGULAR_EXPRESSION
                       "test LS NS LY: Succeeded.*Constraint Information:.*testInfeas: Succeeded.*testProfitOpt: Succeeded.*PASS: Total Tests: 1,  Passed: 1,  Failed: 0")
endif()
