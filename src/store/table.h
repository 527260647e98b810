// The table of a record kind, derived from the record's field description (model/fields.h):
// its name, its columns with their declared types and key, and the statements that the
// generic operations run on it. All identifiers are double-quoted; all values are bound.
//
// Every function takes an open Connection and reports the outcome of its statements as a
// bool (failures are already logged by the Statement); none raises.
//
// The key is the field marked Key(), or several: the first is the record's identifier and the
// others qualify it (a recipient is its address and its service).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/fields.h"
#include "store/sqlite.h"

namespace xelb::store {

struct ColumnInfo {
  std::string name;
  std::string declaredType;
  bool key = false;
};

template <model::Described R>
class Table {
 public:
  static constexpr size_t kFieldCount = std::tuple_size_v<decltype(R::Fields())>;

  static const std::string& Name() { return texts().name; }

  // One per field, in field order.
  static const std::vector<ColumnInfo>& Columns() { return texts().columns; }

  // The key's columns, in field order.
  static const std::vector<std::string>& KeyColumns() { return texts().keyColumns; }

  // CREATE TABLE with every column; an int key is declared inline, any other key is a
  // PRIMARY KEY table constraint.
  static std::string CreateSql() { return createSql(Name(), {}); }

  // Creates the table when missing, then adds every column it lacks, then gives a table made
  // with another key this record's key. Nothing is dropped: no column, and no row.
  static bool Migrate(Connection& connection) {
    std::vector<StoredColumn> existing;
    if (!readColumns(connection, existing)) return false;
    if (existing.empty()) return connection.Exec(CreateSql()) && createIndexes(connection);
    bool ok = true;
    for (const ColumnInfo& column : Columns()) {
      if (hasColumn(existing, column.name)) continue;
      ok &= connection.Exec("ALTER TABLE " + Quote(Name()) + " ADD COLUMN " + Quote(column.name) + " " +
                            column.declaredType);
    }
    if (keyOf(existing) != KeyColumns()) ok &= rekey(connection);
    return ok && createIndexes(connection);
  }

  // The name of the index of a column that the record asks for ("ports_device_ip").
  static std::string IndexName(std::string_view column) { return Name() + "_" + std::string(column); }

  // Migrate for a table that exists; a missing table stays missing (its first insert creates it).
  static bool MigrateExisting(Connection& connection) {
    std::vector<StoredColumn> existing;
    if (!readColumns(connection, existing)) return false;
    return existing.empty() || Migrate(connection);
  }

  // The key is empty when its identifier (the first key field) is.
  static bool KeyIsEmpty(const R& record) {
    bool empty = true, first = true;
    model::ForEachField<R>([&](const auto& field) {
      if (!field.key || !first) return;
      empty = model::IsZeroValue(record.*field.member);
      first = false;
    });
    return empty;
  }

  // SELECT * with one "column = ?" condition per non-zero field of `where` (all rows when
  // there is none), optionally the first by key only. Replaces `out` only when the statement
  // succeeded.
  static bool SelectWhere(Connection& connection, const R& where, std::vector<R>& out, bool firstOnly) {
    const Texts& texts = Table::texts();
    std::string sql = texts.selectAll;
    bool first = true;
    size_t fieldIndex = 0;
    model::ForEachField<R>([&](const auto& field) {
      const std::string& condition = texts.qualifiedConditions[fieldIndex++];
      if (model::IsZeroValue(where.*field.member)) return;
      sql += first ? " WHERE " : " AND ";
      sql += condition;
      first = false;
    });
    if (firstOnly) sql += texts.firstByKey;
    Statement statement(connection, sql, TableMayBeMissing{texts.name});
    int index = 1;
    model::ForEachField<R>([&](const auto& field) {
      if (!model::IsZeroValue(where.*field.member)) bindValue(statement, index++, where.*field.member);
    });
    return ReadRows(statement, out);
  }

  // Reads every row of a SELECT * (or any statement whose columns are named like the table's)
  // into records; unknown columns are ignored, missing ones leave the zero value.
  static bool ReadRows(Statement& statement, std::vector<R>& out) {
    std::vector<R> rows;
    std::array<int, kFieldCount> columnOf;
    columnOf.fill(-1);
    const std::vector<ColumnInfo>& columns = Columns();
    const int count = statement.ColumnCount();
    for (size_t fieldIndex = 0; fieldIndex < kFieldCount; ++fieldIndex) {
      for (int c = 0; c < count; ++c)
        if (statement.ColumnName(c) == columns[fieldIndex].name) columnOf[fieldIndex] = c;
    }
    size_t fieldIndex = 0;
    while (statement.Next()) {
      R& record = rows.emplace_back();
      fieldIndex = 0;
      model::ForEachField<R>([&](const auto& field) {
        const int column = columnOf[fieldIndex++];
        if (column >= 0) readValue(statement, column, record.*field.member);
      });
    }
    if (!statement.ok()) return false;
    out = std::move(rows);
    return true;
  }

