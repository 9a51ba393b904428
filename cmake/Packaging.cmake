# make package: Debian packages by component, with CPack. The runtime package carries the
# soname in its name (libvantrel0), as Debian names shared libraries; -dev the header, the CMake
# package, pkg-config and the development link; the tools the programs and their pages.
# Dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vantrel developers <vantrel@localhost>")
# Each package says what it holds (first line: its summary).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY IGNORE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The tools package only with the programs (VANTREL_TOOLS).
set(CPACK_COMPONENTS_ALL runtime dev)
if(VANTREL_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()

set(runtime_package libvantrel${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvantrel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${runtime_package} (= ${PROJECT_VERSION}), qtbase5-dev")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vantrel-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${runtime_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Communication driver for the controller's ASCII frame protocol
The shared library a host HMI runtime loads to poll the controller: it encodes the requests,
judges every reply and keeps an image of the controller's memory.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Communication driver for the controller's ASCII frame protocol (development)
The header, the CMake package (find_package(Vantrel)), the pkg-config file, the reference,
the host developer's guide and an example host.")
if(VANTREL_GATEWAY)
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Command-line host, Modbus TCP gateway and controller simulator
vantrel-poll polls a controller over a serial port or TCP through the driver; vantrel-gateway
serves the controller to Modbus TCP clients (with a systemd unit to copy); vantrel-sim
simulates a controller on a pseudo-terminal, TCP or a serial port.")
else()
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Command-line host and controller simulator
vantrel-poll polls a controller over a serial port or TCP through the driver; vantrel-sim
simulates a controller on a pseudo-terminal, TCP or a serial port.")
endif()
include(CPack)
