# GoogleTest: the system's on native builds; on Windows builds, compiled from
# Debian's googletest sources with the cross compiler.
include(GoogleTest)
if(CMAKE_CROSSCOMPILING)
  set(VARNOSKEL_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources")
  if(NOT EXISTS "${VARNOSKEL_GOOGLETEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found at ${VARNOSKEL_GOOGLETEST_SOURCE} (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory("${VARNOSKEL_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()

# Registers a test program. Native: one CTest test per test case. Windows:
# Wine starts slowly, so each program is one CTest test run under the
# emulator.
function(varnoskel_add_test target)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
    # WINEPATH lets Wine find varnoskel.dll in the build tree.
    set_tests_properties(${target} PROPERTIES
      ENVIRONMENT "WINEDEBUG=-all;WINEPATH=$<TARGET_FILE_DIR:varnoskel>")
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