  // INSERT with every column, zero values included, except an integer key of 0, which is left
  // to autoincrement and copied back into the record.
  static bool Insert(Connection& connection, R& record) {
    bool autoKey = false;
    model::ForEachField<R>([&](const auto& field) { autoKey = autoKey || isAutoKey(field, record); });
    Statement statement(connection, autoKey ? texts().insertAutoKey : texts().insert, Keep::kYes);
    int index = 1;
    model::ForEachField<R>([&](const auto& field) {
      if (!isAutoKey(field, record)) bindValue(statement, index++, record.*field.member);
    });
    if (!statement.Run()) return false;
    if (autoKey) {
      model::ForEachField<R>([&](const auto& field) {
        if constexpr (std::is_integral_v<typename std::decay_t<decltype(field)>::MemberType>) {
          if (field.key) record.*field.member = connection.LastInsertRowID();
        }
      });
    }
    return true;
  }

  // Like Insert, but a row that already has the key is left as it is (no error).
  static bool InsertIfMissing(Connection& connection, const R& record) {
    if (CountKey(connection, record) != 0) return true;
    R copy = record;
    return Insert(connection, copy);
  }

  // UPDATE every non-key column of the row with the record's key; when no row changed and no
  // row has that key, INSERT. A record with an empty key is not written. One transaction.
  static bool Upsert(Connection& connection, const R& record) {
    if (KeyIsEmpty(record)) return true;
    Transaction transaction(connection);
    return transaction.began() && UpsertRow(connection, record) && transaction.Commit();
  }

  // Upsert's statements, inside a transaction that the caller holds.
  static bool UpsertRow(Connection& connection, const R& record) {
    if (KeyIsEmpty(record)) return true;
    if (!UpdateRow(connection, record)) return false;
    if (connection.Changes() == 0 && CountKey(connection, record) == 0) {
      R copy = record;
      if (!Insert(connection, copy)) return false;
    }
    return true;
  }

  // UPDATE every non-key column of the row with the record's key, and nothing else: a missing
  // row stays missing (Connection::Changes() tells whether there was one).
  static bool UpdateRow(Connection& connection, const R& record) {
    Statement update(connection, texts().update, Keep::kYes);
    int index = 1;
    model::ForEachField<R>([&](const auto& field) {
      if (!field.key) bindValue(update, index++, record.*field.member);
    });
    bindKey(update, index, record);
    return update.Run();
  }

  // DELETE the row with the record's key; a record with an empty key deletes nothing.
  static bool DeleteByKey(Connection& connection, const R& record) {
    if (KeyIsEmpty(record)) return true;
    Transaction transaction(connection);
    return transaction.began() && DeleteRow(connection, record) && transaction.Commit();
  }

  // DeleteByKey's statement, inside a transaction that the caller holds. A missing table has
  // nothing to delete and is no failure worth a log line.
  static bool DeleteRow(Connection& connection, const R& record) {
    if (KeyIsEmpty(record)) return true;
    Statement statement(connection, texts().deleteByKey, TableMayBeMissing{Name()}, Keep::kYes);
    bindKey(statement, 1, record);
    return statement.Run();
  }

  // Rows whose key equals the record's key (0 or 1); -1 when the statement failed.
  static int64_t CountKey(Connection& connection, const R& record) {
    Statement statement(connection, texts().countKey, Keep::kYes);
    bindKey(statement, 1, record);
    return statement.Next() ? statement.Int(0) : -1;
  }

 private:
  // The texts of the table's names and statements, made once per record kind.
  struct Texts {
    std::string name;
    std::vector<ColumnInfo> columns;
    std::vector<std::string> keyColumns;
    std::string selectAll;                         // SELECT * FROM "table"
    std::vector<std::string> qualifiedConditions;  // ("table"."column" = ?), one per field
    std::string firstByKey;                        // ORDER BY the key, LIMIT 1
    std::string insert;                            // every column
    std::string insertAutoKey;                     // every column but an integer key
    std::string update;
    std::string deleteByKey;
    std::string countKey;
  };

