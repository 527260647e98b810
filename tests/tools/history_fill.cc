// Writes a port's traffic history through the server's own store, for tests that need history
// of days or months without waiting for it:
//
//   xelb_history_fill HOME PORT_ID STEP < lines
//
// Each line of standard input is "UNIX_SECONDS IN OUT" (bit/s, or U for unknown), times rising.
// The file is created with STEP seconds when missing, as the polling run creates it. Exits 1 with
// the store's message on the first write that fails.
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "performance/traffic_history.h"

namespace {

std::optional<int64_t> rate(const std::string& text) {
  if (text == "U") return std::nullopt;
  return std::stoll(text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s HOME PORT_ID STEP < 'unix-seconds in out' lines\n", argv[0]);
    return 2;
  }
  const std::string home = argv[1];
  xelb::performance::TrafficHistory history(home);
  history.Configure(std::stoll(argv[3]), "");
  std::string line;
  int64_t written = 0;
  while (std::getline(std::cin, line)) {
    std::istringstream fields(line);
    int64_t time = 0;
    std::string in, out;
    if (!(fields >> time >> in >> out)) continue;
    if (auto result = history.Write(argv[2], time, rate(in), rate(out)); !result) {
      std::fprintf(stderr, "%s\n", result.error().text.c_str());
      return 1;
    }
    ++written;
  }
  std::printf("%lld points written to %s\n", static_cast<long long>(written), history.PathOf(argv[2]).c_str());
  return 0;
}
