add_executable(bench_modbus_poll bench_modbus_poll.cpp benchkit.cpp benchkit.h benchsys.cpp benchsys.h)
target_link_libraries(bench_modbus_poll PRIVATE regbridge_modbus cnc_test_support PkgConfig::MODBUS)
