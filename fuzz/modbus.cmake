# The Modbus frame codec's unpacking of received frames.
cnc_add_fuzz(fuzz_modbus_unpack SOURCES fuzz_modbus_unpack.cpp LIBS regbridge_modbus)
