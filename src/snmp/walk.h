// The column walk: reading whole table columns with GetBulk.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "snmp/ber.h"
#include "snmp/session.h"

namespace xelb::snmp {

// Row index text ("3", "10.0.0.1") -> column OID exactly as the caller gave it -> binding.
// A column that a row lacks is absent from the row's map; look it up with Cell.
using TableRow = std::map<std::string, Variable>;
using TableResult = std::map<std::string, TableRow, std::less<>>;

// The binding of `column` in `row`, or an absent value (type Null) when the row lacks it.
const Variable& Cell(const TableRow& row, const std::string& column);

// The limits of one table walk and what its columns have taken so far; one budget serves every
// column of a table, since they fill one TableResult.
struct WalkBudget {
  WalkLimits limits;
  size_t bytes = 0;  // KeptBytes of the bindings taken so far
};

// The memory that a binding takes in a TableResult, near enough: its OID and value and a fixed
// share for the binding and its place in the row.
size_t KeptBytes(const Variable& binding);

// Walks one column within an open session and adds its rows to `table`:
//  - GetBulk (non-repeaters 0, max-repetitions 50) for the column, then for the OID of the
//    last binding of each reply;
//  - it ends at an empty reply, error-status noSuchName, an exception value, or a binding
//    outside the column; when the very first binding lies outside, one GetRequest for the
//    column OID follows (it adds no row);
//  - a binding that does not lie after the OID just asked for fails the walk with
//    "OID not increasing: <oid>" (an agent that answers the same OID, or goes back, would
//    otherwise be asked forever);
//  - a binding that would take the table past the limits of `budget` fails the walk with
//    "walk of <column> stopped after <n> rows: the agent keeps answering new rows" or
//    "walk of <column> stopped after <n> bytes: the agent keeps answering"
//    (an agent that answers ever new rows would otherwise fill the memory).
// Request failures are returned unchanged; rows read before a failure stay in `table`.
base::Expected<void> WalkColumn(Session& session, const std::string& column, TableResult& table, WalkBudget& budget);

// One step of a column walk: takes the bindings of one GetBulk reply for `column`, asked after
// `asked`, into `table`, and sets `asked` to the OID to ask after next. Continue: ask again;
// Ended: the column is done; EmptyColumn: the very first binding lay outside the column.
// Fails with "OID not increasing: <oid>" or when the budget is spent (see WalkColumn). Moves the
// bindings it takes out of `reply`.
enum class WalkStep { Continue, Ended, EmptyColumn };
base::Expected<WalkStep> TakeBulkReply(Message& reply, const std::string& column, std::string& asked,
                                       TableResult& table, WalkBudget& budget);

// Opens one session to `ip` and walks each column in list order, within one budget of
// options.walkLimits. Fails with the first error (opening or walking); no partial table is
// returned then.
base::Expected<TableResult> GetTable(const std::string& ip, const SNMPParam& param,
                                     const std::vector<std::string>& columns, SessionOptions options = {});

}  // namespace xelb::snmp
