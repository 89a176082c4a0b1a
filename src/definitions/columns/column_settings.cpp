/*
 * Copies the main database's dialect and four flags into a plain struct, so a later change in the
 * server settings does not reach a struct already taken.
 */
#include "definitions/columns/column_settings.h"

#include "server_core/settings/server_settings.h"

namespace vantorel {

ColumnSettings ColumnSettingsOf(const ServerSettings& settings) {
  ColumnSettings result;
  result.main_dialect = settings.main_connection.Dialect();
  result.unicodedb = settings.Flag(flag::unicodedb);
  result.usesmalldatetime = settings.Flag(flag::usesmalldatetime);
  result.memory_optimized_ready = settings.Flag(flag::memory_optimized_ready);
  result.allow_null_replace = settings.Flag(flag::allow_null_replace);
  return result;
}

}  // namespace vantorel
