# The wrappers' plug-in folder: "varnoskel/plugins/" beside the session
# library, in the build tree and where cmake --install puts it. The session
# library lists the methods of every plug-in library found there, so the
# binding, the Vamp plug-in and the command offer our plug-ins without any
# setting.
#
#   varnoskel_ship_plugin(<target>)
#
# builds the MODULE library <target> into that folder of the build tree and
# installs it into the same folder below the prefix.

# Where the session library lands in the build tree: beside the library.
set(VARNOSKEL_SESSION_DIR ${PROJECT_BINARY_DIR}/src)
set(VARNOSKEL_PLUGIN_DIR ${VARNOSKEL_SESSION_DIR}/varnoskel/plugins)
if(WIN32)
  set(VARNOSKEL_INSTALL_PLUGIN_DIR ${CMAKE_INSTALL_BINDIR}/varnoskel/plugins)
else()
  set(VARNOSKEL_INSTALL_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/varnoskel/plugins)
endif()

function(varnoskel_ship_plugin target)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${VARNOSKEL_PLUGIN_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${VARNOSKEL_PLUGIN_DIR})
  install(TARGETS ${target}
    LIBRARY DESTINATION ${VARNOSKEL_INSTALL_PLUGIN_DIR}
    RUNTIME DESTINATION ${VARNOSKEL_INSTALL_PLUGIN_DIR})
endfunction()
