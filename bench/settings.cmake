add_executable(bench_settings bench_settings.cpp benchsys.cpp benchsys.h)
target_link_libraries(bench_settings PRIVATE taskloom_lib cnc_common)
