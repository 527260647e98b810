// A secret setting (password, key, token): holds its text but prints as "<secret>", so that it
// cannot reach a log line or a formatted message by accident. Read the text with Reveal().
#pragma once

#include <fmt/format.h>

#include <string>

namespace xelb::base {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  const std::string& Reveal() const { return text_; }
  bool empty() const { return text_.empty(); }
  bool operator==(const Secret&) const = default;

 private:
  std::string text_;
};

}  // namespace xelb::base

template <>
struct fmt::formatter<xelb::base::Secret> : fmt::formatter<std::string_view> {
  auto format(const xelb::base::Secret&, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format("<secret>", ctx);
  }
};
