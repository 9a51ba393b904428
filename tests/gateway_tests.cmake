# In-process tests of vantrel-gateway's pieces: the map between Modbus tables and elements, and
# the Modbus TCP server.
vantrel_test(gateway_map_test gateway_map_test.cpp)
target_link_libraries(gateway_map_test PRIVATE vantrel_gateway)

# The MQTT side's payloads: samples, topic names, and the words a set payload writes.
vantrel_test(gateway_mqtt_payload_test gateway_mqtt_payload_test.cpp)
target_link_libraries(gateway_mqtt_payload_test PRIVATE vantrel_gateway)

# What of the tags the MQTT side publishes and when, and the sets it takes, with a recording sink
# in place of the broker.
vantrel_test(gateway_tag_publisher_test gateway_tag_publisher_test.cpp)
target_link_libraries(gateway_tag_publisher_test PRIVATE vantrel_gateway)

# A site's image by Modbus address: what a line's worker exports of its image, and what the
# supervisor answers from its copy of it.
vantrel_test(gateway_site_image_test gateway_site_image_test.cpp)
target_link_libraries(gateway_site_image_test PRIVATE vantrel_gateway_run)

# A site's one Modbus server: the unit id picks the line, and what each line's image answers.
vantrel_test(gateway_site_requests_test gateway_site_requests_test.cpp)
target_link_libraries(gateway_site_requests_test PRIVATE vantrel_gateway_run PkgConfig::MODBUS)

# A site's line workers as processes, and the wait before one is started again.
vantrel_test(gateway_site_worker_process_test gateway_site_worker_process_test.cpp)
target_link_libraries(gateway_site_worker_process_test PRIVATE vantrel_gateway_run)

# The MQTT side's sample spool: order, the bound, what a killed run leaves on disk, the lock.
vantrel_test(gateway_spool_test gateway_spool_test.cpp)
target_link_libraries(gateway_spool_test PRIVATE vantrel_gateway)

# The site's local protocol between its supervisor and line workers: frames, messages, the rule
# of order.
vantrel_test(gateway_site_protocol_test gateway_site_protocol_test.cpp)
target_link_libraries(gateway_site_protocol_test PRIVATE vantrel_gateway)

# The Modbus TCP server.
include(${CMAKE_CURRENT_LIST_DIR}/gateway_server_tests.cmake)

# The gateway's own pieces (poll coverage, driver records, options) and its run in process,
# against the simulator's controller model through a scripted line, with the built driver
# loaded by path as the program loads it.
vantrel_test(gateway_pieces_test gateway_pieces_test.cpp)
target_link_libraries(gateway_pieces_test PRIVATE vantrel_gateway_run)
target_compile_definitions(gateway_pieces_test PRIVATE VANTREL_LIBRARY_PATH="$<TARGET_FILE:vantrel>")
add_dependencies(gateway_pieces_test vantrel)

# The site file: its lines, their unit ids and topic prefixes, and each line's worker options
# as the gateway's own parser takes them, with map and tag files of the test's own.
vantrel_test(gateway_site_file_test gateway_site_file_test.cpp)
target_link_libraries(gateway_site_file_test PRIVATE vantrel_gateway_run)

# A site's own topics beside its lines', and its MQTT options.
vantrel_test(gateway_site_topics_test gateway_site_topics_test.cpp)
target_link_libraries(gateway_site_topics_test PRIVATE vantrel_gateway_run)

vantrel_test(gateway_run_test gateway_run_test.cpp support/fake_line.cpp)
target_link_libraries(gateway_run_test PRIVATE vantrel_gateway_run vantrel_sim)
target_compile_definitions(gateway_run_test PRIVATE VANTREL_LIBRARY_PATH="$<TARGET_FILE:vantrel>")
add_dependencies(gateway_run_test vantrel)

