# Each program's page runs its how-tos against the programs built here (tests/docs/run_howtos.sh
# says how a how-to is marked); a page that is not there yet has no test.
foreach(program vantrel-poll vantrel-sim vantrel-gateway)
  set(page ${PROJECT_SOURCE_DIR}/docs/${program}.md)
  if(TARGET ${program} AND EXISTS ${page})
    set(dirs $<TARGET_FILE_DIR:vantrel-poll> $<TARGET_FILE_DIR:vantrel-sim>)
    if(TARGET vantrel-gateway)
      list(APPEND dirs $<TARGET_FILE_DIR:vantrel-gateway>)
    endif()
    add_test(NAME Docs.${program}HowTosRun
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_howtos.sh ${page} ${dirs})
    # The pages' serial how-tos link a pseudo-terminal as ./plc in their own folders, but the
    # port's lock file is named for the link's name alone (LCK..<name>): two at once would
    # refuse each other the port.
    set_tests_properties(Docs.${program}HowTosRun PROPERTIES
      ENVIRONMENT "${sanitizer_env}" TIMEOUT 600 RESOURCE_LOCK docs_serial_link)
  endif()
endforeach()

# Each page's options tables against the program's --help; the gateway's line options are
# vantrel-poll's, on its page.
foreach(program vantrel-poll vantrel-sim vantrel-gateway)
  set(page ${PROJECT_SOURCE_DIR}/docs/${program}.md)
  if(TARGET ${program} AND EXISTS ${page})
    set(shared "")
    if(program STREQUAL vantrel-gateway)
      set(shared ${PROJECT_SOURCE_DIR}/docs/vantrel-poll.md)
    endif()
    add_test(NAME Docs.${program}PageNamesEveryOption
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/page_options_test.sh $<TARGET_FILE:${program}> ${page}
        ${shared})
    set_tests_properties(Docs.${program}PageNamesEveryOption PROPERTIES
      ENVIRONMENT "${sanitizer_env}")
  endif()
endforeach()
