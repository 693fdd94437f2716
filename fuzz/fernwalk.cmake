# The explorer's outside input: the controller's command server and progress
# service replies, and remote listings with hostile names.
cnc_add_fuzz(fuzz_controller_replies SOURCES fuzz_controller_replies.cpp LIBS fernwalk_replies)
cnc_add_fuzz(fuzz_remote_listing SOURCES fuzz_remote_listing.cpp LIBS fernwalk_fileops)
