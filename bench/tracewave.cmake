find_package(Threads REQUIRED)
add_executable(bench_tracewave bench_tracewave.cpp benchsys.cpp benchsys.h)
target_link_libraries(bench_tracewave PRIVATE tracewave_window Threads::Threads)