# vantrel-gateway against vantrel-sim, with real Modbus clients: mbpoll and libmodbus's own.
add_executable(gateway_e2e_test gateway_e2e_test.cpp)
target_include_directories(gateway_e2e_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(gateway_e2e_test PRIVATE vantrel_host PkgConfig::MODBUS Qt5::Network
  GTest::gtest_main)
target_compile_definitions(gateway_e2e_test PRIVATE
  VANTREL_GATEWAY_PATH="$<TARGET_FILE:vantrel-gateway>"
  VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
add_dependencies(gateway_e2e_test vantrel vantrel-gateway vantrel-sim)
gtest_discover_tests(gateway_e2e_test
  PROPERTIES ENVIRONMENT "${sanitizer_env}" TIMEOUT 300 DISCOVERY_TIMEOUT 60)

# vantrel-gateway's MQTT side between vantrel-sim and a real broker (mosquitto, started by each
# test), with clients of the test's own on libmosquitto.
add_executable(gateway_mqtt_test gateway_mqtt_test.cpp)
target_include_directories(gateway_mqtt_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(gateway_mqtt_test PRIVATE vantrel_host PkgConfig::MOSQUITTO Qt5::Network
  GTest::gtest_main)
target_compile_definitions(gateway_mqtt_test PRIVATE
  VANTREL_GATEWAY_PATH="$<TARGET_FILE:vantrel-gateway>"
  VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
add_dependencies(gateway_mqtt_test vantrel vantrel-gateway vantrel-sim)
gtest_discover_tests(gateway_mqtt_test
  PROPERTIES ENVIRONMENT "${sanitizer_env}" TIMEOUT 300 DISCOVERY_TIMEOUT 60)

# A site's line worker: vantrel-gateway in front of vantrel-sim, the test the supervisor.
add_executable(gateway_site_worker_test gateway_site_worker_test.cpp)
target_include_directories(gateway_site_worker_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(gateway_site_worker_test PRIVATE vantrel_gateway_run GTest::gtest_main)
target_compile_definitions(gateway_site_worker_test PRIVATE
  VANTREL_GATEWAY_PATH="$<TARGET_FILE:vantrel-gateway>"
  VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
add_dependencies(gateway_site_worker_test vantrel vantrel-gateway vantrel-sim)
gtest_discover_tests(gateway_site_worker_test
  PROPERTIES ENVIRONMENT "${sanitizer_env}" TIMEOUT 300 DISCOVERY_TIMEOUT 60)

# A site of three lines behind one gateway: vantrel-sim three times, mbpoll by unit id.
add_executable(gateway_site_test gateway_site_test.cpp)
target_include_directories(gateway_site_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(gateway_site_test PRIVATE vantrel_host Qt5::Core GTest::gtest_main)
target_compile_definitions(gateway_site_test PRIVATE
  VANTREL_GATEWAY_PATH="$<TARGET_FILE:vantrel-gateway>"
  VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
add_dependencies(gateway_site_test vantrel vantrel-gateway vantrel-sim)
gtest_discover_tests(gateway_site_test
  PROPERTIES ENVIRONMENT "${sanitizer_env}" TIMEOUT 300 DISCOVERY_TIMEOUT 60)

# The web console's event streams: the model's one event per scan, and the console's server in
# process read by plain sockets.
vantrel_test(gateway_console_test gateway_console_test.cpp)
target_link_libraries(gateway_console_test PRIVATE vantrel_gateway_run)

# The console's server under slow and greedy clients, and where it judges a request ends.
vantrel_test(gateway_console_clients_test gateway_console_clients_test.cpp)
target_link_libraries(gateway_console_clients_test PRIVATE vantrel_gateway_run)

# The console over HTTPS (certificates made by the openssl command, read by curl), and writes
# over plain HTTP.
vantrel_test(gateway_console_https_test gateway_console_https_test.cpp)
target_link_libraries(gateway_console_https_test PRIVATE vantrel_gateway_run)

# Wrong write tokens, by client address.
vantrel_test(gateway_token_guard_test gateway_token_guard_test.cpp)
target_link_libraries(gateway_token_guard_test PRIVATE vantrel_gateway_run)

# The metrics' exposition text, from a snapshot.
vantrel_test(gateway_metrics_text_test gateway_metrics_text_test.cpp)
target_link_libraries(gateway_metrics_text_test PRIVATE vantrel_gateway)

# Metrics of several sources merged into one scrape, and a site's scrape of its own counts and
# its workers' texts.
vantrel_test(gateway_metrics_merge_test gateway_metrics_merge_test.cpp)
target_link_libraries(gateway_metrics_merge_test PRIVATE vantrel_gateway)

# vantrel-gateway's metrics scraped from the program in front of vantrel-sim, each scrape read by
# Prometheus' own parser (Debian's python3-prometheus-client, for Debian's python3), with
# libmodbus's client for the Modbus counts.
set(VANTREL_DEBIAN_PYTHON3 /usr/bin/python3)
add_executable(gateway_metrics_test gateway_metrics_test.cpp)
target_include_directories(gateway_metrics_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(gateway_metrics_test PRIVATE vantrel_host PkgConfig::MODBUS Qt5::Network
  GTest::gtest_main)
target_compile_definitions(gateway_metrics_test PRIVATE
  VANTREL_GATEWAY_PATH="$<TARGET_FILE:vantrel-gateway>"
  VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>"
  VANTREL_PYTHON3="${VANTREL_DEBIAN_PYTHON3}"
  VANTREL_PARSE_METRICS="${CMAKE_CURRENT_SOURCE_DIR}/support/parse_metrics.py")
add_dependencies(gateway_metrics_test vantrel vantrel-gateway vantrel-sim)
gtest_discover_tests(gateway_metrics_test
  PROPERTIES ENVIRONMENT "${sanitizer_env}" TIMEOUT 300 DISCOVERY_TIMEOUT 60)

# A site's one /metrics: three vantrel-sim behind a site gateway, scraped and read by Prometheus'
# own parser, with libmodbus's client for the site's counts by line.
add_executable(gateway_site_metrics_test gateway_site_metrics_test.cpp)
target_include_directories(gateway_site_metrics_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(gateway_site_metrics_test PRIVATE vantrel_host PkgConfig::MODBUS
  Qt5::Network GTest::gtest_main)
target_compile_definitions(gateway_site_metrics_test PRIVATE
  VANTREL_GATEWAY_PATH="$<TARGET_FILE:vantrel-gateway>"
  VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>"
  VANTREL_PYTHON3="${VANTREL_DEBIAN_PYTHON3}"
  VANTREL_PARSE_METRICS="${CMAKE_CURRENT_SOURCE_DIR}/support/parse_metrics.py")
add_dependencies(gateway_site_metrics_test vantrel vantrel-gateway vantrel-sim)
gtest_discover_tests(gateway_site_metrics_test
  PROPERTIES ENVIRONMENT "${sanitizer_env}" TIMEOUT 300 DISCOVERY_TIMEOUT 60)

# A site of three lines on one MQTT broker: vantrel-sim three times, mosquitto, a client of the
# test's own on libmosquitto.
add_executable(gateway_site_mqtt_test gateway_site_mqtt_test.cpp)
target_include_directories(gateway_site_mqtt_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(gateway_site_mqtt_test PRIVATE vantrel_host PkgConfig::MOSQUITTO Qt5::Network
  GTest::gtest_main)
target_compile_definitions(gateway_site_mqtt_test PRIVATE
  VANTREL_GATEWAY_PATH="$<TARGET_FILE:vantrel-gateway>"
  VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
add_dependencies(gateway_site_mqtt_test vantrel vantrel-gateway vantrel-sim)
gtest_discover_tests(gateway_site_mqtt_test
  PROPERTIES ENVIRONMENT "${sanitizer_env}" TIMEOUT 300 DISCOVERY_TIMEOUT 60)
