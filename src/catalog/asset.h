// The built-in assets: read-only files compiled into the program, kept gzip-compressed. There is
// one, "hack/inner/devicetype.csv" (the device type catalogue).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace xelb::catalog {

inline constexpr std::string_view kDeviceTypeAsset = "hack/inner/devicetype.csv";

struct EmbeddedAsset {
  std::string_view name;
  std::span<const unsigned char> gzipped;
};

// The decompressed content of the named built-in asset; a name written with "\" separators is
// looked up with "/". Fails with "Asset <name> not found", or "Asset <name> can't read by error:
// Read "<name>": <reason>" when the content does not decompress. Safe from any thread.
base::Expected<std::string> Asset(std::string_view name);

// The same lookup over a given store of assets (tests give it damaged ones).
base::Expected<std::string> ReadAsset(std::span<const EmbeddedAsset> store, std::string_view name);

// Decompresses a gzip stream; the error text names what zlib found wrong.
base::Expected<std::string> Gunzip(std::span<const unsigned char> gzipped);

}  // namespace xelb::catalog
