# The driver under concurrent host threads while the communication thread polls the controller
# model through a faulty line.
vantrel_test(driver_stress_test ${CMAKE_CURRENT_LIST_DIR}/driver_stress_test.cpp)
target_link_libraries(driver_stress_test PRIVATE vantrel_sim)

# The discovered tests get their time limit once ctest has read their list: a stalled run is
# ended by the test's own watchdog well before it.
set(driver_stress_timeout ${CMAKE_CURRENT_BINARY_DIR}/driver_stress_test_timeout.cmake)
file(WRITE ${driver_stress_timeout}
  "if(DEFINED driver_stress_test_TESTS)\n"
  "  set_tests_properties(\${driver_stress_test_TESTS} PROPERTIES TIMEOUT 600)\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${driver_stress_timeout})
