add_executable(bench_linkpump bench_linkpump.cpp benchkit.cpp benchkit.h benchsys.cpp benchsys.h)
target_link_libraries(bench_linkpump PRIVATE linkpump_client PkgConfig::MODBUS)
