// Whether a frame's text is one: well-formed UTF-8 (no overlong forms, no surrogates, nothing
// past U+10FFFF) without NUL, which the gateway's names could not carry on (a C string, a
// topic level).
#ifndef VANTREL_GATEWAY_SITE_UTF8_TEXT_H
#define VANTREL_GATEWAY_SITE_UTF8_TEXT_H

#include <string>
#include <string_view>

namespace vantrel::gateway::site {

// Empty for a good text; else what is wrong with it, naming it as what: "invalid UTF-8 in a tag
// name", "a NUL in a tag name".
std::string TextFault(std::string_view text, const char *what);

}  // namespace vantrel::gateway::site

#endif  // VANTREL_GATEWAY_SITE_UTF8_TEXT_H
