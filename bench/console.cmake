add_executable(bench_comm_link bench_comm_link.cpp fastpeer.cpp fastpeer.h)
target_link_libraries(bench_comm_link PRIVATE relaydesk_comm cnc_test_support Qt5::Network PkgConfig::MODBUS)
target_compile_definitions(bench_comm_link PRIVATE
  CNCSIM_PATH="${PROJECT_SOURCE_DIR}/tools/cncsim/cncsim"
  CNCSIM_PYTHON_PATH="${CNC_BENCH_PYTHON}")
