# Results are exact to the bit on every target: no contraction into fused
# multiply-add, no fast-math, and on 32-bit x86 SSE2 arithmetic instead of
# the x87 unit, whose excess precision would change results.
add_compile_options(-ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR CMAKE_CXX_COMPILER MATCHES "i686")
  add_compile_options(-msse2 -mfpmath=sse)
endif()
add_compile_options(-Wall -Wextra)

if(WIN32)
  # Link the C and C++ runtimes (and winpthreads) into every binary, so that
  # the DLL and the test programs run without MinGW's DLLs beside them.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
