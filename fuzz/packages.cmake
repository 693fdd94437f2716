# The update package reader: entry names and contents, and the description.
cnc_add_fuzz(fuzz_package_reader SOURCES fuzz_package_reader.cpp LIBS relaydesk_package_format)
