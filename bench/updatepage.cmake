# The update page's end-to-end time for a 20 MB package against a loopback
# SFTP server and the simulator's progress service, and the unpacking of a
# package of large zero entries.
add_executable(bench_update_page bench_update_page.cpp)
target_link_libraries(bench_update_page PRIVATE relaydesk_updatepage cnc_test_support Qt5::Widgets Qt5::Test
  PkgConfig::QUAZIP)
# The benchmark reads the page's form through its generated header.
set_source_files_properties(bench_update_page.cpp PROPERTIES SKIP_AUTOUIC ON)
target_include_directories(bench_update_page PRIVATE
  ${CMAKE_BINARY_DIR}/console/updatepage/relaydesk_updatepage_autogen/include)
target_compile_definitions(bench_update_page PRIVATE
  CNCSIM_PATH="${PROJECT_SOURCE_DIR}/tools/cncsim/cncsim"
  CNCSIM_PYTHON_PATH="${CNC_BENCH_PYTHON}")
