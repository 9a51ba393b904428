# The gateway's web console in a real browser: vantrel-gateway polling vantrel-sim, the page in
# Debian's chromium driven by puppeteer-core (from npm ci in scripts/bootstrap), and the console's
# JSON API, over HTTP and HTTPS (openssl makes the certificates). One test for all scenarios
# (they share one gateway and browser); each says "ok" or "not ok" with why. Without node,
# chromium or puppeteer-core the test fails, saying so.
find_program(VANTREL_NODE node)
if(VANTREL_NODE)
  add_test(NAME WebConsole.InTheBrowser
    COMMAND ${VANTREL_NODE} ${CMAKE_CURRENT_LIST_DIR}/console_test.mjs
      $<TARGET_FILE:vantrel-gateway> $<TARGET_FILE:vantrel-sim>)
else()
  add_test(NAME WebConsole.InTheBrowser
    COMMAND sh -c "echo 'node is missing: run scripts/bootstrap' >&2; exit 1")
endif()
# Reads that fail take their tries and reply timeouts; the browser starts in seconds.
set_tests_properties(WebConsole.InTheBrowser PROPERTIES
  ENVIRONMENT "${sanitizer_env}" TIMEOUT 300)
