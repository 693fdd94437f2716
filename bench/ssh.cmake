add_executable(bench_ssh bench_ssh.cpp benchsys.cpp benchsys.h)
target_link_libraries(bench_ssh PRIVATE qssh cnc_test_support Qt5::Network)
