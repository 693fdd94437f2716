# The link client's reply handling in both revisions: replies fed through a
# socket pair to a blocking request method's exchange.
foreach(rev IN ITEMS linkpump_client linkpump_client_old)
  cnc_add_fuzz(fuzz_${rev} SOURCES fuzz_linkpump_client.cpp LIBS ${rev})
endforeach()
