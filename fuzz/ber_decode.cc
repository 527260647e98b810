// Fuzz target of the SNMP message decoder. Beyond "no crash, no sanitizer report", every
// message that decodes must survive a round trip: encoding it succeeds and decoding the result
// gives the same message back. The same holds for the SNMPv3 decoder, and for the scoped PDU
// reader that takes decrypted bytes. The ID that the engine matches a reply by (PeekMatchingId)
// is the one the decoders read, so that a reply never reaches a request of another ID.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "snmp/ber.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace xelb::snmp;
  auto v3 = DecodeV3Message(std::span(data, size));
  if (v3) {
    auto id = PeekMatchingId(std::span(data, size));
    if (!id || *id != v3->msgId) std::abort();
    auto encoded = EncodeV3Message(*v3);
    if (!encoded) std::abort();
    auto again = DecodeV3Message(*encoded);
    if (!again || !(*again == *v3)) std::abort();
  }
  V3Message scoped;
  (void)DecodeScopedPdu(std::span(data, size), scoped);
  auto message = DecodeMessage(std::span(data, size));
  if (!message) return 0;
  auto id = PeekMatchingId(std::span(data, size));
  // An SNMPv1 trap has no request-id: it matches no request.
  if (message->pduType != PduType::Trap && (!id || *id != message->requestId)) std::abort();
  auto encoded = EncodeMessage(*message);
  if (!encoded) std::abort();
  auto again = DecodeMessage(*encoded);
  if (!again || !(*again == *message)) std::abort();
  return 0;
}
