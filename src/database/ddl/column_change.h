#pragma once
// How a stored column differs from the column a table declares. The flags
// answer three questions at once: does the column need altering, may the
// alteration lose length or precision, and is it a change to a type of
// another kind. The schema generators log the last two and the table
// comparison alters every column whose result is not 0.
#include <cstdint>

namespace vantorel {

enum ColumnChange : uint8_t {
  kColumnUnchanged = 0x00,
  // Set in every non-zero result: the stored column differs.
  kColumnDiffers = 0x04,
  // Length or precision may be lost.
  kColumnMayLoseLength = 0x08,
  // The stored type is of another kind.
  kColumnNonStandardChange = 0x10,
  // The stored values need converting.
  kColumnNeedsConversion = 0x80,
};

// Compares a declared column (type code, size, scale) with the type the
// database stores for it (the snapshot's type code, length, precision and
// scale). `unicode` is whether the declared text is Unicode; stored lengths
// are in bytes as SQL Server reports them. On PostgreSQL a SmallInt, a short
// Time and the binary types are stored as smallint, time without time zone
// and bytea; `dialect` lets those compare equal to their declarations.
// Answers 0 or an or-ed set of ColumnChange flags (4, 12, 20, 132, 140, 148).
uint8_t CompareColumnType(uint8_t declared_type, uint16_t declared_size, uint16_t declared_scale, bool unicode,
                          uint8_t stored_type, int32_t stored_length, uint8_t stored_precision, uint8_t stored_scale,
                          bool short_date_time, uint8_t dialect);

}  // namespace vantorel
