// The wire form of an SNMPv1/v2c message (BER, definite lengths only):
//
//   Message      = SEQUENCE(0x30) { version INTEGER, community OCTET STRING, Pdu }
//   Pdu          = [0xA0-0xA3, 0xA5-0xA8] { request-id INTEGER, error-status INTEGER,
//                                           error-index INTEGER, VarBindList }
//                | [0xA4] { enterprise OID, agent-addr IpAddress, generic-trap INTEGER,
//                           specific-trap INTEGER, time-stamp TimeTicks, VarBindList }
//   VarBindList  = SEQUENCE { VarBind* }
//   VarBind      = SEQUENCE { name OID, value }
//   value        = one TLV, read by its tag: 0x02 0x04 0x05 0x06 0x40-0x44 0x46 0x47 0x80-0x82;
//                  any other tag, and contents that do not fit their tag, are kept raw
//   TLV          = tag(1 byte, low-tag form) length contents
//   length       = 0x00-0x7F | 0x81-0x84 followed by that many big-endian bytes
//
// GetBulkRequest (0xA5) carries non-repeaters and max-repetitions in the places of
// error-status and error-index. Every constructed element must be filled exactly by its
// children; nothing may follow the message. The nesting depth is fixed by this grammar, so the
// decoder walks it with flat loops and never recurses (a constructed value is kept raw, its
// contents unread).
//
// Why values are lenient and the rest is not: one binding of a type this decoder does not
// know must not make the other bindings of a reply or trap unreadable, while the framing, the
// header fields and the binding names decide what the message is and stay strict.
#include "snmp/ber.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

namespace xelb::snmp {
namespace {

using base::Expected;
using base::Fail;

constexpr uint8_t kSequence = 0x30;
// Applied both to OIDs read from the wire and to OIDs parsed from text, so an OID that decodeOid
// accepts is not too long for putOid.
constexpr size_t kMaxOidArcs = 128;

// One element read by the cursor: its tag and the span of its contents.
struct Tlv {
  uint8_t tag;
  // A view into the datagram, not a copy: it is valid only while the datagram's bytes are.
  std::span<const uint8_t> content;
};

// A cursor over a span; every read checks its length against the bytes left.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> data) : data_(data) {}

  bool atEnd() const { return position_ == data_.size(); }

  // Takes one element and moves past it. After a failure the position may lie in the middle of an
  // element, so callers give up on the whole input at the first error.
  Expected<Tlv> next() {
    if (atEnd()) return Fail("truncated: element expected");
    uint8_t tag = data_[position_++];
    // Five low bits that are all ones announce a tag number in further bytes, a form outside the
    // grammar above.
    if ((tag & 0x1F) == 0x1F) return Fail(fmt::format("multi-byte tag 0x{:02x} not supported", tag));
    if (atEnd()) return Fail("truncated length");
    uint8_t first = data_[position_++];
    size_t length = first;
    if (first == 0x80) return Fail("indefinite length");
    if (first > 0x80) {
      size_t count = first & 0x7F;
      // At most four bytes also keeps the sum below from overflowing a 32-bit size_t.
      if (count > 4) return Fail(fmt::format("length of {} bytes too long", count));
      if (data_.size() - position_ < count) return Fail("truncated length");
      length = 0;
      // Big-endian: 82 01 00 gives a count of 2 and the length 256. A longer form than needed is
      // accepted, so 81 05 means 5 just as 05 does.
      for (size_t i = 0; i < count; ++i) length = (length << 8) | data_[position_++];
    }
    size_t left = data_.size() - position_;
    // Compares with the bytes left instead of adding length to the position, so a huge length
    // cannot wrap around and pass.
    if (length > left) return Fail(fmt::format("length {} exceeds the {} bytes left", length, left));
    Tlv tlv{tag, data_.subspan(position_, length)};
    position_ += length;
    return tlv;
  }

  // Reads the next element and insists on its tag. what names the field in the error text. An
  // element with the wrong tag has already been consumed.
  Expected<Tlv> expect(uint8_t tag, std::string_view what) {
    auto tlv = next();
    if (!tlv) return Fail(fmt::format("{}: {}", what, tlv.error().text));
    if (tlv->tag != tag) {
      return Fail(fmt::format("{}: tag 0x{:02x} where 0x{:02x} expected", what, tlv->tag, tag));
    }
    return tlv;
  }

