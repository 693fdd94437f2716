# The console's outside input: discovery answers, controller replies through
# the main window's analyzer, its settings and note files, and the DNC dock's
# replies during a drip-feed. Widgets run offscreen.
set(console_fuzz_defs CNC_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
cnc_add_fuzz(fuzz_console_discovery SOURCES fuzz_console_discovery.cpp consolefuzz.h LIBS relaydesk_connect cnc_common)
cnc_add_fuzz(fuzz_console_analyzer SOURCES fuzz_console_analyzer.cpp consolefuzz.h LIBS relaydesk_mainwindow)
cnc_add_fuzz(fuzz_console_files SOURCES fuzz_console_files.cpp consolefuzz.h LIBS relaydesk_displays cnc_common)
cnc_add_fuzz(fuzz_console_dnc SOURCES fuzz_console_dnc.cpp consolefuzz.h LIBS relaydesk_dnc cnc_common)
foreach(t discovery analyzer files dnc)
  target_compile_definitions(fuzz_console_${t} PRIVATE ${console_fuzz_defs})
endforeach()
