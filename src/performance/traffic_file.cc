#include "performance/traffic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string_view>

namespace xelb::performance {
namespace {

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// mkdir -p with mode 0755 for every directory it makes. An existing path is fine; any other
// failure shows up when the file is opened.
void makeDirectories(const std::string& path) {
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return;
    if (slash == std::string::npos) return;
  }
}

}  // namespace

std::string trafficDataFileName(const std::string& home, const model::Time& when, const std::string& deviceIP) {
  if (!isPlainFileName(deviceIP)) return "";
  const model::CivilTime day = when.Civil();
  const std::string directory = fmt::format("{}/data/traffic/{:04}{:02}{:02}", home, day.year, day.month, day.day);
  makeDirectories(directory);
  return directory + "/" + deviceIP + ".csv";
}

std::string TrafficLine(const std::string& portID, const model::PortTraffic& sample) {
  const int64_t nanos = sample.Time.UnixSeconds() * 1000000000 + sample.Time.Nanos();
  return fmt::format("{},{},{},{}\n", portID, nanos, sample.In, sample.Out);
}

void WriteTrafficData(const std::string& home, const model::Time& now, const model::PortTraffic& sample,
                      const std::string& deviceIP, const std::string& portID) {
  const std::string path = trafficDataFileName(home, now, deviceIP);
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = TrafficLine(portID, sample);
  // A short or failed write is ignored like the other file failures.
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace xelb::performance
