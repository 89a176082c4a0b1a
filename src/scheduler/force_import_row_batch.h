#pragma once
// The save calls of several queued rows of a forced import as one statement
// on PostgreSQL. The call text is bound with one array of values per
// parameter, a row per element: the driver writes the rows' values into one
// text of as many calls and sends it in one round trip, and each call's
// INOUT values (the status, a root row's history id on the archive) come
// back as a result set of their own, in row order. When one call fails the
// statement fails as a whole, and the server runs none of the calls after
// it.
#include <cstdint>
#include <span>

namespace vantorel {

class Database;
class ForceImportArchiveRow;
struct RoutineDescriptor;

enum class RowBatchOutcome : uint8_t {
  kDone,     // every call ran; each row holds its status and outputs
  kNotSent,  // the rows' arguments differ in kind: nothing went out
  kFailed,   // the statement failed; nothing was logged
};

// Runs `routine` once for each of `rows`, whose arguments are complete as a
// single call binds them, as one statement on the connection's own
// statement, and fills each row's status and output arguments. A failure
// is not logged and its diagnostics are dropped with a hard reset of the
// statement: the caller finds the failing row by running the calls one at a
// time.
[[nodiscard]] RowBatchOutcome RunRowBatch(Database& connection, const RoutineDescriptor& routine,
                                          std::span<ForceImportArchiveRow* const> rows);

}  // namespace vantorel
