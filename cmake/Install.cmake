# The SDK: public headers, the library, the static signal toolbox, a CMake
# package (find_package(Varnoskel) gives Varnoskel::varnoskel, the
# headers-only Varnoskel::sdk and Varnoskel::toolbox) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(VARNOSKEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Varnoskel)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/varnoskel
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(EXPORT VarnoskelTargets NAMESPACE Varnoskel:: DESTINATION ${VARNOSKEL_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VarnoskelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VarnoskelConfig.cmake INSTALL_DESTINATION ${VARNOSKEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VarnoskelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VarnoskelConfig.cmake
  ${PROJECT_BINARY_DIR}/VarnoskelConfigVersion.cmake DESTINATION ${VARNOSKEL_CMAKE_DIR})

# The pkg-config file finds its prefix from where it lies, so that the SDK
# can be installed with any --prefix.
file(RELATIVE_PATH VARNOSKEL_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" VARNOSKEL_PC_TO_PREFIX "${VARNOSKEL_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/varnoskel.pc.in ${PROJECT_BINARY_DIR}/varnoskel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/varnoskel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
