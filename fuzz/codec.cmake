# The reply parser of each codec variant and the console link's reply path.
foreach(variant full reduced small)
  cnc_add_fuzz(fuzz_reply_${variant} SOURCES fuzz_reply.cpp LIBS codec_${variant})
endforeach()
cnc_add_fuzz(fuzz_link_reply SOURCES fuzz_link_reply.cpp LIBS relaydesk_comm)
