/*
 * Turns one decoded SNMP variable binding into text or a 64-bit number by switching on its type
 * tag. The raw mark overrides the tag: such a binding reads as "<nil>" or 0. The MAC form falls
 * back to the default text for whatever it does not handle, so no conversion reports an error;
 * unusable input gives a placeholder.
 */
#include "snmp/values.h"

#include <fmt/format.h>

namespace xelb::snmp {

std::string DefaultText(const Variable& variable) {
  // A value kept raw has no text form of its own; its bytes could be any binary encoding.
  if (variable.raw) return "<nil>";
  switch (variable.type) {
    case Asn1Type::Integer:
      return std::to_string(variable.integer);
    case Asn1Type::Counter32:
    case Asn1Type::Gauge32:
    case Asn1Type::TimeTicks:
    case Asn1Type::Uinteger32:
    case Asn1Type::Counter64:
      return std::to_string(variable.number);
    case Asn1Type::OctetString:
    case Asn1Type::Opaque:
    case Asn1Type::ObjectIdentifier:
    case Asn1Type::IpAddress:
      return variable.bytes;
    case Asn1Type::Null:
    case Asn1Type::NoSuchObject:
    case Asn1Type::NoSuchInstance:
    case Asn1Type::EndOfMibView:
      break;
  }
  return "<nil>";
}

std::string GetSnmpString(const Variable& variable) { return DefaultText(variable); }

std::string GetSnmpMacString(const Variable& variable) {
  if (variable.type != Asn1Type::OctetString || variable.raw) return DefaultText(variable);
  std::string text;
  // Each byte needs at most two hex digits and a colon.
  text.reserve(variable.bytes.size() * 3);
  for (size_t i = 0; i < variable.bytes.size(); ++i) {
    if (i) text += ':';
    // The cast keeps bytes of 0x80 and above positive where char is signed: 0xFF gives "ff", not
    // "-1".
    fmt::format_to(std::back_inserter(text), "{:x}", static_cast<uint8_t>(variable.bytes[i]));
  }
  return text;
}

int64_t ReadNumber(const Variable& variable, unsigned accepted) {
  if (variable.raw) return 0;
  switch (variable.type) {
    case Asn1Type::Integer:
      return (accepted & kAcceptInteger) ? variable.integer : 0;
    case Asn1Type::Counter32:
      return (accepted & kAcceptCounter32) ? static_cast<int64_t>(variable.number) : 0;
    case Asn1Type::Gauge32:
      return (accepted & kAcceptGauge32) ? static_cast<int64_t>(variable.number) : 0;
    case Asn1Type::Counter64:
      return (accepted & kAcceptCounter64) ? static_cast<int64_t>(variable.number) : 0;
    // TimeTicks and Uinteger32 also end here, although DefaultText prints them: no accept bit
    // covers them.
    default:
      return 0;
  }
}

}  // namespace xelb::snmp
