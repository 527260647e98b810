#include "snmp/walk.h"

#include <fmt/format.h>

namespace xelb::snmp {
namespace {

bool isException(const Variable& variable) {
  return variable.type == Asn1Type::NoSuchObject || variable.type == Asn1Type::NoSuchInstance ||
         variable.type == Asn1Type::EndOfMibView;
}

// The row index when `oid` lies inside the column ("<column>.<index>"), else empty.
std::string_view rowIndex(std::string_view oid, std::string_view column) {
  if (oid.size() <= column.size() + 1 || oid.compare(0, column.size(), column) != 0 || oid[column.size()] != '.') {
    return {};
  }
  return oid.substr(column.size() + 1);
}

}  // namespace

const Variable& Cell(const TableRow& row, const std::string& column) {
  static const Variable kAbsent;
  auto found = row.find(column);
  return found == row.end() ? kAbsent : found->second;
}

base::Expected<void> WalkColumn(Session& session, const std::string& column, TableResult& table) {
  std::string asked = column;
  bool firstReply = true;
  bool firstOutside = false;
  while (true) {
    auto reply = session.GetBulk(asked, kNonRepeaters, kMaxRepetitions);
    if (!reply) return std::unexpected(reply.error());
    if (reply->variables.empty() || reply->errorStatus == kNoSuchName) break;
    bool ended = false;
    std::string next;
    for (size_t i = 0; i < reply->variables.size(); ++i) {
      Variable& binding = reply->variables[i];
      if (isException(binding)) {
        ended = true;
        break;
      }
      std::string_view index = rowIndex(binding.oid, column);
      if (index.empty()) {
        firstOutside = firstReply && i == 0;
        ended = true;
        break;
      }
      if (CompareOids(binding.oid, asked) <= 0) return base::Fail(fmt::format("OID not increasing: {}", binding.oid));
      if (i + 1 == reply->variables.size()) next = binding.oid;
      table[std::string(index)].insert_or_assign(column, std::move(binding));
    }
    if (ended) break;
    asked = std::move(next);
    firstReply = false;
  }
  if (firstOutside) {
    // The column is empty here; the agent may still hold the OID itself as a scalar.
    auto reply = session.Get({column});
    if (!reply) return std::unexpected(reply.error());
  }
  return {};
}

}  // namespace xelb::snmp

namespace xelb::snmp {

base::Expected<TableResult> GetTable(const std::string& ip, const SNMPParam& param,
                                     const std::vector<std::string>& columns, SessionOptions options) {
  Session session(ip, param, options);
  if (auto opened = session.Connect(); !opened) return std::unexpected(opened.error());
  TableResult table;
  for (const std::string& column : columns) {
    if (auto walked = WalkColumn(session, column, table); !walked) return std::unexpected(walked.error());
  }
  return table;
}

}  // namespace xelb::snmp
