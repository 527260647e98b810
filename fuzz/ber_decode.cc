// Fuzz target of the SNMP message decoder. Beyond "no crash, no sanitizer report", every
// message that decodes must survive a round trip: encoding it succeeds and decoding the result
// gives the same message back.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "snmp/ber.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace xelb::snmp;
  auto message = DecodeMessage(std::span(data, size));
  if (!message) return 0;
  auto encoded = EncodeMessage(*message);
  if (!encoded) std::abort();
  auto again = DecodeMessage(*encoded);
  if (!again || !(*again == *message)) std::abort();
  return 0;
}
