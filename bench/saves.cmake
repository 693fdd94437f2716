add_executable(bench_saves bench_saves.cpp benchsys.cpp benchsys.h)
target_link_libraries(bench_saves PRIVATE cnc_common)
