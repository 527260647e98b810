// The methods of the records and the naming rule of their tables and columns.
#include <array>
#include <cctype>
#include <string>

#include "model/fields.h"
#include "model/port.h"
#include "model/port_monitor.h"

namespace xelb::model {
namespace {

template <size_t N>
std::string statusName(const std::array<const char*, N>& names, int64_t value) {
  if (value >= 1 && value <= static_cast<int64_t>(N)) return names[value - 1];
  return std::to_string(value);
}

constexpr std::array<const char*, 3> kAdminStatus = {"up(1)", "down(2)", "testing(3)"};
constexpr std::array<const char*, 7> kOperStatus = {"up(1)",      "down(2)",    "testing(3)",       "unknown(4)",
                                                    "dormant(5)", "notPresent(6)", "lowerLayerDown(7)"};

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string Port::AdminStr() const { return statusName(kAdminStatus, AdminStatus); }
std::string Port::OperStr() const { return statusName(kOperStatus, OperStatus); }

std::string PortMonitor::IP() const { return ID.substr(0, ID.find(':')); }

std::string PortMonitor::IfIndex() const {
  const size_t first = ID.find(':');
  if (first == std::string::npos) return "";
  const size_t second = ID.find(':', first + 1);
  return ID.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// Initialisms such as ID, IP and SMTP are runs of capitals, so they stay one word by the rule
// itself: a run of capitals is split only before its last capital when a lower-case letter
// follows ("SMTPHost" -> "smtp_host", "OId" -> "o_id").
std::string SnakeCase(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i > 0 && isUpper(c)) {
      const bool afterLower = isLowerOrDigit(name[i - 1]);
      const bool endsCapitalRun = isUpper(name[i - 1]) && i + 1 < name.size() && isLowerOrDigit(name[i + 1]) &&
                                  !(name[i + 1] >= '0' && name[i + 1] <= '9');
      if (afterLower || endsCapitalRun) out += '_';
    }
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace xelb::model
