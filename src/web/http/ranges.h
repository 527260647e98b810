// The answer to a Range header on a file: which bytes to send, or the whole file.
//
// One range, or up to a few that do not overlap, are answered 206; a header that is malformed,
// has more ranges than allowed or ranges that overlap is ignored (the whole file, 200), so that
// no request makes the server send a file more than once; ranges that all lie past the end are
// answered 416. Ranges past the end beside good ones are dropped.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace xelb::web::http {

struct ByteRange {
  uint64_t first = 0;
  uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

struct RangePlan {
  enum class Kind { kWhole, kPartial, kUnsatisfiable };
  Kind kind = Kind::kWhole;
  std::vector<ByteRange> ranges;  // kPartial: in the order asked, none empty
};

// The plan for `rangeHeader` (the Range header's value, empty when absent) on `size` bytes.
RangePlan PlanRanges(std::string_view rangeHeader, uint64_t size, size_t maxRanges);

}  // namespace xelb::web::http