 private:
  std::span<const uint8_t> data_;
  size_t position_ = 0;
};

// Leading bytes that only repeat the sign of the next one add nothing to a two's complement
// value; some agents send them, so an integer's width is judged by its value.
std::span<const uint8_t> withoutSignPadding(std::span<const uint8_t> content) {
  // 00 00 7F shrinks to 7F, and FF FF 80 to 80. 00 80 stays as it is, because without the zero
  // byte 128 would read as -128. One byte is always left.
  while (content.size() > 1 && ((content[0] == 0x00 && !(content[1] & 0x80)) ||
                                (content[0] == 0xFF && (content[1] & 0x80)))) {
    content = content.subspan(1);
  }
  return content;
}

Expected<int64_t> decodeSigned(std::span<const uint8_t> content, std::string_view what) {
  if (content.empty()) return Fail(fmt::format("{}: empty integer", what));
  std::span<const uint8_t> value = withoutSignPadding(content);
  // Tested after the padding is gone, so nine bytes that start with a mere sign byte still pass;
  // the message gives the length as received.
  if (value.size() > 8) return Fail(fmt::format("{}: integer too long ({} bytes)", what, content.size()));
  // Starting from all ones extends the sign of a negative value: FF 7F becomes ...FF FF 7F, which
  // is -129. The shifts are done unsigned to keep them well defined.
  uint64_t bits = (value[0] & 0x80) ? ~uint64_t{0} : 0;
  for (uint8_t byte : value) bits = (bits << 8) | byte;
  return static_cast<int64_t>(bits);
}

// Unsigned types of `bytes` width. Leading zero bytes are allowed (the sign byte, or padding);
// agents that omit the sign byte (a Counter32 of 0xFFFFFFFF in four bytes) are read as
// unsigned all the same.
Expected<uint64_t> decodeUnsigned(std::span<const uint8_t> content, size_t bytes, std::string_view what) {
  if (content.empty()) return Fail(fmt::format("{}: empty integer", what));
  std::span<const uint8_t> value = content;
  while (value.size() > 1 && value[0] == 0) value = value.subspan(1);
  // For a width of 4, 00 FF FF FF FF passes because its zero byte was dropped, while 01 00 00 00
  // 00 fails.
  if (value.size() > bytes) return Fail(fmt::format("{}: integer too long ({} bytes)", what, content.size()));
  uint64_t bits = 0;
  for (uint8_t byte : value) bits = (bits << 8) | byte;
  return bits;
}

Expected<int32_t> decodeInt32(Cursor& cursor, std::string_view what) {
  auto tlv = cursor.expect(0x02, what);
  if (!tlv) return std::unexpected(tlv.error());
  auto value = decodeSigned(tlv->content, what);
  if (!value) return std::unexpected(value.error());
  // Checked before the cast, which would otherwise drop the high bits and turn a large number into
  // a plausible small one.
  if (*value < INT32_MIN || *value > INT32_MAX) return Fail(fmt::format("{}: {} out of range", what, *value));
  return static_cast<int32_t>(*value);
}

void appendDecimal(std::string& out, uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its error
  // code needs no test.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Turns the packed form into dotted text with a leading dot: 2B 06 01 becomes ".1.3.6.1". Each arc
// is a run of 7-bit groups in which the high bit says that more bytes follow.
Expected<std::string> decodeOid(std::span<const uint8_t> content, std::string_view what) {
  if (content.empty()) return Fail(fmt::format("{}: empty OID", what));
  std::string text;
  text.reserve(content.size() * 3 + 4);
  size_t arcs = 0;
  uint64_t arc = 0;
  bool inArc = false;
  for (uint8_t byte : content) {
    // A first group of zero adds nothing to the arc. Refusing it leaves a single encoding for each
    // OID.
    if (!inArc && byte == 0x80) return Fail(fmt::format("{}: OID arc not minimally encoded", what));
    inArc = true;
    arc = (arc << 7) | (byte & 0x7F);
    // Tested after every group, so arc is below 2^32 before each shift and the 64-bit variable
    // cannot overflow.
    if (arc > UINT32_MAX) return Fail(fmt::format("{}: OID arc exceeds 32 bits", what));
    // Not the arc's last byte yet: 81 48 first gives 1, then 1 * 128 + 72 = 200.
    if (byte & 0x80) continue;
    // 2B is 43, so the first two arcs are 1 and 3. From 80 on the first arc is always 2, however
    // large the rest: 88 37 is 1079 and gives 2.999.
    if (arcs == 0) {
      // The first subidentifier packs the first two arcs as X*40+Y.
      uint64_t first = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      text += '.';
      appendDecimal(text, first);
      text += '.';
      appendDecimal(text, arc - first * 40);
      arcs = 2;
    } else {
      if (++arcs > kMaxOidArcs) return Fail(fmt::format("{}: OID has more than {} arcs", what, kMaxOidArcs));
      text += '.';
      appendDecimal(text, arc);
    }
    arc = 0;
    inArc = false;
  }
  // The last byte still had its high bit set, so the contents ended inside an arc.
  if (inArc) return Fail(fmt::format("{}: truncated OID arc", what));
  return text;
}

// Reads exactly four bytes without a check of its own; decodeIp has tested the size before.
std::string ipText(std::span<const uint8_t> four) {
  std::string text;
  text.reserve(15);
  for (size_t i = 0; i < 4; ++i) {
    if (i) text += '.';
    appendDecimal(text, four[i]);
  }
  return text;
}

Expected<std::string> decodeIp(std::span<const uint8_t> content, std::string_view what) {
  if (content.size() != 4) return Fail(fmt::format("{}: IpAddress of {} bytes", what, content.size()));
  return ipText(content);
}

// Reads a binding's value by its tag; false when the tag is none of the list or the contents
// do not fit its form (the variable is then half filled and must be replaced).
bool readValue(const Tlv& tlv, Variable& variable) {
  std::string_view what = "value";
  if (tlv.tag & 0x20) return false;  // constructed: no SNMP type is
  // The tag may match none of the cases below; control then falls out of the switch and the value
  // is kept raw.
  variable.type = static_cast<Asn1Type>(tlv.tag);
  switch (variable.type) {
    case Asn1Type::Integer: {
      auto value = decodeSigned(tlv.content, what);
      if (!value) return false;
      variable.integer = *value;
      return true;
    }
    case Asn1Type::Counter32:
    case Asn1Type::Gauge32:
    case Asn1Type::TimeTicks:
    case Asn1Type::Uinteger32:
    case Asn1Type::Counter64: {
      // Only Counter64 may use eight bytes. A value too wide for its type is not an error of the
      // message; false sends it to the raw form.
      size_t width = variable.type == Asn1Type::Counter64 ? 8 : 4;
      auto value = decodeUnsigned(tlv.content, width, what);
      if (!value) return false;
      variable.number = *value;
      return true;
    }
    case Asn1Type::OctetString:
    case Asn1Type::Opaque:
      variable.bytes.assign(tlv.content.begin(), tlv.content.end());
      return true;
    case Asn1Type::ObjectIdentifier: {
      auto text = decodeOid(tlv.content, what);
      if (!text) return false;
      // For this type and IpAddress, bytes holds the dotted text, not the octets of the wire.
      // putValue relies on that when it encodes them again.
      variable.bytes = std::move(*text);
      return true;
    }
    case Asn1Type::IpAddress: {
      auto text = decodeIp(tlv.content, what);
      if (!text) return false;
      variable.bytes = std::move(*text);
      return true;
    }
    case Asn1Type::Null:
    case Asn1Type::NoSuchObject:
    case Asn1Type::NoSuchInstance:
    case Asn1Type::EndOfMibView:
      // These types carry no contents. If bytes are present all the same, the value is kept raw so
      // that they are not lost.
      return tlv.content.empty();
  }
  return false;
}

// Fills the value part of a binding from one TLV: read by its tag, or else kept raw.
void decodeValue(const Tlv& tlv, Variable& variable) {
  if (readValue(tlv, variable)) return;
  // Builds a new variable, so nothing that readValue half filled survives. Only the name, set
  // before the value was read, is carried over.
  variable = RawVariable(std::move(variable.oid), tlv.tag,
                         std::string(tlv.content.begin(), tlv.content.end()));
}

base::Expected<void> decodeVariables(std::span<const uint8_t> content, std::vector<Variable>& out) {
  // One cursor walks the list and a second one, made for each binding, walks that binding's
  // contents, so a wrong length inside a binding cannot reach into the next.
  Cursor list(content);
  // A typical binding takes 16 bytes or more; reserving for that avoids regrowing the vector.
  out.reserve(content.size() / 16);
  while (!list.atEnd()) {
    auto binding = list.expect(kSequence, "variable binding");
    if (!binding) return std::unexpected(binding.error());
    Cursor fields(binding->content);
    auto name = fields.expect(0x06, "binding name");
    if (!name) return std::unexpected(name.error());
    Variable variable;
    auto oid = decodeOid(name->content, "binding name");
    if (!oid) return std::unexpected(oid.error());
    variable.oid = std::move(*oid);
    auto value = fields.next();
    if (!value) return Fail(fmt::format("binding value: {}", value.error().text));
    // Cannot fail: a value that is not understood ends up raw. The strict checks around it cover
    // the framing and the name.
    decodeValue(*value, variable);
    if (!fields.atEnd()) return Fail("variable binding: bytes after the value");
    out.push_back(std::move(variable));
  }
  return {};
}

// Reads the fields in wire order and stores each at once, so a failure leaves the message partly
// filled. The callers pass the error on.
base::Expected<void> decodeTrapHeader(Cursor& pdu, Message& message) {
  auto enterprise = pdu.expect(0x06, "enterprise");
  if (!enterprise) return std::unexpected(enterprise.error());
  auto enterpriseText = decodeOid(enterprise->content, "enterprise");
  if (!enterpriseText) return std::unexpected(enterpriseText.error());
  message.enterprise = std::move(*enterpriseText);
  auto agent = pdu.expect(0x40, "agent address");
  if (!agent) return std::unexpected(agent.error());
  auto agentText = decodeIp(agent->content, "agent address");
  if (!agentText) return std::unexpected(agentText.error());
  message.agentAddress = std::move(*agentText);
  auto generic = decodeInt32(pdu, "generic-trap");
  if (!generic) return std::unexpected(generic.error());
  message.genericTrap = *generic;
  auto specific = decodeInt32(pdu, "specific-trap");
  if (!specific) return std::unexpected(specific.error());
  message.specificTrap = *specific;
  auto stamp = pdu.expect(0x43, "time-stamp");
  if (!stamp) return std::unexpected(stamp.error());
  auto ticks = decodeUnsigned(stamp->content, 4, "time-stamp");
  if (!ticks) return std::unexpected(ticks.error());
  // The width of 4 given above guarantees that the cast loses nothing.
  message.timeStamp = static_cast<uint32_t>(*ticks);
  return {};
}

base::Expected<void> decodeRequestHeader(Cursor& pdu, Message& message) {
  auto id = decodeInt32(pdu, "request-id");
  if (!id) return std::unexpected(id.error());
  auto status = decodeInt32(pdu, "error-status");
  if (!status) return std::unexpected(status.error());
  auto index = decodeInt32(pdu, "error-index");
  if (!index) return std::unexpected(index.error());
  // Stored only once all three numbers have been read, so a broken header leaves these fields
  // untouched.
  message.requestId = *id;
  message.errorStatus = *status;
  message.errorIndex = *index;
  return {};
}

// The PDU element of a message (any version): its tag, header fields and bindings.
base::Expected<void> decodePdu(const Tlv& pdu, Message& message) {
  // The range takes in all nine PDU tags of the grammar above, so the cast that follows yields a
  // PDU type it lists.
  if (pdu.tag < 0xA0 || pdu.tag > 0xA8) return Fail(fmt::format("pdu: unsupported PDU type 0x{:02x}", pdu.tag));
  message.pduType = static_cast<PduType>(pdu.tag);
  Cursor fields(pdu.content);
  auto header = message.pduType == PduType::Trap ? decodeTrapHeader(fields, message)
                                                 : decodeRequestHeader(fields, message);
  if (!header) return std::unexpected(header.error());
  auto list = fields.expect(kSequence, "variable bindings");
  if (!list) return std::unexpected(list.error());
  // Tested before the bindings are read, so a badly framed PDU is refused without filling the
  // variables.
  if (!fields.atEnd()) return Fail("pdu: bytes after the variable bindings");
  return decodeVariables(list->content, message.variables);
}

// Borrows the text's bytes without copying, so the string must outlive the span.
std::span<const uint8_t> bytesOf(std::string_view text) {
  return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// ---- encoding ----

void putLength(std::vector<uint8_t>& out, size_t length) {
  // Lengths up to 127 fit the one-byte form. Beyond that, the first byte is 0x80 plus the number
  // of length bytes that follow.
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  // Takes the fewest bytes that hold the length: 300 needs two and is written as 82 01 2C.
  // headerSize must follow the same rule.
  int count = length > 0xFFFFFF ? 4 : length > 0xFFFF ? 3 : length > 0xFF ? 2 : 1;
  out.push_back(static_cast<uint8_t>(0x80 | count));
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
}

// content must not point into out, because the first push_back may move the vector's memory.
void putTlv(std::vector<uint8_t>& out, uint8_t tag, std::span<const uint8_t> content) {
  out.push_back(tag);
  putLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
}

// Writes the shortest two's complement form: 5 is one byte 05, 128 needs 00 80 to stay positive,
// and -1 is FF.
void putSigned(std::vector<uint8_t>& out, uint8_t tag, int64_t value) {
  int count = 8;
  // Drop leading bytes that only repeat the sign of the next one.
  while (count > 1) {
    uint8_t top = static_cast<uint8_t>(value >> (8 * (count - 1)));
    // The top bit of the following byte is the sign that would remain if top were dropped. top is
    // redundant only when it says the same.
    uint8_t nextBit = static_cast<uint8_t>(value >> (8 * (count - 2))) & 0x80;
    if ((top == 0x00 && !nextBit) || (top == 0xFF && nextBit)) {
      --count;
    } else {
      break;
    }
  }
  out.push_back(tag);
  // At most 8, so the one-byte length form always suffices.
  out.push_back(static_cast<uint8_t>(count));
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putUnsigned(std::vector<uint8_t>& out, uint8_t tag, uint64_t value) {
  // The number of bytes without leading zeros, at least one, so that zero is written as a single
  // 00. The loop stops at 8 because a shift by 64 bits is undefined.
  int count = 1;
  while (count < 8 && (value >> (8 * count)) != 0) ++count;
  // Integer contents are signed, so a value whose top bit is set gets a zero byte in front: 200
  // becomes 00 C8. With it, a full 64-bit counter takes nine bytes.
  bool pad = (value >> (8 * (count - 1))) & 0x80;
  out.push_back(tag);
  out.push_back(static_cast<uint8_t>(count + (pad ? 1 : 0)));
  if (pad) out.push_back(0);
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putBase128(std::vector<uint8_t>& out, uint64_t value) {
  // Ten groups of seven bits cover all 64 bits.
  uint8_t groups[10];
  int count = 0;
  do {
    groups[count++] = value & 0x7F;
    value >>= 7;
  } while (value);
  // The groups were collected lowest first and go out highest first; all but the last carry the
  // continuation bit. 300 splits into 44 and 2 and is written as 82 2C.
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(groups[i] | (i ? 0x80 : 0)));
}

// Nothing is appended to out when the text is not a valid OID.
base::Expected<void> putOid(std::vector<uint8_t>& out, std::string_view text) {
  auto arcs = ParseOid(text);
  if (!arcs) return std::unexpected(arcs.error());
  std::vector<uint8_t> content;
  content.reserve(arcs->size() + 4);
  // ParseOid has made sure that there are at least two arcs and that the pair fits 32 bits once
  // packed: 1 and 3 give 43, the byte 2B.
  putBase128(content, uint64_t{(*arcs)[0]} * 40 + (*arcs)[1]);
  for (size_t i = 2; i < arcs->size(); ++i) putBase128(content, (*arcs)[i]);
  putTlv(out, 0x06, content);
  return {};
}

base::Expected<void> putIp(std::vector<uint8_t>& out, const std::string& text) {
  uint8_t four[4];
  // Accepts just the dotted form with four decimal numbers; host names and empty text fail.
  if (inet_pton(AF_INET, text.c_str(), four) != 1) return Fail(fmt::format("invalid IpAddress {}", text));
  putTlv(out, 0x40, four);
  return {};
}

base::Expected<void> putValue(std::vector<uint8_t>& out, const Variable& variable) {
  uint8_t tag = static_cast<uint8_t>(variable.type);
  // Must come before the switch. A raw value can bear a known tag, such as an Integer with empty
  // contents, and the switch would then encode the unset integer field in place of the bytes
  // received.
  if (variable.raw) {
    putTlv(out, tag, std::span(reinterpret_cast<const uint8_t*>(variable.bytes.data()), variable.bytes.size()));
    return {};
  }
  switch (variable.type) {
    case Asn1Type::Integer:
      putSigned(out, tag, variable.integer);
      return {};
    case Asn1Type::Counter32:
    case Asn1Type::Gauge32:
    case Asn1Type::TimeTicks:
    case Asn1Type::Uinteger32:
      // These types are 32 bits wide, so only the low half is written: 2^32 + 5 goes out as 5.
      putUnsigned(out, tag, variable.number & 0xFFFFFFFF);
      return {};
    case Asn1Type::Counter64:
      putUnsigned(out, tag, variable.number);
      return {};
    case Asn1Type::OctetString:
    case Asn1Type::Opaque:
      putTlv(out, tag, std::span(reinterpret_cast<const uint8_t*>(variable.bytes.data()), variable.bytes.size()));
      return {};
    case Asn1Type::ObjectIdentifier:
      return putOid(out, variable.bytes);
    case Asn1Type::IpAddress:
      return putIp(out, variable.bytes);
    case Asn1Type::Null:
    case Asn1Type::NoSuchObject:
    case Asn1Type::NoSuchInstance:
    case Asn1Type::EndOfMibView:
      out.push_back(tag);
      out.push_back(0);
      return {};
  }
  // Reached when the type is none of the above and the variable is not marked raw.
  return Fail(fmt::format("cannot encode value type 0x{:02x}", tag));
}

// The PDU element of a message: tag, header fields and bindings.
base::Expected<std::vector<uint8_t>> encodePdu(const Message& message) {
  // The bindings are built first, because each enclosing element needs the length of its contents
  // before it can be written.
  std::vector<uint8_t> bindings;
  bindings.reserve(message.variables.size() * 24);
  std::vector<uint8_t> binding;
  for (const Variable& variable : message.variables) {
    // The buffer is reused for every binding to save allocations, so it has to be emptied each
    // time.
    binding.clear();
    if (auto oid = putOid(binding, variable.oid); !oid) return std::unexpected(oid.error());
    if (auto value = putValue(binding, variable); !value) return std::unexpected(value.error());
    putTlv(bindings, kSequence, binding);
  }

  std::vector<uint8_t> pdu;
  pdu.reserve(bindings.size() + 32);
  // The order of the fields in both branches must match decodeTrapHeader and decodeRequestHeader.
  if (message.pduType == PduType::Trap) {
    if (auto oid = putOid(pdu, message.enterprise); !oid) return std::unexpected(oid.error());
    if (auto ip = putIp(pdu, message.agentAddress); !ip) return std::unexpected(ip.error());
    putSigned(pdu, 0x02, message.genericTrap);
    putSigned(pdu, 0x02, message.specificTrap);
    putUnsigned(pdu, 0x43, message.timeStamp);
  } else {
    putSigned(pdu, 0x02, message.requestId);
    putSigned(pdu, 0x02, message.errorStatus);
    putSigned(pdu, 0x02, message.errorIndex);
  }
  putTlv(pdu, kSequence, bindings);
  std::vector<uint8_t> out;
  out.reserve(pdu.size() + 6);
  putTlv(out, static_cast<uint8_t>(message.pduType), pdu);
  return out;
}

}  // namespace

bool IsAbsent(const Variable& variable) {
  // Goes by the type alone, so a raw variable that bears one of these tags counts as absent too,
  // even if it has contents.
  switch (variable.type) {
    case Asn1Type::Null:
    case Asn1Type::NoSuchObject:
    case Asn1Type::NoSuchInstance:
    case Asn1Type::EndOfMibView:
      return true;
    default:
      return false;
  }
}

Variable NullVariable(std::string oid) { return Variable{.oid = std::move(oid)}; }

Variable IntegerVariable(std::string oid, int64_t value) {
  return Variable{.oid = std::move(oid), .type = Asn1Type::Integer, .integer = value};
}

// type should be one of the counter, gauge or tick types: putValue looks at number for those
// alone.
Variable UnsignedVariable(std::string oid, Asn1Type type, uint64_t value) {
  return Variable{.oid = std::move(oid), .type = type, .number = value};
}

// For ObjectIdentifier and IpAddress, bytes must be the dotted text, which is converted only when
// the message is encoded. Malformed text therefore shows up there, not here.
Variable BytesVariable(std::string oid, Asn1Type type, std::string bytes) {
  return Variable{.oid = std::move(oid), .type = type, .bytes = std::move(bytes)};
}

// Keeps the contents exactly as given. putValue writes them back behind the same tag without
// interpreting them.
Variable RawVariable(std::string oid, uint8_t tag, std::string contents) {
  return Variable{.oid = std::move(oid), .type = static_cast<Asn1Type>(tag), .bytes = std::move(contents), .raw = true};
}

// Opens the message level by level, with a cursor over the contents of the element just read, so
// an inner length cannot reach beyond its parent.
base::Expected<Message> DecodeMessage(std::span<const uint8_t> datagram) {
  Cursor whole(datagram);
  auto outer = whole.expect(kSequence, "message");
  if (!outer) return std::unexpected(outer.error());
  if (!whole.atEnd()) return Fail("message: bytes after the message");

  Cursor body(outer->content);
  Message message;
  auto versionTlv = body.expect(0x02, "version");
  if (!versionTlv) return std::unexpected(versionTlv.error());
  auto version = decodeSigned(versionTlv->content, "version");
  if (!version) return std::unexpected(version.error());
  if (*version == 3) return Fail("version: SNMPv3 not supported");
  // On the wire 0 stands for SNMPv1 and 1 for v2c, and the cast below takes these numbers over as
  // they are.
  if (*version != 0 && *version != 1) return Fail(fmt::format("version: unsupported version {}", *version));
  message.version = static_cast<Version>(*version);

  auto community = body.expect(0x04, "community");
  if (!community) return std::unexpected(community.error());
  // Taken as plain bytes of any length; zero bytes are kept.
  message.community.assign(community->content.begin(), community->content.end());

  auto pdu = body.next();
  if (!pdu) return Fail(fmt::format("pdu: {}", pdu.error().text));
  // Tested before decodePdu, so trailing bytes are reported even when the PDU itself is faulty.
  if (!body.atEnd()) return Fail("message: bytes after the PDU");
  if (auto decoded = decodePdu(*pdu, message); !decoded) return std::unexpected(decoded.error());
  return message;
}

base::Expected<std::vector<uint8_t>> EncodeMessage(const Message& message) {
  auto pdu = encodePdu(message);
  if (!pdu) return std::unexpected(pdu.error());
  std::vector<uint8_t> body;
  body.reserve(pdu->size() + message.community.size() + 16);
  putSigned(body, 0x02, static_cast<int64_t>(message.version));
  putTlv(body, 0x04, bytesOf(message.community));
  // encodePdu returns a complete element with its tag and length, so it is appended without
  // another header.
  body.insert(body.end(), pdu->begin(), pdu->end());

  std::vector<uint8_t> out;
  out.reserve(body.size() + 6);
  putTlv(out, kSequence, body);
  return out;
}

// ---- SNMPv3 ----

namespace {

constexpr size_t kMaxAdminString = 32;  // engine IDs, user and context names
constexpr size_t kMaxAuthParams = 48;   // the longest truncated HMAC (SHA-512)
constexpr size_t kMaxPrivParams = 8;    // the salt of DES and AES
// The smallest message size that SNMPv3 lets a party announce, enforced when reading and when
// writing.
constexpr int64_t kMinMaxSize = 484;

Expected<int32_t> decodeNonNegative(Cursor& cursor, std::string_view what) {
  auto value = decodeInt32(cursor, what);
  if (!value) return std::unexpected(value.error());
  // The SNMPv3 header numbers that use this run from 0 to 2^31 - 1, so the sign bit is never valid
  // in them.
  if (*value < 0) return Fail(fmt::format("{}: {} out of range", what, *value));
  return value;
}

Expected<std::string> decodeBoundedString(Cursor& cursor, std::string_view what, size_t most) {
  auto tlv = cursor.expect(0x04, what);
  if (!tlv) return std::unexpected(tlv.error());
  // The size is tested before the bytes are copied.
  if (tlv->content.size() > most) {
    return Fail(fmt::format("{}: {} bytes, at most {} allowed", what, tlv->content.size(), most));
  }
  return std::string(tlv->content.begin(), tlv->content.end());
}

// Applies the decoder's limits to a message about to be sent, so that a value DecodeV3Message
// would refuse in these fields is not written in the first place.
base::Expected<void> checkLimits(const V3Message& message) {
  const UsmParameters& usm = message.usm;
  if (message.msgId < 0 || usm.engineBoots < 0 || usm.engineTime < 0) return Fail("negative msgID, boots or time");
  if (message.maxSize < kMinMaxSize) return Fail(fmt::format("msgMaxSize {} below {}", message.maxSize, kMinMaxSize));
  if ((message.flags & kFlagPriv) && !(message.flags & kFlagAuth)) return Fail("msgFlags: privacy without authentication");
  if (usm.engineId.size() > kMaxAdminString || usm.userName.size() > kMaxAdminString ||
      message.contextEngineId.size() > kMaxAdminString || message.contextName.size() > kMaxAdminString) {
    return Fail("engine ID, user or context name longer than 32 bytes");
  }
  if (usm.authParams.size() > kMaxAuthParams || usm.privParams.size() > kMaxPrivParams) {
    return Fail("authentication or privacy parameters too long");
  }
  return {};
}

base::Expected<void> decodeUsm(std::span<const uint8_t> octets, UsmParameters& usm, const uint8_t* datagram,
                               size_t* authOffset) {
  Cursor whole(octets);
  auto sequence = whole.expect(kSequence, "security parameters");
  if (!sequence) return std::unexpected(sequence.error());
  if (!whole.atEnd()) return Fail("security parameters: bytes after the sequence");
  Cursor fields(sequence->content);
  auto engineId = decodeBoundedString(fields, "engine ID", kMaxAdminString);
  if (!engineId) return std::unexpected(engineId.error());
  auto boots = decodeNonNegative(fields, "engine boots");
  if (!boots) return std::unexpected(boots.error());
  auto time = decodeNonNegative(fields, "engine time");
  if (!time) return std::unexpected(time.error());
  auto user = decodeBoundedString(fields, "user name", kMaxAdminString);
  if (!user) return std::unexpected(user.error());
  // Read with expect instead of decodeBoundedString, because the offset below needs the place of
  // the bytes in the datagram, which a copied string no longer has.
  auto auth = fields.expect(0x04, "authentication parameters");
  if (!auth) return std::unexpected(auth.error());
  if (auth->content.size() > kMaxAuthParams) {
    return Fail(fmt::format("authentication parameters: {} bytes, at most {} allowed", auth->content.size(),
                            kMaxAuthParams));
  }
  auto priv = decodeBoundedString(fields, "privacy parameters", kMaxPrivParams);
  if (!priv) return std::unexpected(priv.error());
  if (!fields.atEnd()) return Fail("security parameters: bytes after the privacy parameters");
  usm.engineId = std::move(*engineId);
  usm.engineBoots = *boots;
  usm.engineTime = *time;
  usm.userName = std::move(*user);
  usm.authParams.assign(auth->content.begin(), auth->content.end());
  usm.privParams = std::move(*priv);
  // Works because every cursor on the way only narrows a view of the same buffer. octets must
  // therefore lie inside datagram. The caller needs the place because the digest is computed with
  // this field set to zeros.
  if (authOffset) *authOffset = static_cast<size_t>(auth->content.data() - datagram);
  return {};
}

// The callers have checked the outer tag already. The context fields are stored before the PDU is
// decoded, so they stay set if that fails.
base::Expected<void> decodeScoped(const Tlv& scoped, V3Message& message) {
  Cursor fields(scoped.content);
  auto engineId = decodeBoundedString(fields, "context engine ID", kMaxAdminString);
  if (!engineId) return std::unexpected(engineId.error());
  auto name = decodeBoundedString(fields, "context name", kMaxAdminString);
  if (!name) return std::unexpected(name.error());
  auto pdu = fields.next();
  if (!pdu) return Fail(fmt::format("pdu: {}", pdu.error().text));
  if (!fields.atEnd()) return Fail("scoped PDU: bytes after the PDU");
  message.contextEngineId = std::move(*engineId);
  message.contextName = std::move(*name);
  return decodePdu(*pdu, message.pdu);
}

// The bytes that putTlv puts before contents of `length` bytes.
size_t headerSize(size_t length) {
  // One tag byte and one length byte. From 128 on, the length's own bytes are added: 300 takes two
  // of them, so the header has 4 bytes, as in 30 82 01 2C.
  if (length < 0x80) return 2;
  size_t size = 2;
  for (; length != 0; length >>= 8) ++size;
  return size;
}

}  // namespace

namespace {

// The message's version, read from the start of `body`, which is left just after it.
Expected<int64_t> openMessage(std::span<const uint8_t> datagram, std::optional<Cursor>& body) {
  // Does not look for bytes after the message, since this is just a first glance. body is an
  // optional because a Cursor cannot be made without a span.
  Cursor whole(datagram);
  auto outer = whole.expect(kSequence, "message");
  if (!outer) return std::unexpected(outer.error());
  body.emplace(outer->content);
  auto version = body->expect(0x02, "version");
  if (!version) return std::unexpected(version.error());
  return decodeSigned(version->content, "version");
}

}  // namespace

// Returns whatever number is there, known version or not, so a caller can pick between
// DecodeMessage and DecodeV3Message before decoding.
base::Expected<int64_t> PeekVersion(std::span<const uint8_t> datagram) {
  std::optional<Cursor> body;
  return openMessage(datagram, body);
}

// Finds the number that ties a reply to its request without decoding the whole datagram. For
// version 3 this is the msgID, readable even when the PDU is encrypted; otherwise it is the
// request-id.
base::Expected<int32_t> PeekMatchingId(std::span<const uint8_t> datagram) {
  std::optional<Cursor> message;
  auto version = openMessage(datagram, message);
  if (!version) return std::unexpected(version.error());
  Cursor& body = *message;
  if (*version == 3) {
    auto global = body.expect(kSequence, "global data");
    if (!global) return std::unexpected(global.error());
    Cursor header(global->content);
    return decodeInt32(header, "msgID");
  }
  if (*version != 0 && *version != 1) return Fail(fmt::format("version: unsupported version {}", *version));
  auto community = body.expect(0x04, "community");
  if (!community) return std::unexpected(community.error());
  auto pdu = body.next();
  if (!pdu) return Fail(fmt::format("pdu: {}", pdu.error().text));
  Cursor fields(pdu->content);
  // A v1 trap has no request-id. Its PDU begins with the enterprise OID, so the tag test fails
  // here and the caller gets an error.
  return decodeInt32(fields, "request-id");
}

// Checks form and limits only: no digest is verified and nothing is decrypted. authOffset may be
// null; otherwise it receives the place of the authentication parameters in the datagram.
base::Expected<V3Message> DecodeV3Message(std::span<const uint8_t> datagram, size_t* authOffset) {
  Cursor whole(datagram);
  auto outer = whole.expect(kSequence, "message");
  if (!outer) return std::unexpected(outer.error());
  if (!whole.atEnd()) return Fail("message: bytes after the message");
  Cursor body(outer->content);
  auto versionTlv = body.expect(0x02, "version");
  if (!versionTlv) return std::unexpected(versionTlv.error());
  auto version = decodeSigned(versionTlv->content, "version");
  if (!version) return std::unexpected(version.error());
  if (*version != 3) return Fail(fmt::format("version: {} where 3 expected", *version));

  V3Message message;
  auto global = body.expect(kSequence, "global data");
  if (!global) return std::unexpected(global.error());
  Cursor header(global->content);
  auto id = decodeNonNegative(header, "msgID");
  if (!id) return std::unexpected(id.error());
  auto maxSize = decodeInt32(header, "msgMaxSize");
  if (!maxSize) return std::unexpected(maxSize.error());
  // The lower bound rules out negative values as well.
  if (*maxSize < kMinMaxSize) return Fail(fmt::format("msgMaxSize: {} below {}", *maxSize, kMinMaxSize));
  auto flags = header.expect(0x04, "msgFlags");
  if (!flags) return std::unexpected(flags.error());
  if (flags->content.size() != 1) return Fail(fmt::format("msgFlags: {} bytes where 1 expected", flags->content.size()));
  auto model = decodeInt32(header, "msgSecurityModel");
  if (!model) return std::unexpected(model.error());
  if (*model != kUsmSecurityModel) return Fail(fmt::format("msgSecurityModel: {} is not USM", *model));
  if (!header.atEnd()) return Fail("global data: bytes after the security model");
  message.msgId = *id;
  message.maxSize = *maxSize;
  message.flags = flags->content[0];
  // Privacy needs authentication, so this pair of flags is refused before the security parameters
  // are read.
  if ((message.flags & kFlagPriv) && !(message.flags & kFlagAuth)) return Fail("msgFlags: privacy without authentication");

  auto security = body.expect(0x04, "security parameters");
  if (!security) return std::unexpected(security.error());
  if (auto usm = decodeUsm(security->content, message.usm, datagram.data(), authOffset); !usm) {
    return std::unexpected(usm.error());
  }

  auto data = body.next();
  if (!data) return Fail(fmt::format("scoped PDU: {}", data.error().text));
  if (!body.atEnd()) return Fail("message: bytes after the scoped PDU");
  // The flag decides how the last element is read. With privacy it is an octet string, stored
  // undecoded for DecodeScopedPdu to read after decryption; without, it is the scoped PDU itself.
  if (message.flags & kFlagPriv) {
    if (data->tag != 0x04) return Fail(fmt::format("encrypted PDU: tag 0x{:02x} where 0x04 expected", data->tag));
    message.encryptedPdu.assign(data->content.begin(), data->content.end());
    return message;
  }
  if (data->tag != kSequence) return Fail(fmt::format("scoped PDU: tag 0x{:02x} where 0x30 expected", data->tag));
  if (auto scoped = decodeScoped(*data, message); !scoped) return std::unexpected(scoped.error());
  return message;
}

// Gives the plaintext that a caller encrypts and stores in encryptedPdu before EncodeV3Message.
// Without privacy, EncodeV3Message calls this itself.
base::Expected<std::vector<uint8_t>> EncodeScopedPdu(const V3Message& message) {
  auto pdu = encodePdu(message.pdu);
  if (!pdu) return std::unexpected(pdu.error());
  std::vector<uint8_t> content;
  content.reserve(pdu->size() + message.contextEngineId.size() + message.contextName.size() + 8);
  putTlv(content, 0x04, bytesOf(message.contextEngineId));
  putTlv(content, 0x04, bytesOf(message.contextName));
  content.insert(content.end(), pdu->begin(), pdu->end());
  std::vector<uint8_t> out;
  out.reserve(content.size() + 6);
  putTlv(out, kSequence, content);
  return out;
}

base::Expected<void> DecodeScopedPdu(std::span<const uint8_t> plaintext, V3Message& message) {
  // Bytes after the sequence are accepted here, unlike in the other decoders, since a block cipher
  // such as DES leaves padding behind the plaintext.
  Cursor whole(plaintext);
  auto scoped = whole.expect(kSequence, "scoped PDU");
  if (!scoped) return std::unexpected(scoped.error());
  return decodeScoped(*scoped, message);
}

base::Expected<std::vector<uint8_t>> EncodeV3Message(const V3Message& message, size_t* authOffset) {
  if (auto valid = checkLimits(message); !valid) return std::unexpected(valid.error());
  const UsmParameters& usm = message.usm;
  std::vector<uint8_t> usmFields;
  putTlv(usmFields, 0x04, bytesOf(usm.engineId));
  putSigned(usmFields, 0x02, usm.engineBoots);
  putSigned(usmFields, 0x02, usm.engineTime);
  putTlv(usmFields, 0x04, bytesOf(usm.userName));
  // The place of the authentication bytes is followed outwards, one enclosing element at a time.
  // With empty names, zero boots and time and a 12-byte digest, 10 bytes come first and the header
  // takes 2, so it is 12 here and 14 in security.
  size_t authInFields = usmFields.size() + headerSize(usm.authParams.size());
  putTlv(usmFields, 0x04, bytesOf(usm.authParams));
  putTlv(usmFields, 0x04, bytesOf(usm.privParams));
  std::vector<uint8_t> security;
  putTlv(security, kSequence, usmFields);
  size_t authInSecurity = headerSize(usmFields.size()) + authInFields;

  std::vector<uint8_t> global;
  putSigned(global, 0x02, message.msgId);
  putSigned(global, 0x02, message.maxSize);
  putTlv(global, 0x04, std::span(&message.flags, 1));
  putSigned(global, 0x02, kUsmSecurityModel);

  std::vector<uint8_t> body;
  putSigned(body, 0x02, 3);
  putTlv(body, kSequence, global);
  // Has to be computed before the next putTlv, while body.size() is still the number of bytes in
  // front of the security parameters.
  size_t authInBody = body.size() + headerSize(security.size()) + authInSecurity;
  putTlv(body, 0x04, security);
  // With privacy set, encryptedPdu must have been filled beforehand; pdu and the context fields
  // are then not encoded.
  if (message.flags & kFlagPriv) {
    putTlv(body, 0x04, bytesOf(message.encryptedPdu));
  } else {
    auto scoped = EncodeScopedPdu(message);
    if (!scoped) return std::unexpected(scoped.error());
    body.insert(body.end(), scoped->begin(), scoped->end());
  }
  std::vector<uint8_t> out;
  out.reserve(body.size() + 6);
  putTlv(out, kSequence, body);
  // The outer header is the last thing put in front, so the offset now counts from the first byte
  // of out.
  if (authOffset) *authOffset = headerSize(body.size()) + authInBody;
  return out;
}

base::Expected<std::vector<uint32_t>> ParseOid(std::string_view text) {
  std::string_view rest = text;
  // The leading dot is optional: ".1.3.6" and "1.3.6" give the same arcs.
  if (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  std::vector<uint32_t> arcs;
  while (true) {
    size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    uint32_t arc = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), arc);
    // The number has to use up the whole part, which rules out signs, spaces and letters. Values
    // above 32 bits set error. An empty part covers empty text, "1..3" and a trailing dot.
    if (part.empty() || error != std::errc{} || end != part.data() + part.size()) {
      return Fail(fmt::format("invalid OID {}", text));
    }
    arcs.push_back(arc);
    if (arcs.size() > kMaxOidArcs) return Fail(fmt::format("invalid OID {}: more than {} arcs", text, kMaxOidArcs));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // With a first arc of 0 or 1 the second must stay below 40, or packing would be ambiguous: 1.40
  // gives 80, which reads back as 2.0. The last test keeps the packed pair within decodeOid's 32
  // bits.
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) ||
      uint64_t{arcs[0]} * 40 + arcs[1] > UINT32_MAX) {
    return Fail(fmt::format("invalid OID {}", text));
  }
  return arcs;
}

// Orders OIDs by the numbers in them, not by their text, so "1.9" comes before "1.10". The text is
// not validated, and a leading dot on one side alone makes no difference.
int CompareOids(std::string_view left, std::string_view right) {
  // Skip the common prefix of whole arcs: walks compare OIDs that share most of their text.
  size_t same = 0;
  size_t shorter = std::min(left.size(), right.size());
  while (same < shorter && left[same] == right[same]) ++same;
  if (same == left.size() && same == right.size()) return 0;
  // The texts may part in the middle of a number, as 12 and 15 do, so the comparison goes back to
  // where that arc starts.
  size_t arcStart = same;
  while (arcStart > 0 && left[arcStart - 1] != '.') --arcStart;
  left.remove_prefix(arcStart);
  right.remove_prefix(arcStart);
  auto nextArc = [](std::string_view& text) {
    if (!text.empty() && text.front() == '.') text.remove_prefix(1);
    size_t dot = text.find('.');
    std::string_view arc = text.substr(0, dot);
    // The dot stays at the front of the remaining text; the next call removes it.
    text.remove_prefix(dot == std::string_view::npos ? text.size() : dot);
    while (arc.size() > 1 && arc.front() == '0') arc.remove_prefix(1);
    return arc;
  };
  while (!left.empty() && !right.empty()) {
    std::string_view a = nextArc(left);
    std::string_view b = nextArc(right);
    // With leading zeros gone, more digits mean a larger number, and equally long ones sort as
    // text. No conversion is needed, so arcs of any length can be compared.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    if (int order = a.compare(b)) return order < 0 ? -1 : 1;
  }
  if (left.empty() && right.empty()) return 0;
  // One OID is a prefix of the other and sorts first: ".1.3" comes before ".1.3.1".
  return left.empty() ? -1 : 1;
}

}  // namespace xelb::snmp
