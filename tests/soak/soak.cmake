# The whole chain under faults: vantrel-poll against vantrel-sim, the simulator stopped and
# started again under it. Short in every test run; VANTREL_SOAK=long makes it the soak proper.
if(TARGET vantrel-poll AND TARGET vantrel-sim)
  add_executable(fault_soak_test ${CMAKE_CURRENT_SOURCE_DIR}/soak/fault_soak_test.cpp)
  target_include_directories(fault_soak_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(fault_soak_test PRIVATE vantrel_host Qt5::Network GTest::gtest_main)
  target_compile_definitions(fault_soak_test PRIVATE
    VANTREL_POLL_PATH="$<TARGET_FILE:vantrel-poll>"
    VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
  add_dependencies(fault_soak_test vantrel vantrel-poll vantrel-sim)
  # Every dropped reply costs a reply timeout of a second: the short run takes half a minute, the
  # long one some eight minutes a link. The limit is for the long one run by ctest, and above
  # the test's own bounds on its waits.
  gtest_discover_tests(fault_soak_test
    PROPERTIES ENVIRONMENT "${sanitizer_env}" TIMEOUT 2400 DISCOVERY_TIMEOUT 60)
endif()
