# sonorix upnp against the test gateway, run inside its LAN namespace: a
# mapping with the external address, then the same port again with
# --release, which finds that mapping in place and adds no other.
cmake_policy(VERSION 3.25)
set(port 47123)
set(EXTERNAL $ENV{SONORIX_GW_EXTERNAL})
string(REPLACE "." "\\." EXTERNAL "${EXTERNAL}")
execute_process(COMMAND ${TOOL} upnp ${port} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^UDP ${EXTERNAL}:${port} -> this host:${port}\n$")
  message(FATAL_ERROR "sonorix upnp ${port}: exit ${rc}: ${out}${err}")
endif()
execute_process(COMMAND ${TOOL} upnp ${port} --release RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^UDP port ${port} -> this host:${port} \\(mapper released")
  message(FATAL_ERROR "sonorix upnp ${port} --release: exit ${rc}: ${out}${err}")
endif()
message(STATUS "${out}")
