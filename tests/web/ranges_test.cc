/*
 * Covers two parts of serving files over HTTP: turning a Range header into a plan, and mapping a
 * request path to a file and content type. A plan is whole, partial or unsatisfiable, and only a
 * partial one lists ranges here. The path checks work on strings alone and touch no files.
 */
#include "web/http/ranges.h"

#include <gtest/gtest.h>

#include <string>

#include "web/http/static_files.h"

namespace xelb::web::http {
namespace {

using Kind = RangePlan::Kind;

TEST(PlanRanges, OneOrAFewDisjointRangesElseTheWholeFile) {
  struct Case {
    std::string header;
    Kind kind;
    std::vector<ByteRange> ranges;
  };
  // Builds 2501 open ranges, far above the limit passed below.
  std::string thousands = "bytes=0-";
  for (int i = 0; i < 2500; ++i) thousands += ",0-";
  for (const Case& c : std::initializer_list<Case>{
           {"", Kind::kWhole, {}},
           {"bytes=0-9", Kind::kPartial, {{0, 10}}},
           {"Bytes=90-", Kind::kPartial, {{90, 10}}},
           {"bytes=-5", Kind::kPartial, {{95, 5}}},
           {"bytes=-500", Kind::kPartial, {{0, 100}}},  // a suffix longer than the file: all of it
           {"bytes=95-1000", Kind::kPartial, {{95, 5}}},
           {"bytes=50-59, 0-9", Kind::kPartial, {{50, 10}, {0, 10}}},  // in the order asked
           {"bytes=0-9,200-300", Kind::kPartial, {{0, 10}}},  // past the end beside a good one: dropped
           {"bytes=0-9,5-20", Kind::kWhole, {}},              // overlapping
           {"bytes=0-0,1-1,2-2,3-3,4-4", Kind::kPartial, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
           {"bytes=0-0,1-1,2-2,3-3,4-4,5-5", Kind::kWhole, {}},  // more than the maximum
           {thousands, Kind::kWhole, {}},
           {"bytes=100-", Kind::kUnsatisfiable, {}},
           {"bytes=-0", Kind::kUnsatisfiable, {}},
           {"bytes=9-1", Kind::kWhole, {}},  // malformed: ignored
           {"bytes=x-1", Kind::kWhole, {}},
           {"items=0-1", Kind::kWhole, {}},
           {"bytes=", Kind::kWhole, {}},
       }) {
    // The file has 100 bytes and at most 5 ranges are allowed. A header gives inclusive ends,
    // while ByteRange holds start and length, so 0-9 becomes {0, 10} and 90- becomes {90, 10}.
    RangePlan plan = PlanRanges(c.header, 100, 5);
    EXPECT_EQ(plan.kind, c.kind) << c.header.substr(0, 40);
    EXPECT_EQ(plan.ranges, c.ranges) << c.header.substr(0, 40);
  }
  EXPECT_EQ(PlanRanges("bytes=0-", 0, 5).kind, Kind::kUnsatisfiable);  // an empty file has no byte 0
}

TEST(StaticFiles, FilesStayBelowTheRootAndAreTypedByExtension) {
  EXPECT_EQ(FileUnder("/w/assets", "lib/chart.css"), "/w/assets/lib/chart.css");
  // The string_view with an explicit length keeps the NUL byte, which would otherwise end the
  // literal after "a".
  for (std::string_view escape : std::initializer_list<std::string_view>{
           "../login.html", "lib/../../x", "..", "a\\b", std::string_view("a\0b", 3), "a\x7f"}) {
    EXPECT_EQ(FileUnder("/w/assets", escape), std::nullopt) << escape;
  }
  EXPECT_EQ(ContentTypeOf("/x/app.JS"), "text/javascript");
  EXPECT_EQ(ContentTypeOf("/x/app.mjs"), "text/javascript");
  EXPECT_EQ(ContentTypeOf("/x/icon.svg"), "image/svg+xml");
  // The dot belongs to the directory, so the file has no extension.
  EXPECT_EQ(ContentTypeOf("/x.d/README"), "text/plain");
}

}  // namespace
}  // namespace xelb::web::http
