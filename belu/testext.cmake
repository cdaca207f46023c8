# The test extension zrtstbelu (subsystems 1-6 compiled in, plus the test-only additions and
# the registered tests) and the procedure module tstbelu (statement TSTBELU).
file(GLOB_RECURSE BELU_TESTEXT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/testext/*.cpp)
add_library(belu_testext OBJECT ${BELU_TESTEXT_SOURCES})
target_include_directories(belu_testext PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src
                                               ${PROJECT_SOURCE_DIR}/host/include)

add_library(zrtstbelu SHARED $<TARGET_OBJECTS:belu_base> $<TARGET_OBJECTS:belu_testext>)
set_target_properties(zrtstbelu PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${BELU_MODULE_DIR})

add_library(tstbelu SHARED ${BELU_PROCS_DIR}/tstbelu_proc.cpp ${BELU_PROCS_DIR}/tstbelu_grammar.cpp
                           $<TARGET_OBJECTS:belu_procs_support>)
target_include_directories(tstbelu PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src
                                           ${PROJECT_SOURCE_DIR}/host/include)
set_target_properties(tstbelu PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${BELU_MODULE_DIR})
