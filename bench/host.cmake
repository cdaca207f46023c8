# Host-only benchmarks: the host library alone, no engine objects and no test support.
set(HOST_BENCH_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pool_bench.cpp)
foreach(src ${HOST_BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE zrhost benchmark::benchmark)
endforeach()
