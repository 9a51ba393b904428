# The driver's entry points.
vantrel_fuzz_target(editor SOURCES editor_fuzz.cpp LIBS vantrel_fuzz_driver)
