# In-process tests of vantrel-gateway's pieces: the map between Modbus tables and elements, and
# the Modbus TCP server.
vantrel_test(gateway_map_test gateway_map_test.cpp)
target_link_libraries(gateway_map_test PRIVATE vantrel_gateway)

# The Modbus TCP server.
include(${CMAKE_CURRENT_LIST_DIR}/gateway_server_tests.cmake)
