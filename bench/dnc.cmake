add_executable(bench_dnc bench_dnc.cpp benchkit.cpp benchkit.h benchsys.cpp benchsys.h fastpeer.cpp fastpeer.h
  ${PROJECT_SOURCE_DIR}/tests/console/mainwindow/consolerig.h)
target_include_directories(bench_dnc PRIVATE ${PROJECT_SOURCE_DIR}/tests/console/mainwindow)
target_link_libraries(bench_dnc PRIVATE relaydesk_mainwindow relaydesk_dnc cnc_test_support Qt5::Network)
target_compile_definitions(bench_dnc PRIVATE
  CNC_SOURCE_PATH="${PROJECT_SOURCE_DIR}"
  CNCSIM_PATH="${PROJECT_SOURCE_DIR}/tools/cncsim/cncsim"
  CNCSIM_PYTHON_PATH="${CNC_BENCH_PYTHON}")
