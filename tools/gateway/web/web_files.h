// The web console's page, its script and style, and the chart library's script and style, built
// into the program (web.cmake turns each file into bytes at build time), so that the gateway
// serves them with no files of its own to install and a browser asks nothing of anyone else.
//
//   index.html  app.js  style.css  uplot.min.js  uplot.min.css
//
// A gateway built without the console (VANTREL_WEB_CONSOLE off, or no chart library from npm)
// has only index.html: a page saying so and how to build it.
#ifndef VANTREL_GATEWAY_WEB_WEB_FILES_H
#define VANTREL_GATEWAY_WEB_WEB_FILES_H

#include <cstddef>
#include <string_view>

namespace vantrel::gateway {

struct EmbeddedFile {
  std::string_view path;      // as served, without the leading slash: "app.js"
  const unsigned char *data;  // size bytes, followed by a NUL that size does not count
  std::size_t size;
  const char *contentType;  // for the Content-Type header: "text/javascript; charset=utf-8"
};

// The file served at path ("index.html", or "/index.html"), or nullptr for any other path: the
// names are matched exactly, so no path reaches anything but these files.
const EmbeddedFile *FindWebFile(std::string_view path);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_WEB_WEB_FILES_H
