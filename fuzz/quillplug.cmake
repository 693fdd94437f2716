# The version viewer's reading of a "readVer" reply.
cnc_add_fuzz(fuzz_version_reply SOURCES fuzz_version_reply.cpp LIBS quillplug_reply)
