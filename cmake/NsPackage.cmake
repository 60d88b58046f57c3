# The Debian package: `cmake --build --preset default --target package` (or
# `make package`) writes build/default/ns-plugin_<version>_<arch>.deb holding
# everything the install rules install, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ns_plugin)
set(CPACK_PACKAGE_VENDOR "ns_plugin")
set(CPACK_PACKAGE_CONTACT "ns_plugin maintainers <ns-plugin@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "NSAPI web-server plug-in joining the server to a servlet engine")
set(CPACK_PACKAGE_DESCRIPTION
  "libns_plugin.so is loaded by an NSAPI web server (Init, AuthTrans and Service directives) and hands servlet requests to a separately built servlet-engine library. It also exports the C utilities the engine's native code calls: bootstrap properties, configuration accessors, validation, classpath construction, transport loading, session affinity, memory pools and logging. The package carries the library, its C headers, CMake and pkg-config files, the bootcheck configuration checker, and a demo: the nshost web server with a sample servlet engine and its configuration (ns-plugin-demo).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# Debian package names allow no underscore.
set(CPACK_DEBIAN_PACKAGE_NAME ns-plugin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# Library dependencies (libc6, libstdc++6, ...) come from dpkg-shlibdeps;
# the package's own library satisfies its programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/native)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

include(CPack)
