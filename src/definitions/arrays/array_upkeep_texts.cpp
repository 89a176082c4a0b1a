/*
 * Composes two maintenance statements for existing array tables as plain text, one dropping
 * columns and one resetting the date part of stored times. Both functions pick the dialect once,
 * prefix the table with dbo. on SQL Server only, and return an empty text for an empty column
 * list. Names go into the text unquoted and unchecked, so callers must pass valid identifiers.
 */
#include "definitions/arrays/array_upkeep_texts.h"

#include "database/odbc/db_connect_params.h"

namespace vantorel {
namespace {

void AppendSqlServerTime(std::u16string& text, std::u16string_view column) {
  // For the unit hh and the column c this appends "CAST(DATEPART(hh, c) AS Char(2))".
  const auto part = [&](std::u16string_view unit) {
    text.append(u"CAST(DATEPART(").append(unit).append(u", ").append(column).append(u") AS Char(2))");
  };
  text.append(column).append(u" = ('1900-01-01 ' + ");
  part(u"hh");
  text.append(u" + ':' + ");
  part(u"mi");
  text.append(u" + ':' + ");
  part(u"ss");
  text.append(u" + '.000')");
}

void AppendPostgresTime(std::u16string& text, std::u16string_view column) {
  text.append(column).append(u" = TIMESTAMP '1900-01-01' + CAST(date_trunc('second', ");
  text.append(column).append(u") AS time)");
}

}  // namespace

std::u16string LegacyColumnDrop(uint8_t dialect, std::u16string_view table,
                                const std::vector<std::u16string_view>& columns) {
  if (columns.empty()) return {};
  const bool postgres = dialect == kDialectPostgreSql;
  std::u16string text = postgres ? u"ALTER TABLE " : u"ALTER TABLE dbo.";
  text.append(table).append(u" DROP COLUMN ");
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // PostgreSQL needs the keywords again for each column, while SQL Server takes a plain list
    // after one DROP COLUMN.
    if (i > 0) text.append(postgres ? u", DROP COLUMN " : u", ");
    text.append(columns[i]);
  }
  return text;
}

std::u16string TimeFixText(uint8_t dialect, std::u16string_view table,
                           const std::vector<std::u16string_view>& columns) {
  if (columns.empty()) return {};
  const bool postgres = dialect == kDialectPostgreSql;
  std::u16string text = postgres ? u"UPDATE " : u"UPDATE dbo.";
  text.append(table).append(u" SET ");
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) text.append(u", ");
    if (postgres) {
      AppendPostgresTime(text, columns[i]);
    } else {
      AppendSqlServerTime(text, columns[i]);
    }
  }
  text.append(u" WHERE ");
  // One matching column selects the row, and then every listed column is assigned. A time already
  // on 1900-01-01 keeps its day and only loses its fraction of a second.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) text.append(u" OR ");
    text.append(columns[i]).append(u" >= '1900-01-02'");
  }
  return text;
}

}  // namespace vantorel
