/*
 * Turns the text of a Range header into byte spans clipped to the file's size. PlanRanges cuts the
 * list at its commas and hands one spec at a time to readSpec, which reports it as malformed, as a
 * usable span or as past the end. One malformed spec drops the whole header, while specs past the
 * end decide the plan only when no usable span is left.
 */
#include "web/http/ranges.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace xelb::web::http {
namespace {

std::string_view trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A sign, an inner blank or a number beyond 64 bits gives nullopt, which readSpec turns into a
// malformed spec.
std::optional<uint64_t> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool startsWithBytesUnit(std::string_view header) {
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size()) return false;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    char c = header[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUnit[i]) return false;
  }
  return true;
}

struct Spec {
  bool malformed = false;
  std::optional<ByteRange> range;  // nullopt: past the end
};

// One "first-last", "first-" or "-suffix" of the header, on `size` bytes.
Spec readSpec(std::string_view spec, uint64_t size) {
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return {true, {}};
  std::string_view firstText = trimmed(spec.substr(0, dash)), lastText = trimmed(spec.substr(dash + 1));
  if (firstText.empty()) {
    std::optional<uint64_t> suffix = digits(lastText);
    if (!suffix) return {true, {}};
    if (*suffix == 0 || size == 0) return {};
    // A suffix longer than the file means all of it: on 1000 bytes "-200" gives first 800, length
    // 200, and "-5000" gives first 0, length 1000.
    uint64_t length = std::min(*suffix, size);
    return {false, ByteRange{size - length, length}};
  }
  std::optional<uint64_t> first = digits(firstText);
  if (!first) return {true, {}};
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!lastText.empty()) {
    std::optional<uint64_t> asked = digits(lastText);
    if (!asked || *asked < *first) return {true, {}};
    last = std::min(last, *asked);
  }
  // Tested after the syntax, so "9-5" is malformed even past the end. On an empty file every first
  // byte ends here, so the placeholder `last` of 0 is not used.
  if (*first >= size) return {};
  return {false, ByteRange{*first, last - *first + 1}};
}

}  // namespace

RangePlan PlanRanges(std::string_view rangeHeader, uint64_t size, size_t maxRanges) {
  if (rangeHeader.empty() || !startsWithBytesUnit(rangeHeader)) return {};
  std::string_view list = rangeHeader.substr(6);
  std::vector<ByteRange> ranges;
  size_t specs = 0;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view spec = trimmed(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (spec.empty()) continue;
    // Counting stops the parse early: a header of thousands of ranges costs no more than this.
    if (++specs > maxRanges) return {};
    Spec read = readSpec(spec, size);
    if (read.malformed) return {};
    if (read.range) ranges.push_back(*read.range);
  }
  // "bytes=" or a list of bare commas asked for nothing, which is not the same as asking past the
  // end.
  if (specs == 0) return {};
  if (ranges.empty()) return {RangePlan::Kind::kUnsatisfiable, {}};
  std::vector<ByteRange> sorted = ranges;
  std::sort(sorted.begin(), sorted.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    // Clipping keeps first + length within `size`, so the sum cannot wrap. Neighbours such as 0-4
    // and 5-9 pass (5 < 0 + 5 is false); duplicates count as overlapping.
    if (sorted[i].first < sorted[i - 1].first + sorted[i - 1].length) return {};
  }
  return {RangePlan::Kind::kPartial, std::move(ranges)};
}

}  // namespace xelb::web::http
