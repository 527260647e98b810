// Encode and decode cost of typical SNMP messages: the GetBulk request of a walk, the agent's
// 50-binding reply to it, the seven-object identity reply and a v2c trap.
#include <benchmark/benchmark.h>

#include "snmp/ber.h"
#include "snmp/walk.h"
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

// One exchange of a column walk on the client side: decode a reply of 50 ifDescr rows and take
// them into the table.
void BM_WalkStepOf50Rows(benchmark::State& state) {
  const std::string column = ".1.3.6.1.2.1.2.2.1.2";
  Message reply;
  reply.pduType = PduType::GetResponse;
  reply.community = "public";
  for (int row = 101; row <= 150; ++row) {
    reply.variables.push_back(
        BytesVariable(column + "." + std::to_string(row), Asn1Type::OctetString, "veth" + std::to_string(row) + "a"));
  }
  auto datagram = EncodeMessage(reply).value();
  for (auto _ : state) {
    auto message = DecodeMessage(datagram);
    TableResult table;
    std::string asked = column + ".100";
    WalkBudget budget;
    auto step = TakeBulkReply(*message, column, asked, table, budget);
    benchmark::DoNotOptimize(step);
  }
}

BENCHMARK(BM_DecodeBulkReply50);
BENCHMARK(BM_WalkStepOf50Rows);
BENCHMARK(BM_DecodeSystemReply);
BENCHMARK(BM_DecodeTrapV2c);
BENCHMARK(BM_EncodeGetBulk);
BENCHMARK(BM_EncodeBulkReply50);

}  // namespace
}  // namespace xelb::snmp
