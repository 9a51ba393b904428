# The web console's files, built into the program: the page from this folder and the chart
# library from node_modules (put there by npm ci, from scripts/bootstrap), each turned into a
# byte array of a generated source at build time, looked up with FindWebFile (web_files.h).
set(vantrel_web_dir ${CMAKE_CURRENT_LIST_DIR})
set(vantrel_uplot_dir ${PROJECT_SOURCE_DIR}/node_modules/uplot/dist)
set(vantrel_uplot_files ${vantrel_uplot_dir}/uPlot.iife.min.js ${vantrel_uplot_dir}/uPlot.min.css)

foreach(file IN LISTS vantrel_uplot_files)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "The web console's chart library is missing: ${file}\n"
      "run scripts/bootstrap (it installs the npm packages of package-lock.json with npm ci)")
  endif()
endforeach()
# A node_modules removed or installed again after this runs is looked at again before the build.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vantrel_uplot_files})

# NAME=PATH for each file served at /NAME; '|' between them, since a ';' would split the
# argument of the command.
set(vantrel_web_served
  index.html=${vantrel_web_dir}/index.html
  app.js=${vantrel_web_dir}/app.js
  style.css=${vantrel_web_dir}/style.css
  uplot.min.js=${vantrel_uplot_dir}/uPlot.iife.min.js
  uplot.min.css=${vantrel_uplot_dir}/uPlot.min.css
)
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
