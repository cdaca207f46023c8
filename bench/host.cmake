# Host-only benchmarks: the host library alone, no engine objects and no test support.
set(HOST_BENCH_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pool_bench.cpp
                       ${CMAKE_CURRENT_SOURCE_DIR}/zrmox_bench.cpp
                       ${CMAKE_CURRENT_SOURCE_DIR}/import_export_bench.cpp)
foreach(src ${HOST_BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE zrhost benchmark::benchmark)
endforeach()
# The model-fitting benchmark's baseline is a dense fit with Eigen.
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
if(TARGET zrmox_bench)
  target_link_libraries(zrmox_bench PRIVATE Eigen3::Eigen)
endif()
