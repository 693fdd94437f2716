add_executable(bench_modbus_poll bench_modbus_poll.cpp benchkit.cpp benchkit.h benchsys.cpp benchsys.h)
target_link_libraries(bench_modbus_poll PRIVATE regbridge_modbus cnc_test_support PkgConfig::MODBUS)
# The master on unlucky lines and through bad moments, against the tests'
# scripted slave.
add_library(bench_modbus_rig STATIC modbuslinerig.cpp modbuslinerig.h
  ${PROJECT_SOURCE_DIR}/tests/regbridge/scriptedslave.cpp ${PROJECT_SOURCE_DIR}/tests/regbridge/scriptedslave.h)
target_include_directories(bench_modbus_rig PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/regbridge)
target_link_libraries(bench_modbus_rig PUBLIC regbridge_modbus cnc_test_support qextserialport)
foreach(bench bench_modbus_lines bench_modbus_episodes)
  add_executable(${bench} ${bench}.cpp benchkit.cpp benchkit.h benchsys.cpp benchsys.h)
  target_link_libraries(${bench} PRIVATE bench_modbus_rig)
endforeach()
