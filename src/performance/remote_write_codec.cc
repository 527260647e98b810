#include "performance/remote_write_codec.h"

#include <snappy.h>

#include <google/protobuf/arena.h>

#include <unordered_map>

#include "performance/remote_write.pb.h"

namespace xelb::performance {
namespace {

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when it starts with none
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
size_t utf8SequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

void addLabel(remotewrite::TimeSeries& series, std::string_view name, const std::string& value) {
  if (value.empty()) return;
  remotewrite::Label* label = series.add_labels();
  label->set_name(std::string(name));
  label->set_value(ValidUtf8(value));
}

// Labels in the order of their names, as the protocol requires: "__name__" sorts first
// ('_' < 'd' < 'p').
void addLabels(remotewrite::TimeSeries& series, std::string_view name, const RemoteSample& sample) {
  addLabel(series, "__name__", std::string(name));
  addLabel(series, "device_ip", sample.deviceIP);
  addLabel(series, "device_name", sample.deviceName);
  addLabel(series, "port_id", sample.portID);
  addLabel(series, "port_name", sample.portName);
}

void addSample(remotewrite::TimeSeries& series, int64_t value, int64_t timestampMs) {
  remotewrite::Sample* sample = series.add_samples();
  sample->set_value(static_cast<double>(value));
  sample->set_timestamp(timestampMs);
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  while (!text.empty()) {
    size_t length = utf8SequenceLength(text);
    if (length == 0) {
      valid += "\xef\xbf\xbd";
      length = 1;
    } else {
      valid.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return valid;
}

std::string EncodeWriteRequest(std::span<const RemoteSample> samples) {
  // One arena for the whole request: its thousands of small messages are freed at once.
  google::protobuf::Arena arena;
  remotewrite::WriteRequest& request = *google::protobuf::Arena::CreateMessage<remotewrite::WriteRequest>(&arena);
  // A port's label set -> the index of its in series (its out series follows).
  std::unordered_map<std::string, int> seriesOf;
  for (const RemoteSample& sample : samples) {
    std::string key;
    for (const std::string* part : {&sample.deviceIP, &sample.deviceName, &sample.portID, &sample.portName}) {
      key += *part;
      key += '\0';
    }
    auto [found, added] = seriesOf.try_emplace(std::move(key), request.timeseries_size());
    if (added) {
      addLabels(*request.add_timeseries(), kInBitsSeries, sample);
      addLabels(*request.add_timeseries(), kOutBitsSeries, sample);
    }
    addSample(*request.mutable_timeseries(found->second), sample.inBits, sample.timestampMs);
    addSample(*request.mutable_timeseries(found->second + 1), sample.outBits, sample.timestampMs);
  }
  return request.SerializeAsString();
}

std::string SnappyCompress(std::string_view bytes) {
  std::string compressed;
  snappy::Compress(bytes.data(), bytes.size(), &compressed);
  return compressed;
}

std::string EncodeRemoteWriteBody(std::span<const RemoteSample> samples) {
  return SnappyCompress(EncodeWriteRequest(samples));
}

}  // namespace xelb::performance
