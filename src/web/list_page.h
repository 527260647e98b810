// One page of a long list, as the list pages ask for it: the page number and its size, a column
// to order by and the direction, read from the query and checked, and the ordering and cutting
// that the list routes share. The columns a list can be ordered by are a fixed set of names that
// each route maps to a key of its own: the name a client sends is compared, never used itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "web/router.h"

namespace xelb::web {

inline constexpr int64_t kDefaultPageSize = 50;
inline constexpr int64_t kMaxPageSize = 1000;

struct PageQuery {
  int64_t page = 1;                   // 1 is the first
  int64_t size = kDefaultPageSize;    // rows of a page, 1 to kMaxPageSize
  std::string sort;                   // one of the list's column names; empty: the list's own order
  bool descending = false;
};

// Reads the query's "page" (a whole number of at least 1; absent: 1), "size" (1 to
// kMaxPageSize; absent: kDefaultPageSize), "sort" (one of `columns`, or absent) and "dir" ("asc",
// "desc", or absent for "asc"). Fails with a text that names the parameter and what it takes.
base::Expected<PageQuery> ReadPageQuery(const Context& context, std::span<const std::string_view> columns);

// Checks that the query's `key` is empty or one of `allowed`; the text of the failure names them.
base::Expected<std::string> ReadChoice(const Context& context, std::string_view key,
                                       std::span<const std::string_view> allowed);

// The value a row is ordered by in a column: a number, a text, or nothing (the empty text, a
// missing speed), which comes last in either direction.
using SortValue = std::variant<std::monostate, int64_t, std::string>;

// Texts as a person reads them: letters without regard to case, runs of digits by their value
// ("eth2" before "eth10"). Negative, zero or positive as strcmp.
int CompareNatural(std::string_view a, std::string_view b);
int CompareSortValues(const SortValue& a, const SortValue& b);

// Orders `rows` by the value of `key` (rows equal in it keep their order), reversed when
// `descending` except that rows without a value stay last.
template <typename Row>
void SortByColumn(std::vector<Row>& rows, const std::function<SortValue(const Row&)>& key, bool descending) {
  std::vector<std::pair<SortValue, size_t>> keyed;
  keyed.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) keyed.emplace_back(key(rows[i]), i);
  std::ranges::stable_sort(keyed, [descending](const auto& a, const auto& b) {
    const bool emptyA = std::holds_alternative<std::monostate>(a.first);
    const bool emptyB = std::holds_alternative<std::monostate>(b.first);
    if (emptyA || emptyB) return !emptyA && emptyB;
    const int order = CompareSortValues(a.first, b.first);
    return descending ? order > 0 : order < 0;
  });
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  for (auto& [value, index] : keyed) sorted.push_back(std::move(rows[index]));
  rows = std::move(sorted);
}

// The reply of a page: {"total": rows of the whole list, "matched": rows that pass the filters,
// "page": the page shown (the last one when the query asked for a page beyond it), "size",
// "items": the rows of that page made JSON by `toJson`}.
template <typename Row>
Json PageReply(int64_t total, const std::vector<Row>& matched, const PageQuery& query,
               const std::function<Json(const Row&)>& toJson) {
  const int64_t count = static_cast<int64_t>(matched.size());
  const int64_t pages = std::max<int64_t>(1, (count + query.size - 1) / query.size);
  const int64_t page = std::min(query.page, pages);
  Json items = Json::array();
  for (int64_t i = (page - 1) * query.size; i < std::min(count, page * query.size); ++i) {
    items.push_back(toJson(matched[static_cast<size_t>(i)]));
  }
  Json reply = Json::object();
  reply["total"] = total;
  reply["matched"] = count;
  reply["page"] = page;
  reply["size"] = query.size;
  reply["items"] = std::move(items);
  return reply;
}

}  // namespace xelb::web
