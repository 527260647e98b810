/*
 * Looks up a file by name in a table of gzip-compressed byte arrays and returns its text
 * decompressed. Asset passes the compiled-in table to ReadAsset, which finds the entry and hands
 * its bytes to Gunzip. Nothing is cached, so each successful lookup decompresses again and the
 * caller owns the string it gets.
 */
#include "catalog/asset.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>

#include "base/go_format.h"
#include "catalog/devicetype_csv_gz.h"

namespace xelb::catalog {
namespace {

constexpr std::array kBuiltinAssets = {
    EmbeddedAsset{kDeviceTypeAsset, std::span<const unsigned char>(kDeviceTypeCsvGz)},
};

}  // namespace

base::Expected<std::string> Gunzip(std::span<const unsigned char> gzipped) {
  z_stream stream{};
  // 16 + MAX_WBITS: expect the gzip wrapper, not a raw zlib stream.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return base::Fail("zlib initialisation failed");
  stream.next_in = const_cast<unsigned char*>(gzipped.data());
  stream.avail_in = static_cast<uInt>(gzipped.size());
  std::string out;
  std::array<char, 4096> buffer;
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<unsigned char*>(buffer.data());
    stream.avail_out = buffer.size();
    status = inflate(&stream, Z_NO_FLUSH);
    // Append before the status is tested, because the call that reports Z_STREAM_END can deliver
    // bytes too. Content of 5000 bytes arrives as 4096 and then 904.
    out.append(buffer.data(), buffer.size() - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // input ended before the stream did
  }
  const std::string reason = stream.msg ? stream.msg : "unexpected end of data";
  inflateEnd(&stream);
  // Output gathered before a failure is dropped, so the caller gets no partial content.
  if (status != Z_STREAM_END) return base::Fail(reason);
  return out;
}

base::Expected<std::string> ReadAsset(std::span<const EmbeddedAsset> store, std::string_view name) {
  std::string key(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  const auto found = std::find_if(store.begin(), store.end(), [&](const EmbeddedAsset& a) { return a.name == key; });
  if (found == store.end()) return base::Fail(fmt::format("Asset {} not found", name));
  auto content = Gunzip(found->gzipped);
  if (!content) {
    // The inner text quotes the key with its "/" separators, while the outer one keeps the name as
    // the caller wrote it.
    const std::string inner = fmt::format("Read {}: {}", base::GoQuote(key), content.error().text);
    return base::Fail(fmt::format("Asset {} can't read by error: {}", name, inner));
  }
  return content;
}

base::Expected<std::string> Asset(std::string_view name) { return ReadAsset(kBuiltinAssets, name); }

}  // namespace xelb::catalog
