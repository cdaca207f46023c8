# Statement BELU: unit tests of the statement parser, the text helpers and the message
# catalog, and end-to-end runs of zr.
file(GLOB PROCS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/procs/*_test.cpp)
if(PROCS_TESTS)
  add_executable(procs_tests ${PROCS_TESTS} $<TARGET_OBJECTS:belu_procs_support>)
  target_include_directories(procs_tests PRIVATE ${PROJECT_SOURCE_DIR}/belu/src)
  target_link_libraries(procs_tests PRIVATE zrhost GTest::gtest_main GTest::gmock)
  target_compile_definitions(procs_tests PRIVATE
    PROCS_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/procs")
  add_dependencies(procs_tests belu belucat)
  gtest_discover_tests(procs_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS procs)
endif()

if(TARGET zr)
  add_test(NAME belu_e2e_statements
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_belu/run.sh $<TARGET_FILE:zr>
                   ${CMAKE_CURRENT_LIST_DIR}/e2e_belu)
  set_tests_properties(belu_e2e_statements PROPERTIES LABELS e2e TIMEOUT 300)
endif()
