# The programs' parsers: vantrel-poll's tag files, VARIABLEs, writes and command lines, with
# the driver checking the addresses; the simulator's presets, fault schedules and requests.
vantrel_fuzz_target(tags SOURCES tags_fuzz.cpp LIBS vantrel_poll vantrel_fuzz_driver)
vantrel_fuzz_target(poll_variable SOURCES poll_variable_fuzz.cpp LIBS vantrel_poll vantrel_fuzz_driver)
vantrel_fuzz_target(poll_shell SOURCES poll_shell_fuzz.cpp LIBS vantrel_poll vantrel_fuzz_driver)
vantrel_fuzz_target(sim_memory SOURCES sim_memory_fuzz.cpp LIBS vantrel_sim)
vantrel_fuzz_target(sim_faults SOURCES sim_faults_fuzz.cpp LIBS vantrel_sim)
vantrel_fuzz_target(sim_request SOURCES sim_request_fuzz.cpp LIBS vantrel_sim)
if(VANTREL_GATEWAY)
  # vantrel-gateway's map files, and requests resolved against them.
  vantrel_fuzz_target(gateway_map SOURCES gateway_map_fuzz.cpp LIBS vantrel_gateway)
  # vantrel-gateway's MQTT set payloads, and the samples of the words they give.
  vantrel_fuzz_target(mqtt_payload SOURCES mqtt_payload_fuzz.cpp LIBS vantrel_gateway)
  # vantrel-gateway's MQTT spool file as a disk may leave it.
  vantrel_fuzz_target(spool_file SOURCES spool_file_fuzz.cpp LIBS vantrel_gateway)
  # vantrel-gateway's site files, each line's options through the gateway's own parser.
  vantrel_fuzz_target(site_file SOURCES site_file_fuzz.cpp LIBS vantrel_gateway_run)
  # The site's local protocol: a channel's bytes in any split, and messages made field by field.
  vantrel_fuzz_target(site_protocol SOURCES site_protocol_fuzz.cpp LIBS vantrel_gateway)
endif()
