# One Debian package (cpack -G DEB in the build folder) with what a user of
# the library and its tools needs: the shared object with its soname link,
# the header, the pkg-config and CMake files, the two relocatable objects,
# tqctl and tq_sim. The demo and the panel stay out of it (components
# "examples" and "panel"); everything else is installed without a component.
set(CPACK_PACKAGE_NAME "tq-plclink")
set(CPACK_PACKAGE_VENDOR "TQ_PlcLink")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Controller element and axis access over Modbus RTU/TCP, with tqctl and tq_sim")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "TQ_PlcLink maintainers <tq-plclink@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "libs")
# tq_sim serves its web page with cpp-httplib's shared library.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmodbus5 (>= 3.1.6), libcpp-httplib0.11, libstdc++6, libc6")
# The pkg-config file names libmodbus as a private requirement.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libmodbus-dev")

include(CPack)
