// Files served as they are from a directory (the pages' assets): the file a request path names,
// and its content type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xelb::web::http {

// The content type of a file by its extension (compared without regard to case); "text/plain"
// for an extension not known here.
std::string_view ContentTypeOf(std::string_view path);

// `root` joined with `relative` (a decoded request path below the mount point), or nullopt when
// `relative` could leave `root` (a ".." component, a backslash) or holds a control byte.
std::optional<std::string> FileUnder(std::string_view root, std::string_view relative);

}  // namespace xelb::web::http
