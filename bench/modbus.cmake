add_executable(bench_modbus_poll bench_modbus_poll.cpp benchkit.cpp benchkit.h benchsys.cpp benchsys.h)
target_link_libraries(bench_modbus_poll PRIVATE regbridge_modbus cnc_test_support PkgConfig::MODBUS)
# The master on unlucky lines against the tests' scripted slave.
add_executable(bench_modbus_lines bench_modbus_lines.cpp benchkit.cpp benchkit.h benchsys.cpp benchsys.h
  ${PROJECT_SOURCE_DIR}/tests/regbridge/scriptedslave.cpp ${PROJECT_SOURCE_DIR}/tests/regbridge/scriptedslave.h)
target_include_directories(bench_modbus_lines PRIVATE ${PROJECT_SOURCE_DIR}/tests/regbridge)
target_link_libraries(bench_modbus_lines PRIVATE regbridge_modbus cnc_test_support qextserialport)
