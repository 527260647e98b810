/*
 * Turns one traffic sample into an alarm action. The threshold text is parsed again on each call,
 * the mean of both rates is compared with it, and the alarm found under the port's ID decides
 * between raising, renewing and clearing. The registry holds the only state carried between calls,
 * and a call saves or clears at most one alarm.
 */
#include "performance/abnormal.h"

#include <fmt/format.h>

#include <charconv>
#include <string>

namespace xelb::performance {
namespace {

// Optional sign and digits only, within 64 bits.
bool parseSignedDecimal(std::string_view text, int64_t& value) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // A lone sign leaves nothing here and is rejected. So is "+-5", whose second sign is not a
  // digit; from_chars would accept it once the plus is gone.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // from_chars takes "-" but not "+".
  if (text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// 0 marks an unknown unit, which makes ParseBits return -1.
int64_t unitOf(char unit) {
  switch (unit) {
    case 'G': case 'g': return 1000000000;
    case 'K': case 'k': return 1000;
    case 'M': case 'm': return 1000000;
    default: return 0;
  }
}

// (in + out) / 2, truncating toward zero, without overflow.
int64_t meanRate(int64_t in, int64_t out) {
  return static_cast<int64_t>((static_cast<__int128>(in) + out) / 2);
}

}  // namespace

int64_t ParseBits(std::string_view text) {
  if (text.empty()) return -1;
  const int64_t multiplier = unitOf(text.back());
  int64_t number = 0;
  // "100" fails because its last digit is taken as the unit, and "K" fails because no number is
  // left.
  if (!parseSignedDecimal(text.substr(0, text.size() - 1), number) || multiplier == 0) return -1;
  int64_t bits = 0;
  // "10000000000G" would be 10^19, above the int64 maximum of about 9.22 * 10^18, so it gives -1.
  if (__builtin_mul_overflow(number, multiplier, &bits)) return -1;
  return bits;
}

void checkTriffaAbnormal(fault::AlarmCache& registry, const model::Device& device, const model::Port& port,
                         const model::PortTraffic& sample, const NowSource& now) {
  if (port.LowBits.empty()) return;
  // Must equal the ID that ParseID gives the new alarm below, or the next sample would not find
  // it.
  const std::string id = std::string(kTrafficAbnormal) + "_" + port.ID;
  std::optional<model::Alarm> active = registry.GetAlarmByID(id);
  const int64_t limit = ParseBits(port.LowBits);
  // With "10M", rates of 12000000 and 6000000 average 9000000 and are abnormal; 12000000 and
  // 8000000 average exactly the limit and are not.
  if (limit > 0 && meanRate(sample.In, sample.Out) < limit) {
    if (active) {
      active->UpdateTime = now();
      active->UpdateBy = kTrafficPollingServiceName;
      registry.SaveOrUpdateAlarm(*active);
      return;
    }
    model::Alarm alarm;
    alarm.Name = kTrafficAbnormal;
    alarm.AO = port.ID;
    alarm.ParseID();
    alarm.AOM = port.Name;
    alarm.DeviceIP = device.IP;
    alarm.DeviceName = device.Name;
    alarm.DisplayName = registry.DisplayNameOf(alarm.Name);
    alarm.Descr = fmt::format("Limit:{}, BitsIn:{}, BitsOut:{}", port.LowBits, sample.In, sample.Out);
    alarm.CreateTime = now();
    alarm.UpdateTime = now();
    alarm.CreateBy = kTrafficPollingServiceName;
    alarm.UpdateBy = kTrafficPollingServiceName;
    alarm.ClearBy = kTrafficPollingServiceName;
    registry.SaveOrUpdateAlarm(alarm);
    return;
  }
  if (!active) return;
  active->Descr += fmt::format("Clear, BitsIn:{}, BitsOut:{}", sample.In, sample.Out);
  active->ClearBy = kTrafficPollingServiceName;
  active->ClearTime = now();
  registry.ClearAlarm(*active);
}

}  // namespace xelb::performance
