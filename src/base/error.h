// The error value that fallible operations return beside their result.
#pragma once

#include <expected>
#include <string>

namespace xelb::base {

// Carries the text that the system shows for the failure (in logs and API messages).
struct Error {
  std::string text;
};

template <typename T>
using Expected = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

}  // namespace xelb::base
