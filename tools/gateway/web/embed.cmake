# Turns the web console's files into a C++ source: a byte array for each, and FindWebFile.
#   cmake -DFILES="NAME=PATH|NAME=PATH..." -DOUTPUT=web_files.cpp -P embed.cmake
if(NOT DEFINED FILES OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "usage: cmake -DFILES=NAME=PATH|... -DOUTPUT=FILE -P embed.cmake")
endif()

# Sixteen bytes a line.
set(line_pattern "")
foreach(i RANGE 1 16)
  string(APPEND line_pattern "[0-9a-f][0-9a-f]")
endforeach()

string(REPLACE "|" ";" entries "${FILES}")
set(arrays "")
set(table "")
set(index 0)
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^([^=]+)=(.+)$")
    message(FATAL_ERROR "embed.cmake: not NAME=PATH: ${entry}")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(path ${CMAKE_MATCH_2})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "The web console's file ${name} is missing: ${path}\n"
      "run scripts/bootstrap (it installs the npm packages of package-lock.json with npm ci)")
  endif()

  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  else()
    message(FATAL_ERROR "embed.cmake: no content type for ${name}")
  endif()

  file(SIZE ${path} size)
  file(READ ${path} hex HEX)
  string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "\n$" "" hex "${hex}")
  string(REPLACE "\n" "\n    " hex "${hex}")
  # A NUL after the bytes: never an empty array, and the text ends as C expects.
  string(APPEND arrays "// ${name}: ${size} bytes\n"
    "static const unsigned char kFile${index}[] = {\n    ${hex}0x00};\n\n")
  string(APPEND table "    {\"${name}\", kFile${index}, ${size}, \"${type}\"},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Made by embed.cmake from the web console's files at build time: edit those instead.
#include \"gateway/web/web_files.h\"

namespace vantrel::gateway {

${arrays}static const EmbeddedFile kFiles[] = {
${table}};

const EmbeddedFile *FindWebFile(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (const EmbeddedFile &file : kFiles) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace vantrel::gateway
")

file(WRITE ${OUTPUT} "${text}")