  static const Texts& texts() {
    static const Texts made = makeTexts();
    return made;
  }

  static Texts makeTexts() {
    Texts t;
    t.name = model::TableName(R::kRecordName);
    model::ForEachField<R>([&](const auto& field) {
      t.columns.push_back({model::SnakeCase(field.name), declaredType(field), field.key});
    });
    for (const ColumnInfo& column : t.columns)
      if (column.key) t.keyColumns.push_back(column.name);
    const std::string table = Quote(t.name);
    t.selectAll = "SELECT * FROM " + table;
    std::string order;
    for (const ColumnInfo& column : t.columns) {
      t.qualifiedConditions.push_back("(" + table + "." + Quote(column.name) + " = ?)");
      if (column.key) order += (order.empty() ? "" : ",") + table + "." + Quote(column.name);
    }
    t.firstByKey = " ORDER BY " + order + " LIMIT 1";
    std::string columns, placeholders, autoColumns, autoPlaceholders, assignments, condition;
    size_t fieldIndex = 0;
    model::ForEachField<R>([&](const auto& field) {
      const std::string column = Quote(t.columns[fieldIndex++].name);
      columns += (columns.empty() ? "" : ",") + column;
      placeholders += placeholders.empty() ? "?" : ",?";
      // The integer key of an insert that leaves it to autoincrement.
      if (!(field.key && keyFieldCount() == 1 && field.Kind() == model::FieldKind::kInt)) {
        autoColumns += (autoColumns.empty() ? "" : ",") + column;
        autoPlaceholders += autoPlaceholders.empty() ? "?" : ",?";
      }
      if (field.key) condition += (condition.empty() ? "" : " AND ") + column + " = ?";
      else assignments += (assignments.empty() ? "" : ",") + column + " = ?";
    });
    t.insert = "INSERT INTO " + table + " (" + columns + ") VALUES (" + placeholders + ")";
    t.insertAutoKey = "INSERT INTO " + table + " (" + autoColumns + ") VALUES (" + autoPlaceholders + ")";
    // A record that is all key has no other column: its key column is set to itself, so that the
    // changes still tell whether the row is there.
    if (assignments.empty()) assignments = Quote(t.keyColumns.front()) + " = " + Quote(t.keyColumns.front());
    t.update = "UPDATE " + table + " SET " + assignments + " WHERE " + condition;
    t.deleteByKey = "DELETE FROM " + table + " WHERE " + condition;
    t.countKey = "SELECT count(*) FROM " + table + " WHERE " + condition;
    return t;
  }

  // The CREATE statement of a table named `name` with every column of the record, then the
  // `extra` columns (kept from an older table) as they were declared.
  static std::string createSql(const std::string& name, const std::vector<ColumnInfo>& extra) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + Quote(name) + " (";
    std::string keys;
    bool first = true;
    for (const ColumnInfo& column : Columns()) {
      sql += (first ? "" : ",") + Quote(column.name) + " " + column.declaredType;
      first = false;
      if (column.key && column.declaredType.find("primary key") == std::string::npos)
        keys += (keys.empty() ? "" : ",") + Quote(column.name);
    }
    for (const ColumnInfo& column : extra) sql += "," + Quote(column.name) + " " + column.declaredType;
    return sql + (keys.empty() ? "" : ", PRIMARY KEY (" + keys + ")") + ")";
  }

  // A column of the table as the database has it; keyPosition is its place in the key from 1,
  // 0 when it is not part of the key.
  struct StoredColumn {
    std::string name;
    std::string declaredType;
    int64_t keyPosition = 0;
  };

  // The table's columns in their order; empty when the table does not exist.
  static bool readColumns(Connection& connection, std::vector<StoredColumn>& out) {
    Statement info(connection, "PRAGMA table_info(" + Quote(Name()) + ")");
    std::vector<StoredColumn> columns;
    while (info.Next()) columns.push_back({info.Text(1), info.Text(2), info.Int(5)});
    if (!info.ok()) return false;
    out = std::move(columns);
    return true;
  }

  // The key's columns of a stored table, in the key's order.
  static std::vector<std::string> keyOf(std::vector<StoredColumn> columns) {
    std::erase_if(columns, [](const StoredColumn& column) { return column.keyPosition == 0; });
    std::ranges::sort(columns, {}, &StoredColumn::keyPosition);
    std::vector<std::string> keys;
    for (const StoredColumn& column : columns) keys.push_back(column.name);
    return keys;
  }

