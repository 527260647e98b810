/*
 * Pins down the ordering used for sorted lists: a text comparison that reads digit runs as
 * numbers, and a column sort driven by a value extractor. Both tests run small tables in two
 * directions, swapped arguments for the comparison and ascending then descending for the sort. An
 * order that holds one way only is therefore caught.
 */
#include "web/list_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xelb::web {
namespace {

// Reduces a result to -1, 0 or 1, so the tests rely on its sign and not its size.
int sign(int order) { return (order > 0) - (order < 0); }

TEST(CompareNatural, DigitRunsByValueLettersWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"eth2", "eth10", -1}, {"ETH3", "eth10", -1}, {"eth", "ETH", 0}, {"eth", "eth0", -1},
           {"a007", "a7", 0}, {"a0", "a00", 0}, {"10.31.0.1", "10.31.0.10", -1}, {"10.9.0.1", "10.31.0.1", -1},
           {"b", "A", 1}, {"", "a", -1}, {"x99999999999999999999999", "x100000000000000000000000", -1},
           {"1a", "a1", -1}}) {
    EXPECT_EQ(sign(CompareNatural(c.a, c.b)), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(CompareNatural(c.b, c.a)), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(SortByColumn, EqualRowsKeepTheirOrderAndRowsWithoutAValueStayLast) {
  struct Row {
    std::string id;
    SortValue value;
  };
  const std::vector<Row> rows = {{"none1", {}}, {"b", int64_t{2}}, {"a", int64_t{1}}, {"b2", int64_t{2}},
                                 {"none2", {}}};
  auto ids = [](const std::vector<Row>& sorted) {
    std::vector<std::string> out;
    for (const Row& row : sorted) out.push_back(row.id);
    return out;
  };
  for (bool descending : {false, true}) {
    std::vector<Row> sorted = rows;
    SortByColumn<Row>(sorted, [](const Row& row) { return row.value; }, descending);
    // Descending is not ascending reversed: b still precedes b2, and the rows without a value stay
    // behind.
    const std::vector<std::string> expected =
        descending ? std::vector<std::string>{"b", "b2", "a", "none1", "none2"}
                   : std::vector<std::string>{"a", "b", "b2", "none1", "none2"};
    EXPECT_EQ(ids(sorted), expected);
  }
}

}  // namespace
}  // namespace xelb::web
