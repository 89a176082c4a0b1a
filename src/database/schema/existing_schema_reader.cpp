// Reading the schema snapshot: every row set with one count query and one
// block fetch of exactly that many rows into the set's column-wise arrays.
#include "database/schema/existing_schema_reader.h"

#include <sqlext.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantorel {
namespace {

// SQL Server.
constexpr const char* kSqlServerRoutineCount =
    "SELECT count(*) FROM dbo.sysobjects AS o LEFT JOIN dbo.syscomments AS c ON o.id = c.id WHERE o.category <> 2 "
    "AND (o.type = ? OR o.type = ? OR o.type = ?)";
constexpr const char* kSqlServerRoutineRows =
    "SELECT LOWER(o.name), c.text FROM dbo.sysobjects AS o LEFT JOIN dbo.syscomments AS c ON o.id = c.id WHERE "
    "o.category <> 2 AND (o.type = ? OR o.type = ? OR o.type = ?) ORDER BY c.id, c.colid";
constexpr const char* kSqlServerCatalogue =
    "DECLARE @Tbl Table ( id Int PRIMARY KEY, name Sysname NOT NULL UNIQUE, tbl Bit NOT NULL )\n"
    "INSERT INTO @Tbl SELECT id, name, 1 FROM dbo.sysobjects WHERE category <> 2 AND type = 'U';\n"
    "SELECT Count(*) FROM @Tbl WHERE tbl = 1;\n"
    "SELECT LOWER(name) FROM @Tbl WHERE tbl = 1;\n"
    "SELECT Count(*) FROM dbo.syscolumns AS c JOIN @Tbl AS t ON t.tbl = 1 AND c.id = t.id LEFT JOIN dbo.sysobjects "
    "AS o ON o.type = 'D' AND o.id = c.cdefault LEFT JOIN dbo.syscomments AS co ON o.id = co.id;\n"
    "SELECT LOWER(t.name) AS 'tbl', LOWER(c.name), c.xtype, c.length, c.xscale, c.xprec, c.isnullable, "
    "COLUMNPROPERTY(c.id, c.name, 'IsIdentity'), CAST(o.parent_obj AS Bit), LOWER(o.name) AS 'def', co.text FROM "
    "dbo.syscolumns AS c JOIN @Tbl AS t ON t.tbl = 1 AND c.id = t.id LEFT JOIN dbo.sysobjects AS o ON o.type = 'D' "
    "AND o.id = c.cdefault LEFT JOIN dbo.syscomments AS co ON o.id = co.id ORDER BY c.id, c.colid; \n"
    "SELECT Count(*) FROM dbo.sysobjects AS o JOIN @Tbl AS t ON t.tbl = 1 AND o.parent_obj = t.id WHERE o.type = "
    "'F' OR o.type = 'K' OR o.type = 'C';\n"
    "SELECT LOWER(t.name) AS 'tbl', LOWER(o.name) FROM dbo.sysobjects AS o JOIN @Tbl AS t ON t.tbl = 1 AND "
    "o.parent_obj = t.id WHERE o.type = 'F' OR o.type = 'K' OR o.type = 'C' ORDER BY t.name, o.name;\n"
    "INSERT INTO @Tbl SELECT o.id, o.name, 0 FROM dbo.sysobjects AS o WHERE o.category <> 2 AND o.type = 'V';\n"
    "SELECT Count(*) FROM @Tbl AS t JOIN dbo.syscomments AS c ON t.id = c.id WHERE tbl = 0\n"
    "SELECT LOWER(t.name), c.text FROM @Tbl AS t JOIN dbo.syscomments AS c ON t.id = c.id WHERE t.tbl = 0 ORDER BY "
    "c.id, c.colid;\n"
    "SELECT Count(*) FROM dbo.sysindexes AS i JOIN @Tbl AS t ON i.id = t.id WHERE i.indid <> 0 AND i.indid <> 255 "
    "AND (i.status & 6208) = 0;\n"
    "SELECT LOWER(t.name) AS 'tbl', LOWER(i.name) FROM dbo.sysindexes AS i JOIN @Tbl AS t ON i.id = t.id WHERE "
    "i.indid <> 0 AND i.indid <> 255 AND (i.status & 6208) = 0 ORDER BY t.name, i.name;\n"
    // Primary keys that are their table's clustered index (index 1).
    "SELECT Count(*) FROM dbo.sysindexes AS i JOIN @Tbl AS t ON t.tbl = 1 AND i.id = t.id WHERE i.indid = 1 AND "
    "(i.status & 2048) <> 0;\n"
    "SELECT LOWER(t.name) AS 'tbl', LOWER(i.name) FROM dbo.sysindexes AS i JOIN @Tbl AS t ON t.tbl = 1 AND i.id = "
    "t.id WHERE i.indid = 1 AND (i.status & 2048) <> 0 ORDER BY t.name;";

// PostgreSQL, schema public. Routine and view texts are the server's stored
// form (a view's comment, when it has one, follows its definition as a last
// "-- " line, which the comparisons read as a comment), cut server-side into rows so that a long text is read whole;
// the count queries count those rows. A row is bound into a buffer of 4000 UTF-16 units: a text without characters
// outside the Basic Multilingual Plane is cut every 4000 characters, one holding any such character (two units each)
// every 2000, so that no row can overflow its buffer. Routines are read from pg_proc by their schema and oid (the
// routine_type of information_schema given as the parameter), and of overloads of one name only the oldest is read (a
// name maps to one text).
constexpr const char* kPostgresRoutines =
    "WITH r AS (SELECT name, def, CASE WHEN def ~ '[\\U00010000-\\U0010FFFF]' THEN 2000 ELSE 4000 END AS step FROM "
    "(SELECT DISTINCT ON (p.proname) "
    "p.proname AS name, pg_get_functiondef(p.oid) AS def FROM pg_proc AS p WHERE p.pronamespace = "
    "'public'::regnamespace AND p.prokind IN ('f', 'p') AND (CASE p.prokind WHEN 'p' THEN 'PROCEDURE' ELSE "
    "'FUNCTION' END) = ? ORDER BY p.proname, p.oid) AS d) ";
constexpr const char* kPostgresRoutineCount =
    "SELECT COUNT(*) FROM r CROSS JOIN LATERAL generate_series(0, (length(r.def) - 1) / r.step) AS s(n)";
constexpr const char* kPostgresRoutineRows =
    "SELECT r.name, substr(r.def, s.n * r.step + 1, r.step) FROM r CROSS JOIN LATERAL generate_series(0, "
    "(length(r.def) - 1) / r.step) AS s(n) ORDER BY r.name, s.n";
// The catalogue is read from the system tables themselves, every join on
// an indexed key, so that on a database whose catalogue statistics are not
// yet gathered (a new one) no plan scans a whole catalogue once per table:
// the read grows linearly with the schema. The rows are what
// information_schema gives for the same objects (its tables, columns and
// table_constraints, whose privilege filters are kept): base tables only
// (views have their own set); YES/NO texts become booleans on the server;
// data_type, lengths, precision and scale as information_schema derives them
// (a domain column by its base type); lengths are read as 32-bit values.
constexpr const char* kPostgresCatalogue =
    "SELECT COUNT(*) FROM pg_class AS c WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('r', 'p') "
    "AND (pg_has_role(c.relowner, 'USAGE') OR has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, "
    "TRUNCATE, REFERENCES, TRIGGER') OR has_any_column_privilege(c.oid, 'SELECT, INSERT, UPDATE, REFERENCES'));\n"
    "SELECT c.relname FROM pg_class AS c WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('r', "
    "'p') AND (pg_has_role(c.relowner, 'USAGE') OR has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, "
    "TRUNCATE, REFERENCES, TRIGGER') OR has_any_column_privilege(c.oid, 'SELECT, INSERT, UPDATE, REFERENCES'));\n"
    "SELECT COUNT(*) FROM pg_class AS c JOIN pg_attribute AS a ON a.attrelid = c.oid WHERE c.relnamespace = "
    "'public'::regnamespace AND c.relkind IN ('r', 'p') AND a.attnum > 0 AND NOT a.attisdropped AND "
    "(pg_has_role(c.relowner, 'USAGE') OR has_column_privilege(c.oid, a.attnum, 'SELECT, INSERT, UPDATE, "
    "REFERENCES'));\n"
    "SELECT c.relname, a.attname, CASE WHEN t.typtype = 'd' THEN (SELECT CASE WHEN b.typelem <> 0 AND b.typlen = "
    "-1 THEN 'ARRAY' WHEN b.typnamespace = 'pg_catalog'::regnamespace THEN format_type(b.oid, NULL) ELSE "
    "'USER-DEFINED' END FROM pg_type AS b WHERE b.oid = t.typbasetype) WHEN t.typelem <> 0 AND t.typlen = -1 THEN "
    "'ARRAY' WHEN t.typnamespace = 'pg_catalog'::regnamespace THEN format_type(t.oid, NULL) ELSE 'USER-DEFINED' "
    "END, CASE WHEN x.m = -1 THEN NULL WHEN x.id IN (1042, 1043) THEN x.m - 4 WHEN x.id IN (1560, 1562) THEN x.m "
    "END, CASE x.id WHEN 21 THEN 16 WHEN 23 THEN 32 WHEN 20 THEN 64 WHEN 1700 THEN CASE WHEN x.m <> -1 THEN ((x.m "
    "- 4) >> 16) & 65535 END WHEN 700 THEN 24 WHEN 701 THEN 53 END, CASE WHEN x.id IN (20, 21, 23) THEN 0 WHEN "
    "x.id = 1700 AND x.m <> -1 THEN (x.m - 4) & 65535 END, NOT (a.attnotnull OR (t.typtype = 'd' AND "
    "t.typnotnull)), a.attidentity IN ('a', 'd'), d.def <> '', d.def FROM pg_class AS c JOIN pg_attribute AS a "
    "ON a.attrelid = c.oid JOIN pg_type AS t ON t.oid = a.atttypid CROSS JOIN LATERAL (SELECT CASE WHEN "
    "t.typtype = 'd' THEN t.typbasetype ELSE a.atttypid END AS id, CASE WHEN t.typtype = 'd' THEN t.typtypmod "
    "ELSE a.atttypmod END AS m) AS x LEFT JOIN LATERAL (SELECT pg_get_expr(ad.adbin, ad.adrelid) AS def FROM "
    "pg_attrdef AS ad WHERE ad.adrelid = a.attrelid AND ad.adnum = a.attnum AND a.attgenerated = '') AS d ON true "
    "WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('r', 'p') AND a.attnum > 0 AND NOT "
    "a.attisdropped AND (pg_has_role(c.relowner, 'USAGE') OR has_column_privilege(c.oid, a.attnum, 'SELECT, "
    "INSERT, UPDATE, REFERENCES')) ORDER BY c.relname, a.attname;\n"
    // Foreign keys, primary keys and unique constraints (information_schema
    // calls no other kind anything but CHECK).
    "SELECT COUNT(*) FROM pg_constraint AS k JOIN pg_class AS r ON r.oid = k.conrelid WHERE k.connamespace = "
    "'public'::regnamespace AND k.contype IN ('f', 'p', 'u') AND r.relkind IN ('r', 'p') AND "
    "(pg_has_role(r.relowner, 'USAGE') OR has_table_privilege(r.oid, 'INSERT, UPDATE, DELETE, TRUNCATE, "
    "REFERENCES, TRIGGER') OR has_any_column_privilege(r.oid, 'INSERT, UPDATE, REFERENCES'));\n"
    "SELECT r.relname, k.conname FROM pg_constraint AS k JOIN pg_class AS r ON r.oid = k.conrelid WHERE "
    "k.connamespace = 'public'::regnamespace AND k.contype IN ('f', 'p', 'u') AND r.relkind IN ('r', 'p') AND "
    "(pg_has_role(r.relowner, 'USAGE') OR has_table_privilege(r.oid, 'INSERT, UPDATE, DELETE, TRUNCATE, "
    "REFERENCES, TRIGGER') OR has_any_column_privilege(r.oid, 'INSERT, UPDATE, REFERENCES')) ORDER BY r.relname, "
    "k.conname;\n"
    // The view names alone, which take no lock; their texts are read after
    // the batch, a bounded number of views at a time.
    "SELECT COUNT(*) FROM pg_class AS c WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'v';\n"
    "SELECT c.relname FROM pg_class AS c WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'v' ORDER BY "
    "c.relname;\n"
    // Plain and unique indexes, without those that back a primary-key,
    // unique or exclusion constraint.
    "SELECT COUNT(*) FROM pg_class AS t JOIN pg_index AS x ON x.indrelid = t.oid WHERE t.relnamespace = "
    "'public'::regnamespace AND t.relkind IN ('r', 'p') AND NOT EXISTS (SELECT 1 FROM pg_constraint AS k WHERE "
    "k.conrelid = x.indrelid AND k.conindid = x.indexrelid AND k.contype IN ('p', 'u', 'x'));\n"
    "SELECT t.relname, i.relname FROM pg_class AS t JOIN pg_index AS x ON x.indrelid = t.oid JOIN pg_class AS i ON "
    "i.oid = x.indexrelid WHERE t.relnamespace = 'public'::regnamespace AND t.relkind IN ('r', 'p') AND NOT EXISTS "
    "(SELECT 1 FROM pg_constraint AS k WHERE k.conrelid = x.indrelid AND k.conindid = x.indexrelid AND k.contype "
    "IN ('p', 'u', 'x')) ORDER BY t.relname, i.relname;\n"
    // Which view reads which table or view: the dependencies of each view's
    // rewrite rule on other relations (PostgreSQL refuses to retype a column
    // a view reads, and to drop a view another view reads).
    "SELECT COUNT(*) FROM (SELECT DISTINCT v.relname, t.relname FROM pg_class AS v JOIN pg_rewrite AS r ON "
    "r.ev_class = v.oid JOIN pg_depend AS d ON d.classid = 'pg_rewrite'::regclass AND d.objid = r.oid AND "
    "d.refclassid = 'pg_class'::regclass JOIN pg_class AS t ON t.oid = d.refobjid WHERE v.relnamespace = "
    "'public'::regnamespace AND v.relkind = 'v' AND t.oid <> v.oid) AS x;\n"
    "SELECT DISTINCT v.relname, t.relname FROM pg_class AS v JOIN pg_rewrite AS r ON r.ev_class = v.oid JOIN "
    "pg_depend AS d ON d.classid = 'pg_rewrite'::regclass AND d.objid = r.oid AND d.refclassid = "
    "'pg_class'::regclass JOIN pg_class AS t ON t.oid = d.refobjid WHERE v.relnamespace = 'public'::regnamespace "
    "AND v.relkind = 'v' AND t.oid <> v.oid ORDER BY 1, 2;\n"
    // Primary keys whose table is clustered on them.
    "SELECT COUNT(*) FROM pg_constraint AS k JOIN pg_class AS r ON r.oid = k.conrelid JOIN pg_index AS x ON "
    "x.indexrelid = k.conindid WHERE k.connamespace = 'public'::regnamespace AND k.contype = 'p' AND r.relkind IN "
    "('r', 'p') AND x.indisclustered;\n"
    "SELECT r.relname, k.conname FROM pg_constraint AS k JOIN pg_class AS r ON r.oid = k.conrelid JOIN pg_index AS "
    "x ON x.indexrelid = k.conindid WHERE k.connamespace = 'public'::regnamespace AND k.contype = 'p' AND "
    "r.relkind IN ('r', 'p') AND x.indisclustered ORDER BY r.relname;";

// A view's text comes from pg_get_viewdef, which locks the view and every
// relation its query reads until the transaction ends. Read in one
// statement, the ten thousand views of an instance with a few hundred
// document types need more locks than PostgreSQL's default lock table holds
// (64 per connection, shared by all), and every start after the first would
// fail. The texts are therefore read a range of names at a time, each range a
// statement and so, in autocommit, a transaction of its own: no transaction
// holds the locks of more than kViewsPerBatch views and what they read. The
// ranges follow the order of the names read before (a name compares in the
// C collation, as ORDER BY sorted it).
constexpr uint32_t kViewsPerBatch = 200;
constexpr const char* kPostgresViewBatch =
    "WITH v AS MATERIALIZED (SELECT c.relname AS name, pg_get_viewdef(c.oid) || COALESCE(E'\\n-- ' || "
    "translate(obj_description(c.oid, 'pg_class'), E'\\r\\n', '  '), '') AS def FROM pg_class AS c WHERE "
    "c.relnamespace = 'public'::regnamespace AND c.relkind = 'v' AND c.relname BETWEEN ?::name AND ?::name), w AS "
    "(SELECT name, def, CASE WHEN def ~ '[\\U00010000-\\U0010FFFF]' THEN 2000 ELSE 4000 END AS step FROM v) ";
constexpr const char* kPostgresViewBatchCount =
    "SELECT COUNT(*) FROM w CROSS JOIN LATERAL generate_series(0, (length(w.def) - 1) / w.step) AS s(n)";
constexpr const char* kPostgresViewBatchRows =
    "SELECT w.name, substr(w.def, s.n * w.step + 1, w.step) FROM w CROSS JOIN LATERAL generate_series(0, "
    "(length(w.def) - 1) / w.step) AS s(n) ORDER BY w.name, s.n";

struct ColumnBinding {
  uint16_t column;
  int16_t c_type;
  void* buffer;
  int32_t size;
  SQLLEN* indicator;
};

std::vector<ColumnBinding> NameBindings(ColumnBufferSet& set) {
  return {{1, SQL_C_WCHAR, set.name.get(), ColumnBufferSet::kNameBytes, set.name_length.get()}};
}

std::vector<ColumnBinding> TextBindings(ColumnBufferSet& set) {
  return {{1, SQL_C_WCHAR, set.name.get(), ColumnBufferSet::kNameBytes, set.name_length.get()},
          {2, SQL_C_WCHAR, set.text.get(), ColumnBufferSet::kTextBytes, set.text_length.get()}};
}

std::vector<ColumnBinding> NamePairBindings(ColumnBufferSet& set) {
  return {{1, SQL_C_WCHAR, set.name.get(), ColumnBufferSet::kNameBytes, set.name_length.get()},
          {2, SQL_C_WCHAR, set.second_name.get(), ColumnBufferSet::kNameBytes, set.second_name_length.get()}};
}

std::vector<ColumnBinding> SqlServerColumnBindings(ColumnBufferSet& set) {
  return {{1, SQL_C_WCHAR, set.name.get(), ColumnBufferSet::kNameBytes, set.name_length.get()},
          {2, SQL_C_WCHAR, set.column_name.get(), ColumnBufferSet::kNameBytes, set.column_name_length.get()},
          {3, SQL_C_UTINYINT, set.type_code.get(), 0, set.type_code_indicator.get()},
          {4, SQL_C_SLONG, set.length.get(), 0, set.length_indicator.get()},
          {5, SQL_C_UTINYINT, set.scale.get(), 0, set.scale_indicator.get()},
          {6, SQL_C_UTINYINT, set.precision.get(), 0, set.precision_indicator.get()},
          {7, SQL_C_BIT, set.nullable.get(), 0, set.nullable_indicator.get()},
          {8, SQL_C_BIT, set.identity.get(), 0, set.identity_indicator.get()},
          {9, SQL_C_BIT, set.has_default.get(), 0, set.has_default_indicator.get()},
          {10, SQL_C_WCHAR, set.third_name.get(), ColumnBufferSet::kNameBytes, set.third_name_length.get()},
          {11, SQL_C_WCHAR, set.text.get(), ColumnBufferSet::kTextBytes, set.text_length.get()}};
}

std::vector<ColumnBinding> PostgresColumnBindings(ColumnBufferSet& set) {
  return {{1, SQL_C_WCHAR, set.name.get(), ColumnBufferSet::kNameBytes, set.name_length.get()},
          {2, SQL_C_WCHAR, set.column_name.get(), ColumnBufferSet::kNameBytes, set.column_name_length.get()},
          {3, SQL_C_WCHAR, set.third_name.get(), ColumnBufferSet::kNameBytes, set.third_name_length.get()},
          {4, SQL_C_SLONG, set.length.get(), 0, set.length_indicator.get()},
          {5, SQL_C_UTINYINT, set.precision.get(), 0, set.precision_indicator.get()},
          {6, SQL_C_UTINYINT, set.scale.get(), 0, set.scale_indicator.get()},
          {7, SQL_C_BIT, set.nullable.get(), 0, set.nullable_indicator.get()},
          {8, SQL_C_BIT, set.identity.get(), 0, set.identity_indicator.get()},
          {9, SQL_C_BIT, set.has_default.get(), 0, set.has_default_indicator.get()},
          {10, SQL_C_WCHAR, set.text.get(), ColumnBufferSet::kTextBytes, set.text_length.get()}};
}

using Bindings = std::vector<ColumnBinding> (*)(ColumnBufferSet&);

// The steps every row set shares, on one connection. Every failing step is
// already reported by the Database call that failed.
class SchemaReader {
 public:
  SchemaReader(Database& db, GeneralLog* log) : db_(db), log_(log) {}

