# The gateway's Modbus TCP server on loopback, driven by libmodbus's own client and by mbpoll
# run as a process, against a scripted handler.
vantrel_test(gateway_server_test gateway_server_test.cpp)
target_link_libraries(gateway_server_test PRIVATE vantrel_gateway_server)
