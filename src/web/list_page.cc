/*
 * Turns the query of a list request into a checked PageQuery and supplies the comparisons that
 * order the rows. ReadPageQuery checks page, size, sort and dir in that order and returns at the
 * first failure, so a client hears of one mistake at a time. The comparisons keep no state:
 * SortByColumn calls CompareSortValues, which hands two texts on to CompareNatural.
 */
#include "web/list_page.h"

#include <cctype>
#include <fmt/format.h>

namespace xelb::web {
namespace {

std::string joined(std::span<const std::string_view> names) {
  std::string text;
  for (std::string_view name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// A whole number from `low` to `high`, or `absent` when the query lacks it.
base::Expected<int64_t> readNumber(const Context& context, std::string_view key, int64_t absent, int64_t low,
                                   int64_t high) {
  const std::string text = context.Query(key);
  // An empty value counts as absent, so `size=` gives the default instead of an error.
  if (text.empty()) return absent;
  base::Expected<int64_t> number = ParseDecimal(text);
  // The test for a failed parse must come first: *number may be read only when there is one.
  if (!number || *number < low || *number > high) {
    return base::Fail(fmt::format("{} must be a whole number from {} to {}", key, low, high));
  }
  return *number;
}

size_t digitRun(std::string_view text, size_t from) {
  size_t end = from;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  return end;
}

}  // namespace

base::Expected<std::string> ReadChoice(const Context& context, std::string_view key,
                                       std::span<const std::string_view> allowed) {
  std::string value = context.Query(key);
  // The empty text passes although it is not in `allowed`; the match is exact, so "ASC" is
  // refused.
  if (value.empty() || std::ranges::find(allowed, value) != allowed.end()) return value;
  return base::Fail(fmt::format("{} must be one of: {}", key, joined(allowed)));
}

base::Expected<PageQuery> ReadPageQuery(const Context& context, std::span<const std::string_view> columns) {
  PageQuery query;
  // Far beyond any list's length, and small enough that page * size never overflows.
  constexpr int64_t kMaxPage = 1'000'000'000;
  base::Expected<int64_t> page = readNumber(context, "page", 1, 1, kMaxPage);
  if (!page) return std::unexpected(page.error());
  base::Expected<int64_t> size = readNumber(context, "size", kDefaultPageSize, 1, kMaxPageSize);
  if (!size) return std::unexpected(size.error());
  base::Expected<std::string> sort = ReadChoice(context, "sort", columns);
  if (!sort) return std::unexpected(sort.error());
  constexpr std::string_view kDirections[] = {"asc", "desc"};
  base::Expected<std::string> dir = ReadChoice(context, "dir", kDirections);
  if (!dir) return std::unexpected(dir.error());
  query.page = *page;
  query.size = *size;
  query.sort = std::move(*sort);
  // An absent dir is the empty text here and so means ascending.
  query.descending = *dir == "desc";
  return query;
}

int CompareNatural(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (std::isdigit(ca) && std::isdigit(cb)) {
      // Runs of digits by value: without their leading zeros, the longer run is the larger.
      size_t endA = digitRun(a, i), endB = digitRun(b, j);
      // The last digit of a run stays even when it is a zero, so "000" compares as "0".
      size_t startA = i, startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      // Comparing lengths, then digits, avoids converting to a number, so a run of any length
      // cannot overflow. For "eth2" and "eth10" the runs have lengths 1 and 2, which gives -1.
      if (endA - startA != endB - startB) return endA - startA < endB - startB ? -1 : 1;
      if (int order = a.substr(startA, endA - startA).compare(b.substr(startB, endB - startB)); order != 0) {
        return order < 0 ? -1 : 1;
      }
      // Equal runs are skipped whole even if their lengths differ: "a01" and "a1" compare as
      // equal.
      i = endA, j = endB;
      continue;
    }
    const int la = std::tolower(ca), lb = std::tolower(cb);
    if (la != lb) return la < lb ? -1 : 1;
    ++i, ++j;
  }
  // When one text is the beginning of the other, the shorter comes first.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

int CompareSortValues(const SortValue& a, const SortValue& b) {
  // By index, no value sorts before a number and a number before a text. SortByColumn deals with
  // missing values itself before calling this, which is how they still end up last.
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  if (const auto* number = std::get_if<int64_t>(&a)) {
    const int64_t other = std::get<int64_t>(b);
    return *number < other ? -1 : *number > other ? 1 : 0;
  }
  if (const auto* text = std::get_if<std::string>(&a)) return CompareNatural(*text, std::get<std::string>(b));
  return 0;
}

}  // namespace xelb::web
