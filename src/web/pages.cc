/*
 * Turns the fixed list of page names into GET routes. The request path never takes part in
 * building a file path, so a client reaches the listed files only.
 */
#include "web/pages.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace xelb::web {
namespace {

RawHandler servePage(std::string file) {
  return [file = std::move(file)](Context& context) {
    std::error_code error;
    std::ifstream in;
    // The error_code overload yields false instead of throwing, so a directory or an absent file
    // ends in the 404 below.
    if (std::filesystem::is_regular_file(file, error)) in.open(file, std::ios::binary);
    if (!in.is_open()) return NotFound(context.response);
    std::ostringstream content;
    content << in.rdbuf();
    context.response.set_content(content.str(), "text/html; charset=utf-8");
  };
}

}  // namespace

void RegistHTMLFiles(const Router& router, const std::string& webDir) {
  router.GetRaw("/", servePage(webDir + "/login.html"));
  for (std::string_view page : kPages) {
    router.GetRaw("/" + std::string(page), servePage(webDir + "/" + std::string(page)));
  }
}

}  // namespace xelb::web
