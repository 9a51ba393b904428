# make package: Debian packages by component, with CPack. The runtime package carries the
# soname in its name (libvantrel0), as Debian names shared libraries; -dev the header, the CMake
# package, pkg-config and the development link; the tools the programs, their pages and the
# gateway's systemd units. Dependencies come from dpkg-shlibdeps.
#
# The packages are made from a build configured for /usr (-DCMAKE_INSTALL_PREFIX=/usr, as
# make package does): GNUInstallDirs then puts the library in the multiarch directory
# (lib/x86_64-linux-gnu), and the programs look for the driver there (bin/../lib/...). The
# library directory is fixed when the build is configured, so a build for /usr/local would
# package the library in /usr/lib: cpack says so.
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
serves the controller to Modbus TCP clients (systemd units: vantrel-gateway@LINE, with
its options in /etc/vantrel/gateway-LINE.conf, and one to copy and edit); vantrel-sim
simulates a controller on a pseudo-terminal, TCP or a serial port.")
else()
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Command-line host and controller simulator
vantrel-poll polls a controller over a serial port or TCP through the driver; vantrel-sim
simulates a controller on a pseudo-terminal, TCP or a serial port.")
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(cpack_checks ${PROJECT_BINARY_DIR}/CPackChecks.cmake)
file(CONFIGURE OUTPUT ${cpack_checks} CONTENT [[
if(NOT "@CMAKE_INSTALL_PREFIX@" STREQUAL "/usr")
  message(WARNING "This build was configured for @CMAKE_INSTALL_PREFIX@: its packages hold the "
    "library in /usr/@CMAKE_INSTALL_LIBDIR@, not in the multiarch directory. Packages for Debian "
    "come from a build configured with -DCMAKE_INSTALL_PREFIX=/usr (make package).")
endif()
]] @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${cpack_checks})

# What only the packages hold (EXCLUDE_FROM_ALL: CPack installs each component on its own, make
# install all of them at once, without these). Each package has its copyright file in its own
# documentation directory, in Debian's format.
set(copyright ${PROJECT_SOURCE_DIR}/cmake/debian/copyright)
install(FILES ${copyright} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${runtime_package}
  COMPONENT runtime EXCLUDE_FROM_ALL)
install(FILES ${copyright} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvantrel-dev
  COMPONENT dev EXCLUDE_FROM_ALL)
if(VANTREL_TOOLS)
  set(tools_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/vantrel-tools)
  # The gateway's web console carries the chart library's files: its notice comes along.
  set(tools_copyright ${copyright})
  if(VANTREL_WEB_CONSOLE AND EXISTS ${VANTREL_UPLOT_DIR}/../LICENSE)
    file(READ ${copyright} text)
    file(READ ${VANTREL_UPLOT_DIR}/../LICENSE license)
    string(STRIP "${license}" license)
    string(REGEX MATCHALL "Copyright \\(c\\) [^\n]*" holders "${license}")
    string(REPLACE "Copyright (c) " "" holders "${holders}")
    list(JOIN holders "\n " holders)
    # The text as a field's continuation lines: each line indented, an empty one as " .".
    string(REPLACE "\n" "\n " license " ${license}")
    string(REPLACE "\n \n" "\n .\n" license "${license}")
    string(APPEND text "\nFiles: node_modules/uplot/dist/*\n"
      "Comment: the chart of vantrel-gateway's web console, built into the program\n"
      "Copyright: ${holders}\nLicense: Expat\n${license}\n")
    set(tools_copyright ${PROJECT_BINARY_DIR}/debian/vantrel-tools/copyright)
    file(CONFIGURE OUTPUT ${tools_copyright} CONTENT "${text}" @ONLY)
  endif()
  install(FILES ${tools_copyright} DESTINATION ${tools_doc} COMPONENT tools EXCLUDE_FROM_ALL)
  # The README says how to use the programs; -dev has it too, with the driver's documents.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${tools_doc}
    COMPONENT tools EXCLUDE_FROM_ALL)
endif()
if(VANTREL_GATEWAY)
  # The template unit is configured in /etc/vantrel, never edited, and starts nothing until an
  # instance is enabled: it goes where systemd looks for packaged units (/usr/lib/systemd/system,
  # the same directory as /lib/systemd/system on a merged /usr). The single unit must be edited
  # before use (its line, its port): an example to copy to /etc/systemd/system, as Debian ships
  # files a user adapts. Both name the program where the package puts it, /usr/bin.
  install(FILES ${PROJECT_SOURCE_DIR}/docs/vantrel-gateway@.service
    DESTINATION lib/systemd/system COMPONENT tools EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/vantrel-gateway.service
    DESTINATION ${tools_doc}/examples COMPONENT tools EXCLUDE_FROM_ALL)
endif()
include(CPack)
