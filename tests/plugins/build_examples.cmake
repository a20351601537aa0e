# Run by CTest with cmake -P.
#   MODE=install_sdk:   installs the project built in PROJECT_BUILD into SDK_PREFIX.
#   MODE=build_example: configures SOURCE in WORK against the SDK in
#     SDK_PREFIX (with TOOLCHAIN when cross-compiling), builds it and, when
#     DESTINATION is given, installs it there (a plug-in lands in
#     DESTINATION/system/varnoskel/).
cmake_minimum_required(VERSION 3.25)

if(MODE STREQUAL "install_sdk")
  file(REMOVE_RECURSE ${SDK_PREFIX})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BUILD} --prefix ${SDK_PREFIX}
    COMMAND_ERROR_IS_FATAL ANY)
  foreach(file include/varnoskel/varnoskel.h include/varnoskel/detector.h)
    if(NOT EXISTS ${SDK_PREFIX}/${file})
      message(FATAL_ERROR "the SDK lacks ${file}")
    endif()
  endforeach()
  file(GLOB_RECURSE package_files ${SDK_PREFIX}/*/VarnoskelConfig.cmake ${SDK_PREFIX}/*/varnoskel.pc)
  list(LENGTH package_files found)
  if(NOT found EQUAL 2)
    message(FATAL_ERROR "the SDK lacks its CMake package or pkg-config file: ${package_files}")
  endif()
elseif(MODE STREQUAL "build_example")
  file(REMOVE_RECURSE ${WORK})
  set(configure ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${SDK_PREFIX})
  if(TOOLCHAIN)
    # A cross toolchain searches packages below its target root only; name
    # the package folder itself.
    file(GLOB_RECURSE config ${SDK_PREFIX}/*/VarnoskelConfig.cmake)
    get_filename_component(config_dir "${config}" DIRECTORY)
    list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DVarnoskel_DIR=${config_dir})
  endif()
  execute_process(COMMAND ${configure} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} COMMAND_ERROR_IS_FATAL ANY)
  if(DESTINATION)
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${WORK} --prefix ${DESTINATION}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
