# The procedure module belu (statement BELU) and the catalog module belucat. Both reach the
# host only through the table and vector it hands them, so they link nothing of it.
set(BELU_PROCS_DIR ${CMAKE_CURRENT_LIST_DIR}/src/procs)

# Parse scaffolding and text helpers that the procedure modules share.
add_library(belu_procs_support OBJECT
  ${BELU_PROCS_DIR}/parse_support.cpp
  ${BELU_PROCS_DIR}/procedure_module.cpp
  ${BELU_PROCS_DIR}/text_helpers.cpp
  ${BELU_PROCS_DIR}/belu_grammar.cpp)
target_include_directories(belu_procs_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src
                                                     ${PROJECT_SOURCE_DIR}/host/include)

add_library(belu SHARED ${BELU_PROCS_DIR}/belu_proc.cpp $<TARGET_OBJECTS:belu_procs_support>)
target_include_directories(belu PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src
                                        ${PROJECT_SOURCE_DIR}/host/include)
set_target_properties(belu PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${BELU_MODULE_DIR})

file(GLOB BELUCAT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/messages/*.cpp)
add_library(belucat SHARED ${BELUCAT_SOURCES})
target_include_directories(belucat PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src
                                           ${PROJECT_SOURCE_DIR}/host/include)
set_target_properties(belucat PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${BELU_MODULE_DIR})
