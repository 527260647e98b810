// Small helpers for tests that build datagrams by hand: hex text to bytes, BER elements.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace xelb::snmp::test {

using Bytes = std::vector<uint8_t>;

// Hex text to bytes; blanks are skipped so that fields can be spaced out for reading.
inline Bytes Hex(std::string_view text) {
  auto nibble = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  };
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    if (high < 0) {
      high = nibble(c);
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | nibble(c)));
      high = -1;
    }
  }
  return out;
}

// One BER element with a definite length (long form from 128 bytes on).
inline Bytes Tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  size_t size = content.size();
  if (size < 0x80) {
    out.push_back(static_cast<uint8_t>(size));
  } else {
    Bytes length;
    for (size_t s = size; s; s >>= 8) length.insert(length.begin(), static_cast<uint8_t>(s));
    out.push_back(static_cast<uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace xelb::snmp::test
