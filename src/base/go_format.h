// Text forms of the Go-style verbs that the system's messages are written with.
//
// Messages are quoted in the form "%s ... %v ... %q"; the code formats them with fmt's "{}" and
// renders the values that need it through these helpers, so each form is written once:
//   %s, %d  -> the value as fmt prints it
//   %q      -> GoQuote(text): double-quoted, with Go's escapes
//   %t      -> GoBool(b): "true" or "false"
//   %p      -> GoPointer(p): "0x" and the address in lower-case hex
//   %v      -> GoList(items) for a list "[a b c]"; for texts, numbers and errors the plain text
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xelb::base {

std::string GoQuote(std::string_view text);
inline std::string_view GoBool(bool value) { return value ? "true" : "false"; }
std::string GoPointer(const void* address);
std::string GoList(const std::vector<std::string>& items);

}  // namespace xelb::base
