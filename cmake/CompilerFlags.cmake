# Results are exact to the bit on every target: no contraction into fused
# multiply-add, no fast-math, and on 32-bit x86 SSE2 arithmetic instead of
# the x87 unit, whose excess precision would change results.
add_compile_options(-ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR CMAKE_CXX_COMPILER MATCHES "i686")
  add_compile_options(-msse2 -mfpmath=sse)
  # 32-bit Windows callers (MSVC's code among them) guarantee a stack aligned
  # to 4 bytes only, while the SSE2 code keeps 16-byte values on the stack:
  # every function that needs more realigns the stack itself. OFF only to
  # show what the misaligned-caller test catches without it.
  option(VARNOSKEL_STACK_REALIGN "Realign the stack in functions that need 16 bytes" ON)
  if(VARNOSKEL_STACK_REALIGN)
    add_compile_options(-mstackrealign)
  else()
    add_compile_options(-mno-stackrealign)
  endif()
endif()
add_compile_options(-Wall -Wextra)

if(WIN32)
  # Link the C and C++ runtimes (and winpthreads) into every binary, so that
  # the DLL and the test programs run without MinGW's DLLs beside them.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # The binaries import functions of Windows Vista (6.0), GetTickCount64
  # among them: their headers say so instead of MinGW's default 4.0.
  add_link_options(-Wl,--major-os-version=6,--minor-os-version=0
    -Wl,--major-subsystem-version=6,--minor-subsystem-version=0)
endif()
