# In-process tests of vantrel-gateway's pieces: the map between Modbus tables and elements.
vantrel_test(gateway_map_test gateway_map_test.cpp)
target_link_libraries(gateway_map_test PRIVATE vantrel_gateway)
