// How the values of variable bindings become text and numbers.
//
// Pure functions of one binding; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "snmp/ber.h"

namespace xelb::snmp {

// The default text form: numbers in decimal, IpAddress as dotted quad, OCTET STRING bytes and
// OID text as they are, an absent value as "<nil>". A value kept raw (see Variable) reads as
// absent: "<nil>".
std::string DefaultText(const Variable& variable);

// OCTET STRING: its bytes unchanged; OBJECT IDENTIFIER: its OID text; others: DefaultText.
std::string GetSnmpString(const Variable& variable);

// OCTET STRING: each byte in lower-case hex without leading zero, joined by ":" (00 1A 2B gives
// "0:1a:2b"; no bytes give ""); others: DefaultText.
std::string GetSnmpMacString(const Variable& variable);

// The value types that a numeric reading accepts; combine with |.
enum NumberType : unsigned {
  kAcceptInteger = 1,
  kAcceptCounter32 = 2,
  kAcceptGauge32 = 4,
  kAcceptCounter64 = 8,
};

// INTEGER gives its signed value; Counter32, Gauge32, Counter64 their unsigned value (a
// Counter64 above 2^63-1 wraps to negative); a type not accepted, a value kept raw and an
// absent value give 0.
int64_t ReadNumber(const Variable& variable, unsigned accepted);

}  // namespace xelb::snmp
