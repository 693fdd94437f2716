# The wave file and point file readers of the oscilloscope.
cnc_add_fuzz(fuzz_wave_files SOURCES fuzz_wave_files.cpp LIBS tracewave_core)
