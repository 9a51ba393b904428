# In-process tests of vantrel-poll: its options, its output, and its polling run driven through
# a scripted line against the simulator's controller model, with the built driver loaded by path
# as the program loads it.
vantrel_test(poll_options_test poll_options_test.cpp)
target_link_libraries(poll_options_test PRIVATE vantrel_poll)

vantrel_test(poll_output_test poll_output_test.cpp)
target_link_libraries(poll_output_test PRIVATE vantrel_poll)

vantrel_test(poll_run_test poll_run_test.cpp support/fake_line.cpp)
target_link_libraries(poll_run_test PRIVATE vantrel_poll)
target_compile_definitions(poll_run_test PRIVATE VANTREL_LIBRARY_PATH="$<TARGET_FILE:vantrel>")
add_dependencies(poll_run_test vantrel)

# Which polled elements a block or a write holds.
vantrel_test(poll_block_elements_test poll_block_elements_test.cpp)
target_link_libraries(poll_block_elements_test PRIVATE vantrel_poll)

vantrel_test(poll_transport_test poll_transport_test.cpp)
target_link_libraries(poll_transport_test PRIVATE vantrel_host)

vantrel_test(poll_tags_test poll_tags_test.cpp)
target_link_libraries(poll_tags_test PRIVATE vantrel_poll)
target_compile_definitions(poll_tags_test PRIVATE VANTREL_LIBRARY_PATH="$<TARGET_FILE:vantrel>")
add_dependencies(poll_tags_test vantrel)

vantrel_test(poll_typed_value_test poll_typed_value_test.cpp)
target_link_libraries(poll_typed_value_test PRIVATE vantrel_poll)

vantrel_test(poll_exchange_stats_test poll_exchange_stats_test.cpp)
target_link_libraries(poll_exchange_stats_test PRIVATE vantrel_poll)

# The in-place table in a real terminal (tmux), with the program built.
vantrel_test(poll_terminal_test poll_terminal_test.cpp)
target_link_libraries(poll_terminal_test PRIVATE vantrel_poll)
target_compile_definitions(poll_terminal_test PRIVATE VANTREL_POLL_PROGRAM="$<TARGET_FILE:vantrel-poll>")
add_dependencies(poll_terminal_test vantrel-poll)

# A reply told apart from what comes before it on a misbehaving line.
vantrel_test(poll_reply_assembly_test poll_reply_assembly_test.cpp)
target_link_libraries(poll_reply_assembly_test PRIVATE vantrel_host)

# The line runner's scan arithmetic and abandoned results.
vantrel_test(host_line_runner_test host_line_runner_test.cpp support/fake_line.cpp)
target_link_libraries(host_line_runner_test PRIVATE vantrel_host vantrel_host_builtin)
target_compile_definitions(host_line_runner_test PRIVATE
  VANTREL_LIBRARY_PATH="$<TARGET_FILE:vantrel>")
add_dependencies(host_line_runner_test vantrel)

# The line's health: up, not answering, lost, and from when.
vantrel_test(host_line_health_test host_line_health_test.cpp)
target_link_libraries(host_line_health_test PRIVATE vantrel_host)

# How long a wait looks for its event before it sleeps.
vantrel_test(host_spin_wait_test host_spin_wait_test.cpp)
target_link_libraries(host_spin_wait_test PRIVATE vantrel_host)

# The reply times' buckets a metric scrape reads.
vantrel_test(host_reply_time_histogram_test host_reply_time_histogram_test.cpp)
target_link_libraries(host_reply_time_histogram_test PRIVATE vantrel_host)
