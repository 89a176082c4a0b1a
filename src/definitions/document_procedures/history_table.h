#pragma once
// The history table of a document type, "ht_" + the type's stem, in the
// archive database: one row per saved version of a document (who saved it,
// for whom, when, under which definition version, and the optional label,
// date, options and number given with the save). The procedures that store
// a version write its row with kHistoryRowColumns.
//
// Columns: __histid__ (identity, the non-clustered primary key), dkey
// (indexed descending), userid (indexed), __histdt__ (indexed; clustered on
// SQL Server), version VarChar(32) NOT NULL defaulting to the folder version,
// label VarChar(200), date, optiona, optionb, numkey and impersonate
// (indexed), the last six nullable. Dates are DateTime (TimeStamp on
// PostgreSQL) whatever usesmalldatetime says.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantorel {

class SqlTableDef;

// The longest stem SQL Server takes: its generated names stay within 128
// characters.
inline constexpr std::size_t kMaxSqlServerStemLength = 121;

// The columns a stored version's history row is inserted with, in the order
// the values follow.
inline constexpr std::u16string_view kHistoryRowColumns =
    u"dkey, userid, impersonate, __histdt__, label, date, optiona, optionb, numkey";

struct HistoryTableOptions {
  uint8_t dialect = 0;
  std::u16string folder_version;  // the default of version, written as a quoted literal
  bool foreign_keys = true;       // off with memory_optimized_ready
};

// "ht_" + stem.
std::u16string HistoryTableName(std::u16string_view stem);

std::unique_ptr<SqlTableDef> HistoryTableDeclaration(std::u16string_view stem, const HistoryTableOptions& options);

}  // namespace vantorel
