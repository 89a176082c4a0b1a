#pragma once
// The instance settings the column builders read, taken once from the
// server settings so that the builders and their tests need no settings file.
#include <cstdint>

namespace vantorel {

class ServerSettings;

struct ColumnSettings {
  // The dialect of the main database: it selects the literal forms of
  // defaults, erase values and set-metadata values, which the main database
  // runs. The column definition and the keys take the dialect of the
  // database they are built for.
  uint8_t main_dialect = 0;
  bool unicodedb = false;               // national text types on SQL Server
  bool usesmalldatetime = false;        // short date and time types
  bool memory_optimized_ready = false;  // no foreign-key constraints
  bool allow_null_replace = false;      // fill NULLs before a column becomes NOT NULL
};

ColumnSettings ColumnSettingsOf(const ServerSettings& settings);

}  // namespace vantorel
