// Encode and decode cost of typical SNMP messages: the GetBulk request of a walk, the agent's
// 50-binding reply to it, the seven-object identity reply and a v2c trap.
#include <benchmark/benchmark.h>

#include "snmp/ber.h"
#include "snmp/golden_messages.h"
#include "snmp/test_bytes.h"

namespace xelb::snmp {
namespace {

void decodeGolden(benchmark::State& state, std::string_view hex) {
  auto datagram = test::Hex(hex);
  for (auto _ : state) {
    auto message = DecodeMessage(datagram);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * datagram.size()));
}

void BM_DecodeBulkReply50(benchmark::State& state) { decodeGolden(state, golden::kBulkIfDescrResponse); }
void BM_DecodeSystemReply(benchmark::State& state) { decodeGolden(state, golden::kGetSystemResponse); }
void BM_DecodeTrapV2c(benchmark::State& state) { decodeGolden(state, golden::kTrapV2c); }

void BM_EncodeGetBulk(benchmark::State& state) {
  Message request;
  request.community = "public";
  request.pduType = PduType::GetBulkRequest;
  request.requestId = 123456789;
  request.errorIndex = 50;
  request.variables.push_back(NullVariable(".1.3.6.1.2.1.2.2.1.2.1050"));
  for (auto _ : state) {
    auto bytes = EncodeMessage(request);
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_EncodeBulkReply50(benchmark::State& state) {
  auto reply = DecodeMessage(test::Hex(golden::kBulkIfDescrResponse)).value();
  for (auto _ : state) {
    auto bytes = EncodeMessage(reply);
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(BM_DecodeBulkReply50);
BENCHMARK(BM_DecodeSystemReply);
BENCHMARK(BM_DecodeTrapV2c);
BENCHMARK(BM_EncodeGetBulk);
BENCHMARK(BM_EncodeBulkReply50);

}  // namespace
}  // namespace xelb::snmp
