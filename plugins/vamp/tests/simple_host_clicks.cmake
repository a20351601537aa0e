# Runs vamp-simple-host with the plug-in of the default method on AUDIO and
# checks that it prints EXPECTED clicks.
#   cmake -DHOST=... -DPLUGIN_DIR=... -DAUDIO=... -DEXPECTED=N -P simple_host_clicks.cmake
set(ENV{VAMP_PATH} "${PLUGIN_DIR}")
execute_process(COMMAND ${HOST} varnoskel:method-0x102 ${AUDIO}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "vamp-simple-host exited with ${status}:\n${errors}")
endif()
# Each line: "time, duration: score click ch 1, 2".
string(REGEX MATCHALL "[^\n]*: [0-9.e+-]+ click ch [0-9, ]+[^\n]*" clicks "${output}")
list(LENGTH clicks count)
if(NOT count EQUAL EXPECTED)
  message(FATAL_ERROR "vamp-simple-host printed ${count} clicks, not ${EXPECTED}:\n${output}\n${errors}")
endif()
message(STATUS "vamp-simple-host printed ${count} clicks")
