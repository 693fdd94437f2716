add_executable(bench_dnc bench_dnc.cpp benchkit.cpp benchkit.h benchsys.cpp benchsys.h)
target_link_libraries(bench_dnc PRIVATE relaydesk_dnc cnc_test_support Qt5::Network)
target_compile_definitions(bench_dnc PRIVATE
  CNCSIM_PATH="${PROJECT_SOURCE_DIR}/tools/cncsim/cncsim"
  CNCSIM_PYTHON_PATH="${CNC_BENCH_PYTHON}")
