# The web console's files, built into the program: the page from this folder and the chart
# library from node_modules (put there by npm ci, from scripts/bootstrap), each turned into a
# byte array of a generated source at build time, looked up with FindWebFile (web_files.h).
# Without the console (VANTREL_WEB_CONSOLE off, or the chart library missing: the top-level
# CMakeLists.txt says so once) the one file is a page that says how to build it, served at /; the
# console's JSON API is the gateway's and is served all the same.
set(vantrel_web_dir ${CMAKE_CURRENT_LIST_DIR})

# NAME=PATH for each file served at /NAME; '|' between them, since a ';' would split the
# argument of the command.
if(VANTREL_WEB_CONSOLE)
  # A node_modules removed or installed again after this runs is looked at again before the build.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VANTREL_UPLOT_FILES})
  set(vantrel_web_served
    index.html=${vantrel_web_dir}/index.html
    app.js=${vantrel_web_dir}/app.js
    style.css=${vantrel_web_dir}/style.css
    uplot.min.js=${VANTREL_UPLOT_DIR}/uPlot.iife.min.js
    uplot.min.css=${VANTREL_UPLOT_DIR}/uPlot.min.css
  )
else()
  set(vantrel_web_served index.html=${vantrel_web_dir}/not_built.html)
endif()
set(vantrel_web_inputs)
foreach(entry IN LISTS vantrel_web_served)
  string(REGEX REPLACE "^[^=]*=" "" path ${entry})
  list(APPEND vantrel_web_inputs ${path})
endforeach()
list(JOIN vantrel_web_served "|" vantrel_web_argument)

set(vantrel_web_source ${CMAKE_CURRENT_BINARY_DIR}/web/web_files.cpp)
add_custom_command(
  OUTPUT ${vantrel_web_source}
  COMMAND ${CMAKE_COMMAND} -DFILES=${vantrel_web_argument} -DOUTPUT=${vantrel_web_source}
    -P ${vantrel_web_dir}/embed.cmake
  DEPENDS ${vantrel_web_inputs} ${vantrel_web_dir}/embed.cmake
  COMMENT "Embedding the web console's files"
  VERBATIM
)

add_library(vantrel_gateway_web STATIC ${vantrel_web_source})
target_include_directories(vantrel_gateway_web PUBLIC ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(vantrel_gateway_web PRIVATE vantrel_options)
