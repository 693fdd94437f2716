add_executable(bench_comm_link bench_comm_link.cpp benchkit.cpp benchkit.h benchsys.cpp benchsys.h fastpeer.cpp fastpeer.h)
target_link_libraries(bench_comm_link PRIVATE relaydesk_comm cnc_test_support Qt5::Network PkgConfig::MODBUS)
target_compile_definitions(bench_comm_link PRIVATE
  CNCSIM_PATH="${PROJECT_SOURCE_DIR}/tools/cncsim/cncsim"
  CNCSIM_PYTHON_PATH="${CNC_BENCH_PYTHON}")

add_executable(bench_console bench_console.cpp benchkit.cpp benchkit.h benchsys.cpp benchsys.h fastpeer.cpp fastpeer.h
  ${PROJECT_SOURCE_DIR}/tests/console/mainwindow/consolerig.h)
target_include_directories(bench_console PRIVATE ${PROJECT_SOURCE_DIR}/tests/console/mainwindow)
target_link_libraries(bench_console PRIVATE relaydesk_mainwindow cnc_test_support)
target_compile_definitions(bench_console PRIVATE CNC_SOURCE_PATH="${PROJECT_SOURCE_DIR}")