  // An index on each column that the record names in kIndexedColumns (tables of records
  // without it have none). Made once; afterwards the statement finds it and writes nothing, so
  // a migration that only reads takes no write lock for it. A table rebuilt with a new key
  // loses its indexes with the old table and gets them back here.
  static bool createIndexes(Connection& connection) {
    if constexpr (requires { R::kIndexedColumns; }) {
      bool ok = true;
      for (std::string_view column : R::kIndexedColumns) {
        ok &= connection.Exec("CREATE INDEX IF NOT EXISTS " + Quote(IndexName(column)) + " ON " + Quote(Name()) +
                              " (" + Quote(std::string(column)) + ")");
      }
      return ok;
    } else {
      return true;
    }
  }

  static bool hasColumn(const std::vector<StoredColumn>& columns, const std::string& name) {
    return std::ranges::any_of(columns, [&](const StoredColumn& column) { return column.name == name; });
  }

  // Gives the table the record's key. SQLite cannot change the key of a table, so a new table is
  // made with every column of the record and every other column of the old one, the rows are
  // copied, the old table is dropped and the new one takes its name, all in one transaction: a
  // row that the new key refuses leaves the old table as it was (and the failure logged).
  static bool rekey(Connection& connection) {
    Transaction transaction(connection);
    if (!transaction.began()) return false;
    std::vector<StoredColumn> existing;
    if (!readColumns(connection, existing)) return false;
    if (keyOf(existing) == KeyColumns()) return true;  // rebuilt by another connection meanwhile
    const std::vector<ColumnInfo> described = Columns();
    std::vector<ColumnInfo> extra;
    std::string copied;
    for (const StoredColumn& column : existing) {
      copied += (copied.empty() ? "" : ",") + Quote(column.name);
      if (std::ranges::none_of(described, [&](const ColumnInfo& c) { return c.name == column.name; }))
        extra.push_back({column.name, column.declaredType, false});
    }
    const std::string rebuilt = Name() + "_rekeyed";
    return connection.Exec(createSql(rebuilt, extra)) &&
           connection.Exec("INSERT INTO " + Quote(rebuilt) + " (" + copied + ") SELECT " + copied + " FROM " +
                           Quote(Name())) &&
           connection.Exec("DROP TABLE " + Quote(Name())) &&
           connection.Exec("ALTER TABLE " + Quote(rebuilt) + " RENAME TO " + Quote(Name())) && transaction.Commit();
  }

  static size_t keyFieldCount() {
    size_t count = 0;
    model::ForEachField<R>([&](const auto& field) { count += field.key ? 1 : 0; });
    return count;
  }

  template <typename Field>
  static std::string declaredType(const Field& field) {
    switch (field.Kind()) {
      case model::FieldKind::kText: return "varchar(255)";
      case model::FieldKind::kInt:  // a key of one int column only is made by the database
        return field.key && keyFieldCount() == 1 ? "integer primary key autoincrement" : "integer";
      case model::FieldKind::kInt64: return "bigint";
      case model::FieldKind::kBool: return "bool";
      case model::FieldKind::kTime: return "datetime";
    }
    return "";
  }

  template <typename Field>
  static bool isAutoKey(const Field& field, const R& record) {
    return field.key && keyFieldCount() == 1 && field.Kind() == model::FieldKind::kInt &&
           model::IsZeroValue(record.*field.member);
  }

  static void bindKey(Statement& statement, int index, const R& record) {
    model::ForEachField<R>([&](const auto& field) {
      if (field.key) bindValue(statement, index++, record.*field.member);
    });
  }

  template <typename T>
  static void bindValue(Statement& statement, int index, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) statement.Bind(index, std::string_view(value));
    else if constexpr (std::is_same_v<T, bool>) statement.Bind(index, value);
    else if constexpr (std::is_same_v<T, model::Time>) statement.Bind(index, value);
    else statement.Bind(index, static_cast<int64_t>(value));
  }

  template <typename T>
  static void readValue(const Statement& statement, int column, T& value) {
    if constexpr (std::is_same_v<T, std::string>) value = statement.Text(column);
    else if constexpr (std::is_same_v<T, bool>) value = statement.Bool(column);
    else if constexpr (std::is_same_v<T, model::Time>) value = statement.TimeValue(column);
    else value = static_cast<T>(statement.Int(column));
  }
};

}  // namespace xelb::store
