#pragma once
// Reads the rows of an executed sql-query statement into a result entry,
// every value to its end (in pieces of one fixed buffer), each piece mended
// by the _xHHHH_ mender before it is stored as UTF-8. Rows written as XML
// come a row set at a time into bound columns, their names mended once, text
// and varchar values as the server's UTF-8 bytes, and only a value longer
// than its bound bytes is read again in pieces.
#include <cstdint>

namespace NSquemot {
class GeneralLog;
class QueryResultEntry;
}  // namespace NSquemot

namespace vantorel {

class Database;

// The bytes of one get-data call: FOR XML output arrives in rows of 2,033
// characters, which fill it.
inline constexpr int64_t kRowPieceBytes = 4068;

// Two columns of a result written as rows have one name (the name).
inline constexpr uint32_t kMsgRepeatedColumnName = 1003130;

enum class RowForm : uint8_t {
  kColumnPieces,  // column 1 of each row, one chunk per piece (SQL Server's own XML)
  kFirstColumn,   // column 1 of each row as text, one chunk per row
  kXmlRows,       // each row as FOR XML RAW writes it, one chunk per row
};

// Fetches every row of the current result of `database` into `entry`; false
// (reported into `log`) when a fetch or a read failed, and the entry then
// holds a part only.
[[nodiscard]] bool ReadResultRows(Database& database, NSquemot::GeneralLog& log, RowForm form,
                                  NSquemot::QueryResultEntry& entry);

}  // namespace vantorel
