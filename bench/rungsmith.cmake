add_executable(bench_rungsmith bench_rungsmith.cpp benchsys.cpp benchsys.h)
target_link_libraries(bench_rungsmith PRIVATE rungsmith_editor)
# The long program and the reference colours, shared with the large-file tests.
target_include_directories(bench_rungsmith PRIVATE ${PROJECT_SOURCE_DIR}/tests/rungsmith)
