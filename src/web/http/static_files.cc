/*
 * Maps a request path to a file name below a directory and to a content type, by looking at the
 * text alone; the file system is not consulted. FileUnder refuses a path or joins it to the root,
 * and ContentTypeOf looks up the last extension in a fixed table.
 */
#include "web/http/static_files.h"

#include <array>
#include <utility>

namespace xelb::web::http {
namespace {

// Keys must be lower case, since equalsIgnoringCase lowers only its first argument. The size must
// match the entries: a larger one would leave empty keys, which match a name ending in a dot.
constexpr std::array<std::pair<std::string_view, std::string_view>, 33> kContentTypes = {{
    {"css", "text/css"},          {"csv", "text/csv"},          {"htm", "text/html"},
    {"html", "text/html"},        {"js", "text/javascript"},    {"mjs", "text/javascript"},
    {"txt", "text/plain"},        {"vtt", "text/vtt"},          {"apng", "image/apng"},
    {"avif", "image/avif"},       {"bmp", "image/bmp"},         {"gif", "image/gif"},
    {"png", "image/png"},         {"svg", "image/svg+xml"},     {"webp", "image/webp"},
    {"ico", "image/x-icon"},      {"tif", "image/tiff"},        {"tiff", "image/tiff"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},       {"otf", "font/otf"},
    {"ttf", "font/ttf"},          {"woff", "font/woff"},        {"woff2", "font/woff2"},
    {"json", "application/json"}, {"map", "application/json"},  {"pdf", "application/pdf"},
    {"xml", "application/xml"},   {"gz", "application/gzip"},   {"zip", "application/zip"},
    {"wasm", "application/wasm"}, {"mp4", "video/mp4"},         {"webm", "video/webm"},
}};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view ContentTypeOf(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last dot counts, so "a.tar.gz" is looked up as "gz".
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "text/plain";
  std::string_view extension = name.substr(dot + 1);
  for (const auto& [known, type] : kContentTypes) {
    if (equalsIgnoringCase(extension, known)) return type;
  }
  return "text/plain";
}

std::optional<std::string> FileUnder(std::string_view root, std::string_view relative) {
  for (char c : relative) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative where char
    // is signed.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  }
  std::string_view rest = relative;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    // Whole components are compared: "a..b" passes, while "a/../b" is refused even though it would
    // stay below the root.
    if (rest.substr(0, slash) == "..") return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  std::string path(root);
  if (!relative.starts_with('/')) path += '/';
  path += relative;
  return path;
}

}  // namespace xelb::web::http
