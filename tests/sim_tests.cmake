# In-process tests of the simulator program and of what the two programs share: the server
# driven through a scripted fake link on a fake clock, the real links and loop on loopback and
# pseudo-terminals, the options, and the tools' common helpers.
vantrel_test(common_test common_options_test.cpp common_line_test.cpp common_element_test.cpp
  common_printable_test.cpp common_json_writer_test.cpp)
target_link_libraries(common_test PRIVATE vantrel_tools_common)

vantrel_test(sim_server_test sim_server_test.cpp)
target_link_libraries(sim_server_test PRIVATE vantrel_sim_program)

vantrel_test(sim_options_test sim_options_test.cpp)
target_link_libraries(sim_options_test PRIVATE vantrel_sim_program)

vantrel_test(sim_link_test sim_link_test.cpp)
target_link_libraries(sim_link_test PRIVATE vantrel_sim_program)

# Smoke tests of the program itself, run as a process.
if(TARGET vantrel-sim)
  vantrel_test(sim_program_test sim_program_test.cpp)
  target_link_libraries(sim_program_test PRIVATE Qt5::Network)
  target_compile_definitions(sim_program_test PRIVATE VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
  add_dependencies(sim_program_test vantrel-sim)
endif()
