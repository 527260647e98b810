// The body of one Prometheus remote-write request (protocol 1.0) for traffic samples: a
// protobuf WriteRequest (remote_write.proto), block-compressed with snappy.
//
//   body        = snappy-block( WriteRequest )
//   WriteRequest = TimeSeries*                  two per port and label set: in, then out
//   TimeSeries  = Label* Sample*                labels sorted by name, samples oldest first
//   Label       = __name__ | device_ip | device_name | port_id | port_name
//   Sample      = value (bit/s, double) timestamp (ms since 1970-01-01 UTC)
//
// Series: xelb_port_in_bits_per_second and xelb_port_out_bits_per_second. A label whose value is
// empty is left out (to Prometheus an empty label is no label); label values are made valid
// UTF-8 (each invalid byte becomes U+FFFD), since names read from agents are arbitrary bytes.
//
// Pure: no sockets, clock, logging or globals.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace xelb::performance {

inline constexpr std::string_view kInBitsSeries = "xelb_port_in_bits_per_second";
inline constexpr std::string_view kOutBitsSeries = "xelb_port_out_bits_per_second";

// One port's rates at one reading, with the labels that name its series.
struct RemoteSample {
  std::string deviceIP;
  std::string deviceName;
  std::string portID;
  std::string portName;
  int64_t timestampMs = 0;
  int64_t inBits = 0;
  int64_t outBits = 0;
};

// The serialized WriteRequest of the samples (uncompressed). Samples of one port with the same
// labels share its two series, in the order given.
std::string EncodeWriteRequest(std::span<const RemoteSample> samples);

// Snappy block format (not the framing format), as the protocol asks.
std::string SnappyCompress(std::string_view bytes);

// The request body: SnappyCompress(EncodeWriteRequest(samples)).
std::string EncodeRemoteWriteBody(std::span<const RemoteSample> samples);

// `text` with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace xelb::performance
