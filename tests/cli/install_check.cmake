# Installs the build tree into a scratch prefix and checks that the varnoskel
# command is there; when the library is installed too, runs the command.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
if(NOT EXISTS "${PREFIX}/bin/varnoskel")
  message(FATAL_ERROR "cmake --install did not install bin/varnoskel")
endif()
file(GLOB library "${PREFIX}/lib*/libvarnoskel.so*")
if(library)
  execute_process(COMMAND "${PREFIX}/bin/varnoskel" methods RESULT_VARIABLE status OUTPUT_VARIABLE listing)
  if(NOT status EQUAL 0 OR NOT listing MATCHES "0x103")
    message(FATAL_ERROR "the installed varnoskel does not run: ${status}")
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
