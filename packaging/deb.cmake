# The Debian packages (cpack -G DEB in the build folder), one per install
# component:
#   runtime      libtq-plclink       the shared object
#   development  libtq-plclink-dev   header, CMake package, pkg-config file,
#                                    the two relocatable objects, TQ_PlcLink(3)
#   tools        tq-plclink-tools    tqctl, tq_sim, their manual pages and
#                                    bash completion
#   python       python3-tqplclink   the Python package in Debian's layout
#   gateway      tq-plclink-gateway  tq_gateway, its manual page, an example
#                                    configuration and a systemd unit
# The demo and the panel (components "examples" and "panel") stay out.
set(TQ_DEB_COMPONENTS runtime development tools python gateway)
set(TQ_DEB_PACKAGE_runtime libtq-plclink)
set(TQ_DEB_PACKAGE_development libtq-plclink-dev)
set(TQ_DEB_PACKAGE_tools tq-plclink-tools)
set(TQ_DEB_PACKAGE_python python3-tqplclink)
set(TQ_DEB_PACKAGE_gateway tq-plclink-gateway)

set(CPACK_PACKAGE_NAME "tq-plclink")
set(CPACK_PACKAGE_VENDOR "TQ_PlcLink")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT
  "TQ_PlcLink maintainers <maintainers@users.noreply.c-seed-7ef12556.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${TQ_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE "tq-plclink")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The packages' dependencies on Debian's libraries come from the objects
# they hold; those on each other are written below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
foreach(component IN LISTS TQ_DEB_COMPONENTS)
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${TQ_DEB_PACKAGE_${component}})
endforeach()
set(TQ_DEB_SAME_LIBRARY "libtq-plclink (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/libtq-plclink/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ldconfig_by_trigger.cmake)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "controller element and axis access over Modbus RTU and TCP
TQ_PlcLink reads and writes the soft elements of a programmable controller
(the bit areas X, Y, M, S, T, C, F, B, L and the word areas D, R, VD, RD, T,
C16, C32) by area, number and count, and commands its motion axes, over
Modbus RTU on a serial line or Modbus TCP, through libmodbus. Each element
call is exactly one Modbus transaction under the connection's lock and
returns a numeric result code.

This package contains the shared library libTQ_PlcLink.so.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${TQ_DEB_SAME_LIBRARY}, libmodbus-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "controller element and axis access over Modbus - development files
TQ_PlcLink reads and writes the soft elements of a programmable controller
and commands its motion axes over Modbus RTU or TCP.

This package contains what a program built against the library needs: the
header TQ_PlcLink.h (the library's manual, one comment per function), the
CMake package (find_package(TQ_PlcLink)), the pkg-config file TQ_PlcLink.pc,
the relocatable objects comm_layer.o and kx5_motion_ctrl.o, and the manual
page TQ_PlcLink(3).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${TQ_DEB_SAME_LIBRARY}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "command-line tool and simulator for TQ_PlcLink controllers
tqctl reads, writes and watches the elements of a programmable controller
by their own names (D100, X0, C200, ...) and drives its axes, over Modbus
TCP or RTU, through the TQ_PlcLink library; it prints plain text or JSON.

tq_sim is a simulated controller: a Modbus TCP or RTU server with the
controller's address space, an axis program and fault knobs (delays,
exception answers, held replies), for trying programs without a machine.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION "python")
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE "all")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, ${TQ_DEB_SAME_LIBRARY}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/python3-tqplclink/postinst
  ${CMAKE_CURRENT_LIST_DIR}/debian/python3-tqplclink/prerm)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
  "Python interface to TQ_PlcLink controllers
The module tqplclink reads and writes the soft elements of a programmable
controller by name (plc.read('D100', 4)) and commands its axes, through
the TQ_PlcLink library, which it loads from the system's library path.

This package contains the module for Python 3.")

set(CPACK_DEBIAN_GATEWAY_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_GATEWAY_PACKAGE_DEPENDS "${TQ_DEB_SAME_LIBRARY}")
set(CPACK_DEBIAN_GATEWAY_PACKAGE_SUGGESTS "mosquitto, mosquitto-clients")
set(CPACK_COMPONENT_GATEWAY_DESCRIPTION
  "MQTT gateway for TQ_PlcLink controllers
tq_gateway polls every controller of a plant once, each over a connection
and a thread of its own, and publishes its elements (by the controller's own
names: D100, X0, C200), its axes and its status on an MQTT broker, retained,
on change and at a heartbeat. Writes and axis commands come back through the
broker, checked against the controller's map and the configuration before
anything is sent, with their results on reply topics (MQTT 5 response
topics too). YAML configuration, Prometheus metrics, a systemd unit.")

include(CPack)