  // Reads the one unsigned value of the current result.
  bool ReadCount(uint32_t* count) {
    SQLUINTEGER value = 0;
    SQLLEN indicator = 0;
    if (!db_.BindCol(log_, 1, SQL_C_ULONG, &value, 0, &indicator)) return false;
    const bool fetched = db_.Fetch(log_);
    if (!db_.UnbindCols(log_) || !fetched) return false;
    *count = indicator == SQL_NULL_DATA ? 0 : value;
    return true;
  }

  // Allocates a set of `count` rows, moves to its rows' result with `move`,
  // fetches them in one block and puts the set into `target`. Fails without
  // a message of its own when the arrays cannot be had or the block holds
  // another number of rows.
  bool ReadRows(uint32_t count, RowLayout layout, Bindings bindings, const std::function<bool()>& move,
                std::unique_ptr<ColumnBufferSet>& target) {
    std::unique_ptr<ColumnBufferSet> set = ColumnBufferSet::Create(layout, count);
    if (!set || !move() || !db_.SetRowCount(log_, count)) return false;
    for (const ColumnBinding& binding : bindings(*set)) {
      if (!db_.BindCol(log_, binding.column, binding.c_type, binding.buffer, binding.size, binding.indicator)) {
        return false;
      }
    }
    SQLULEN fetched = 0;
    const bool ok = db_.EFetch(log_, 0, &fetched, set->row_status.get()) && fetched == count;
    if (!ok || !db_.UnbindCols(log_) || !db_.SetRowCount(log_, 1)) return false;
    target = std::move(set);
    return true;
  }

