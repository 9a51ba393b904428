# The driver's entry points.
vantrel_fuzz_target(editor SOURCES editor_fuzz.cpp LIBS vantrel_fuzz_driver)
# Against the simulator's controller model, which comes with the programs.
if(VANTREL_TOOLS)
  vantrel_fuzz_target(reply SOURCES reply_fuzz.cpp LIBS vantrel_fuzz_driver vantrel_sim)
  vantrel_fuzz_target(lists SOURCES lists_fuzz.cpp LIBS vantrel_fuzz_driver vantrel_sim)
  vantrel_fuzz_target(image SOURCES image_fuzz.cpp LIBS vantrel_fuzz_driver vantrel_sim)
endif()
