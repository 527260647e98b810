/*
 * Renders single values as text for messages: a quoted string, an address, a bracketed list.
 * GoQuote walks its input one UTF-8 sequence at a time; utf8SequenceLength decides at each
 * position whether one byte is escaped, a whole multi-byte character is copied, or the byte is
 * handled as ASCII.
 */
#include "base/go_format.h"

#include <fmt/format.h>

#include <cstdint>

namespace xelb::base {
namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are not one.
size_t utf8SequenceLength(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(i);
  size_t length;
  uint32_t min;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) { length = 2; min = 0x80; }
  else if ((lead & 0xF0) == 0xE0) { length = 3; min = 0x800; }
  else if ((lead & 0xF8) == 0xF0) { length = 4; min = 0x10000; }
  else return 0;
  if (i + length > text.size()) return 0;
  // Keeps the payload bits of the lead byte: the mask is 0x1F for length 2, 0x0F for 3 and 0x07
  // for 4.
  uint32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past U+10FFFF: C0 80 decodes to 0, below the
  // minimum 0x80, so it counts as invalid.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string GoQuote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    size_t length = utf8SequenceLength(text, i);
    if (length == 0) {
      // Consumes a single byte, so decoding resumes at the very next one: E2 82 41 gives
      // \xe2\x82A.
      out += fmt::format("\\x{:02x}", static_cast<uint8_t>(c));
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<uint8_t>(c));
        } else {
          out.push_back(c);
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

std::string GoPointer(const void* address) {
  return fmt::format("0x{:x}", reinterpret_cast<uintptr_t>(address));
}

std::string GoList(const std::vector<std::string>& items) {
  return "[" + fmt::format("{}", fmt::join(items, " ")) + "]";
}

}  // namespace xelb::base
