# Installation and packaging: the library with its SONAME, the public C
# headers under include/ns_plugin, a CMake package (find_package(ns_plugin)
# gives ns_plugin::ns_plugin), a pkg-config file, the administrator's tools
# and the demo configuration; CPack turns the same rules into a Debian package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(ns_plugin PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})

# The build tree includes the headers from their module folders; installed,
# they all live in one folder and are included as <ns_plugin/property.h>.
get_target_property(ns_build_includes ns_plugin INTERFACE_INCLUDE_DIRECTORIES)
set_property(TARGET ns_plugin PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  "$<BUILD_INTERFACE:${ns_build_includes}>"
  "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")

# The public headers are the ones the C-compile check includes: that file is
# the one list of them.
file(STRINGS ${CMAKE_SOURCE_DIR}/tests/exports/c_headers_check.c ns_header_lines
  REGEX "^#include \"[^\"]+\\.h\"")
set(NS_PUBLIC_HEADERS "")
foreach(line IN LISTS ns_header_lines)
  string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
  find_file(ns_header_path ${header} PATHS ${ns_build_includes} NO_DEFAULT_PATH NO_CACHE)
  if(NOT ns_header_path)
    message(FATAL_ERROR "public header ${header} not found in ${ns_build_includes}")
  endif()
  list(APPEND NS_PUBLIC_HEADERS ${ns_header_path})
  unset(ns_header_path)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/exports/c_headers_check.c)

set(NS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ns_plugin)

install(TARGETS ns_plugin EXPORT ns_pluginTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${NS_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ns_plugin)

install(EXPORT ns_pluginTargets NAMESPACE ns_plugin:: DESTINATION ${NS_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ns_pluginConfig.cmake.in
  ${CMAKE_BINARY_DIR}/ns_pluginConfig.cmake INSTALL_DESTINATION ${NS_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ns_pluginConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ns_pluginConfig.cmake
              ${CMAKE_BINARY_DIR}/ns_pluginConfigVersion.cmake
  DESTINATION ${NS_CMAKE_DIR})

# The pkg-config file finds the prefix from its own location, so the same
# file serves `cmake --install --prefix ANY` and the Debian package.
file(RELATIVE_PATH NS_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" NS_PC_TO_PREFIX "${NS_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/ns_plugin.pc.in ${CMAKE_BINARY_DIR}/ns_plugin.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/ns_plugin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Programs find the library next to them: ../lib from the bin folder, so an
# installation under any prefix (or an unpacked package) runs as it is.
# Libraries only the programs use live in lib/ns_plugin.
set(NS_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/ns_plugin)
file(RELATIVE_PATH NS_BIN_TO_LIB
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH NS_BIN_TO_DATA
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR})
if(TARGET bootcheck)
  set_target_properties(bootcheck PROPERTIES INSTALL_RPATH "$ORIGIN/${NS_BIN_TO_LIB}")
  install(TARGETS bootcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The demo: nshost with its host layer, the sample engine and transport, the
# example configuration and the script that lays it out (in the same places
# relative to each other as in the source tree), and ns-plugin-demo to run it.
if(TARGET nshost AND TARGET sample_engine AND TARGET sample_transport)
  set_target_properties(nshost PROPERTIES INSTALL_RPATH "$ORIGIN/${NS_BIN_TO_LIB}/ns_plugin")
  install(TARGETS nshost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS nsapi_host LIBRARY DESTINATION ${NS_PRIVATE_LIBDIR})
  set_target_properties(sample_engine sample_transport PROPERTIES INSTALL_RPATH "$ORIGIN/../..")
  install(TARGETS sample_engine sample_transport LIBRARY DESTINATION ${NS_PRIVATE_LIBDIR}/samples)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/ns_plugin)
  install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/layout-demo.sh
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/ns_plugin/tools)
  configure_file(${CMAKE_SOURCE_DIR}/tools/ns-plugin-demo.in ${CMAKE_BINARY_DIR}/ns-plugin-demo
    @ONLY)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/ns-plugin-demo DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The AJP engine, beside the sample libraries: an engine library that the
# plug-in loads by path (kel.commonserv.lib and kel.library.out).
if(TARGET ajp_engine)
  set_target_properties(ajp_engine PROPERTIES INSTALL_RPATH "$ORIGIN/../..")
  install(TARGETS ajp_engine LIBRARY DESTINATION ${NS_PRIVATE_LIBDIR}/engines)
endif()

# Debian keeps a package's documents under its package name.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/CONFIGURATION.md
  ${CMAKE_SOURCE_DIR}/docs/AJP-BRIDGE.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ns-plugin)

include(${CMAKE_CURRENT_LIST_DIR}/NsPackage.cmake)
