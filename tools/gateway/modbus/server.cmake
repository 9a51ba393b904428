# The gateway's Modbus TCP server: libmodbus frames the requests and builds the replies, one
# poll(2) loop serves every client, and a handler answers each request now or later.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MODBUS REQUIRED IMPORTED_TARGET GLOBAL libmodbus)
find_package(Threads REQUIRED)

add_library(vantrel_gateway_server STATIC
  ${CMAKE_CURRENT_LIST_DIR}/modbus_server.cpp
)
target_include_directories(vantrel_gateway_server PUBLIC ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(vantrel_gateway_server PUBLIC
  Qt5::Core PkgConfig::MODBUS Threads::Threads vantrel_options vantrel_gateway)