  // The next result of a batch: the first call stays on the batch's first
  // result.
  bool NextResult() {
    if (first_result_) {
      first_result_ = false;
      return true;
    }
    return db_.NextSet(log_, 1);
  }

  bool SkipResult() { return NextResult(); }

  // A count result followed by its rows' result. `stopped` is set, without
  // moving on, when the count is 0 and `stop_when_empty` says the read ends
  // there.
  bool ReadBatchSet(RowLayout layout, Bindings bindings, std::unique_ptr<ColumnBufferSet>& target,
                    bool stop_when_empty = false, bool* stopped = nullptr) {
    uint32_t count = 0;
    if (!NextResult() || !ReadCount(&count)) return false;
    if (count == 0) {
      if (stop_when_empty) {
        *stopped = true;
        return true;
      }
      return NextResult();
    }
    return ReadRows(
        count, layout, bindings, [this] { return NextResult(); }, target);
  }

  bool Execute() { return db_.Execute(log_); }
  bool CloseCursor() { return db_.CloseCursor(log_); }

 private:
  Database& db_;
  GeneralLog* log_;
  bool first_result_ = true;
};

// A routine kind parameter of the SQL Server queries: two characters and
// the terminator.
using TypeCode = char16_t[3];

void SetTypes(TypeCode (&types)[3], const char16_t* a, const char16_t* b, const char16_t* c) {
  const char16_t* values[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    types[i][0] = values[i][0];
    types[i][1] = values[i][1];
    types[i][2] = 0;
  }
}

bool ReadSchemaSqlServer(Database& db, GeneralLog* log, ExistingSchema& schema) {
  SchemaReader reader(db, log);
  TypeCode types[3];
  SQLLEN terminated[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  if (!db.PrepareNarrow(log, kSqlServerRoutineCount)) return false;
  for (uint16_t i = 0; i < 3; ++i) {
    if (!db.BindParam(log, i + 1, SQL_C_WCHAR, SQL_CHAR, types[i], sizeof(TypeCode), 2, 0, SQL_PARAM_INPUT,
                      &terminated[i])) {
      return false;
    }
  }
  uint32_t function_rows = 0;
  uint32_t procedure_rows = 0;
  SetTypes(types, u"FN", u"TF", u"IF");
  if (!reader.Execute() || !reader.ReadCount(&function_rows) || !reader.CloseCursor()) return false;
  SetTypes(types, u"P", u"X", u"RF");
  if (!reader.Execute() || !reader.ReadCount(&procedure_rows) || !reader.CloseCursor()) return false;
  if (!db.UnbindCols(log)) return false;

  if (function_rows != 0 || procedure_rows != 0) {
    if (!db.PrepareNarrow(log, kSqlServerRoutineRows)) return false;
    const auto execute = [&reader] { return reader.Execute(); };
    if (procedure_rows != 0) {
      SetTypes(types, u"P", u"X", u"RF");
      if (!reader.ReadRows(procedure_rows, RowLayout::kTextRows, TextBindings, execute, schema.procedures) ||
          !reader.CloseCursor()) {
        return false;
      }
    }
    if (function_rows != 0) {
      SetTypes(types, u"FN", u"TF", u"IF");
      if (!reader.ReadRows(function_rows, RowLayout::kTextRows, TextBindings, execute, schema.functions) ||
          !reader.CloseCursor()) {
        return false;
      }
    }
  }

  if (!db.ResetParams(log) || !db.ExecDirectNarrow(log, kSqlServerCatalogue)) return false;
  bool stopped = false;
  if (!reader.SkipResult() || !reader.ReadBatchSet(RowLayout::kNameRows, NameBindings, schema.tables, true, &stopped)) {
    return false;
  }
  if (!stopped) {
    if (!reader.ReadBatchSet(RowLayout::kColumnRows, SqlServerColumnBindings, schema.columns) ||
        !reader.ReadBatchSet(RowLayout::kNamePairRows, NamePairBindings, schema.constraints) || !reader.SkipResult() ||
        !reader.ReadBatchSet(RowLayout::kTextRows, TextBindings, schema.views) ||
        !reader.ReadBatchSet(RowLayout::kNamePairRows, NamePairBindings, schema.indexes) ||
        !reader.ReadBatchSet(RowLayout::kNamePairRows, NamePairBindings, schema.clustered_keys)) {
      return false;
    }
  }
  return reader.CloseCursor();
}

// The texts of the views `names` lists (in its order) into one text-rows set,
// kViewsPerBatch views per statement: first every range's row count, then one
// set of their sum, then every range's rows into its part of the set. A range
// whose count changed in between fails the read.
bool ReadPostgresViewTexts(Database& db, GeneralLog* log, const ColumnBufferSet& names,
                           std::unique_ptr<ColumnBufferSet>& target) {
  ColumnBufferSet::NameCell first = {};
  ColumnBufferSet::NameCell last = {};
  SQLLEN first_indicator = SQL_NTS;
  SQLLEN last_indicator = SQL_NTS;
  const auto set_range = [&](uint32_t from) {
    const uint32_t to = std::min(names.rows, from + kViewsPerBatch) - 1;
    const std::u16string_view low = names.Name(from);
    const std::u16string_view high = names.Name(to);
    low.copy(first, ColumnBufferSet::kNameUnits - 1);
    first[low.size()] = 0;
    high.copy(last, ColumnBufferSet::kNameUnits - 1);
    last[high.size()] = 0;
  };
  const std::string count_sql = std::string(kPostgresViewBatch) + kPostgresViewBatchCount;
  if (!db.PrepareNarrow(log, count_sql.c_str()) ||
      !db.BindParam(log, 1, SQL_C_WCHAR, SQL_WVARCHAR, first, sizeof(first), ColumnBufferSet::kNameUnits - 1, 0,
                    SQL_PARAM_INPUT, &first_indicator) ||
      !db.BindParam(log, 2, SQL_C_WCHAR, SQL_WVARCHAR, last, sizeof(last), ColumnBufferSet::kNameUnits - 1, 0,
                    SQL_PARAM_INPUT, &last_indicator)) {
    return false;
  }
  SchemaReader reader(db, log);
  std::vector<uint32_t> counts;
  uint64_t total = 0;
  for (uint32_t from = 0; from < names.rows; from += kViewsPerBatch) {
    set_range(from);
    uint32_t count = 0;
    if (!reader.Execute() || !reader.ReadCount(&count) || !reader.CloseCursor()) return false;
    counts.push_back(count);
    total += count;
  }
  if (!db.UnbindCols(log)) return false;
  if (total > UINT32_MAX) return false;
  if (total == 0) return db.ResetParams(log);

  std::unique_ptr<ColumnBufferSet> set = ColumnBufferSet::Create(RowLayout::kTextRows, static_cast<uint32_t>(total));
  const std::string rows_sql = std::string(kPostgresViewBatch) + kPostgresViewBatchRows;
  if (!set || !db.PrepareNarrow(log, rows_sql.c_str())) return false;
  uint32_t done = 0;
  for (uint32_t batch = 0; batch < counts.size(); ++batch) {
    const uint32_t count = counts[batch];
    if (count == 0) continue;
    set_range(batch * kViewsPerBatch);
    if (!reader.Execute() || !db.SetRowCount(log, count) ||
        !db.BindCol(log, 1, SQL_C_WCHAR, set->name.get() + done, ColumnBufferSet::kNameBytes,
                    set->name_length.get() + done) ||
        !db.BindCol(log, 2, SQL_C_WCHAR, set->text.get() + done, ColumnBufferSet::kTextBytes,
                    set->text_length.get() + done)) {
      return false;
    }
    SQLULEN fetched = 0;
    const bool ok = db.EFetch(log, 0, &fetched, set->row_status.get() + done) && fetched == count;
    if (!ok || !db.UnbindCols(log) || !db.SetRowCount(log, 1) || !reader.CloseCursor()) return false;
    done += count;
  }
  if (!db.ResetParams(log)) return false;
  target = std::move(set);
  return true;
}

bool ReadSchemaPostgres(Database& db, GeneralLog* log, ExistingSchema& schema) {
  SchemaReader reader(db, log);
  char16_t kind[10] = {};
  SQLLEN terminated = SQL_NTS;
  const auto set_kind = [&kind](std::u16string_view value) {
    value.copy(kind, 9);
    kind[value.size()] = 0;
  };
  const std::string count_sql = std::string(kPostgresRoutines) + kPostgresRoutineCount;
  if (!db.PrepareNarrow(log, count_sql.c_str()) ||
      !db.BindParam(log, 1, SQL_C_WCHAR, SQL_CHAR, kind, sizeof(kind), 9, 0, SQL_PARAM_INPUT, &terminated)) {
    return false;
  }
  uint32_t function_rows = 0;
  uint32_t procedure_rows = 0;
  set_kind(u"FUNCTION");
  if (!reader.Execute() || !reader.ReadCount(&function_rows) || !reader.CloseCursor()) return false;
  set_kind(u"PROCEDURE");
  if (!reader.Execute() || !reader.ReadCount(&procedure_rows) || !reader.CloseCursor()) return false;
  if (!db.UnbindCols(log)) return false;

  if (function_rows != 0 || procedure_rows != 0) {
    const std::string rows_sql = std::string(kPostgresRoutines) + kPostgresRoutineRows;
    if (!db.PrepareNarrow(log, rows_sql.c_str())) return false;
    const auto execute = [&reader] { return reader.Execute(); };
    if (procedure_rows != 0) {
      set_kind(u"PROCEDURE");
      if (!reader.ReadRows(procedure_rows, RowLayout::kTextRows, TextBindings, execute, schema.procedures) ||
          !reader.CloseCursor()) {
        return false;
      }
    }
    if (function_rows != 0) {
      set_kind(u"FUNCTION");
      if (!reader.ReadRows(function_rows, RowLayout::kTextRows, TextBindings, execute, schema.functions) ||
          !reader.CloseCursor()) {
        return false;
      }
    }
  }

  if (!db.ResetParams(log) || !db.ExecDirectNarrow(log, kPostgresCatalogue)) return false;
  bool stopped = false;
  std::unique_ptr<ColumnBufferSet> view_names;
  if (!reader.ReadBatchSet(RowLayout::kNameRows, NameBindings, schema.tables, true, &stopped)) return false;
  if (!stopped) {
    if (!reader.ReadBatchSet(RowLayout::kColumnRows, PostgresColumnBindings, schema.columns) ||
        !reader.ReadBatchSet(RowLayout::kNamePairRows, NamePairBindings, schema.constraints) ||
        !reader.ReadBatchSet(RowLayout::kNameRows, NameBindings, view_names) ||
        !reader.ReadBatchSet(RowLayout::kNamePairRows, NamePairBindings, schema.indexes) ||
        !reader.ReadBatchSet(RowLayout::kNamePairRows, NamePairBindings, schema.view_reads) ||
        !reader.ReadBatchSet(RowLayout::kNamePairRows, NamePairBindings, schema.clustered_keys)) {
      return false;
    }
  }
  if (!reader.CloseCursor()) return false;
  return view_names == nullptr || ReadPostgresViewTexts(db, log, *view_names, schema.views);
}

}  // namespace

bool ReadSchema(Database& db, GeneralLog* log, ExistingSchema& schema) {
  schema.dialect = db.dialect();
  switch (db.dialect()) {
    case kDialectSqlServer:
      return ReadSchemaSqlServer(db, log, schema);
    case kDialectPostgreSql:
      return ReadSchemaPostgres(db, log, schema);
    default:
      return false;
  }
}

}  // namespace vantorel
