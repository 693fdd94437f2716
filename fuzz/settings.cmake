# The settings text read from memory, cut at its section headers and merged.
cnc_add_fuzz(fuzz_settings_text SOURCES fuzz_settings_text.cpp LIBS cnc_common)
