#pragma once
// The store walk's look-up of each file on disk in the scan table
// (prfindscan), made once per file. On PostgreSQL the walk keeps one
// prepared statement for it with the name's buffer and the row's columns
// bound once: a look-up copies the name into the bound buffer, executes,
// fetches and closes the cursor, and the driver has nothing to bind or
// release again. On SQL Server, and whenever that statement cannot be made
// or a call on it fails, a look-up is the scan table's ordinary call, which
// reports its failures; after a failure the walk stays on that path.
#include <sql.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "database/routines/routine_buffers.h"
#include "database/statements/statement_cache.h"

namespace vantorel {

class ScanTable;

class ScanLookup {
 public:
  explicit ScanLookup(ScanTable& table);
  ~ScanLookup();
  // The driver holds the addresses of the members.
  ScanLookup(const ScanLookup&) = delete;
  ScanLookup& operator=(const ScanLookup&) = delete;

  // As ScanTable::FindScan(name): the type of the name's first row,
  // kScanNone when it has none, kScanLookupFailed when the call failed.
  int64_t Find(std::u16string_view name);
  // Whether the look-ups run on the kept statement.
  bool kept() const { return statement_ != nullptr; }

 private:
  // Prepares the statement and binds the buffers; false leaves none.
  [[nodiscard]] bool Keep();
  // The look-up on the kept statement; false when a driver call failed.
  [[nodiscard]] bool FindKept(std::u16string_view name, int64_t& type);

  ScanTable& table_;
  std::unique_ptr<OwnedStatement> statement_;
  RoutineTextBuffer name_;
  RoutineInt64Value id_;
  RoutineInt64Value type_;
};

}  // namespace vantorel
