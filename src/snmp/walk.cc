/*
 * Reads SNMP table columns into one map, sending bulk requests until the replies leave the column.
 * GetTable opens the session and runs the columns in turn; WalkColumn sends the requests, and
 * TakeBulkReply judges each reply and advances the OID to ask next. The table and the budget are
 * passed by reference through all columns, so rows merge and spent bytes add up across them.
 */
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

size_t KeptBytes(const Variable& binding) {
  // The row's map node with the column key beside the binding itself: about two strings more.
  constexpr size_t kPerBinding = sizeof(Variable) + 2 * sizeof(std::string) + 32;
  return kPerBinding + binding.oid.size() + binding.bytes.size();
}

const Variable& Cell(const TableRow& row, const std::string& column) {
  static const Variable kAbsent;
  auto found = row.find(column);
  return found == row.end() ? kAbsent : found->second;
}

base::Expected<WalkStep> TakeBulkReply(Message& reply, const std::string& column, std::string& asked,
                                       TableResult& table, WalkBudget& budget) {
  // An empty reply has to end the walk: `asked` would not advance, and Continue would repeat the
  // same request.
  if (reply.variables.empty() || reply.errorStatus == kNoSuchName) return WalkStep::Ended;
  for (size_t i = 0; i < reply.variables.size(); ++i) {
    Variable& binding = reply.variables[i];
    // Tested before the order check, because endOfMibView comes back under the OID asked for and
    // would otherwise fail as not increasing.
    if (isException(binding)) return WalkStep::Ended;
    std::string_view index = rowIndex(binding.oid, column);
    if (index.empty()) return i == 0 && asked == column ? WalkStep::EmptyColumn : WalkStep::Ended;
    if (CompareOids(binding.oid, asked) <= 0) return base::Fail(fmt::format("OID not increasing: {}", binding.oid));
    const size_t size = KeptBytes(binding);
    if (budget.bytes + size > budget.limits.maxBytes) {
      return base::Fail(
          fmt::format("walk of {} stopped after {} bytes: the agent keeps answering", column, budget.bytes));
    }
    bool last = i + 1 == reply.variables.size();
    auto row = table.find(index);
    if (row == table.end()) {
      // Only a new index counts against maxRows: three columns sharing the same 10 indexes use 10
      // rows, while all 30 bindings are charged in bytes.
      if (table.size() >= budget.limits.maxRows) {
        return base::Fail(
            fmt::format("walk of {} stopped after {} rows: the agent keeps answering new rows", column, table.size()));
      }
      row = table.emplace(std::string(index), TableRow{}).first;
    }
    budget.bytes += size;
    // Copied before the move below, which may leave the binding's OID empty.
    if (last) asked = binding.oid;
    row->second.insert_or_assign(column, std::move(binding));
  }
  return WalkStep::Continue;
}

base::Expected<void> WalkColumn(Session& session, const std::string& column, TableResult& table, WalkBudget& budget) {
  std::string asked = column;
  while (true) {
    auto reply = session.GetBulk(asked, kNonRepeaters, kMaxRepetitions);
    if (!reply) return std::unexpected(reply.error());
    auto step = TakeBulkReply(*reply, column, asked, table, budget);
    if (!step) return std::unexpected(step.error());
    if (*step == WalkStep::Continue) continue;
    if (*step == WalkStep::EmptyColumn) {
      // Nothing in the column; the agent may still hold the OID itself as a scalar.
      auto scalar = session.Get({column});
      // The value read is dropped and adds no row; only a failed request changes the outcome.
      if (!scalar) return std::unexpected(scalar.error());
    }
    return {};
  }
}

}  // namespace xelb::snmp

namespace xelb::snmp {

base::Expected<TableResult> GetTable(const std::string& ip, const SNMPParam& param,
                                     const std::vector<std::string>& columns, SessionOptions options) {
  Session session(ip, param, options);
  if (auto opened = session.Connect(); !opened) return std::unexpected(opened.error());
  TableResult table;
  WalkBudget budget{options.walkLimits};
  for (const std::string& column : columns) {
    if (auto walked = WalkColumn(session, column, table, budget); !walked) return std::unexpected(walked.error());
  }
  return table;
}

}  // namespace xelb::snmp
