# The parameter definition file reader, and the writer on what it read.
cnc_add_fuzz(fuzz_tunebook_definition SOURCES fuzz_tunebook_definition.cpp LIBS tunebook_definition)
