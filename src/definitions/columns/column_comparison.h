#pragma once
// How a field differs from the column a database already holds, as one
// byte of flags for the upgrade of the column.
#include <cstdint>

#include "definitions/columns/column_settings.h"

namespace vantorel {

class ExistingSchema;
class FieldDefinition;

// The comparison flags; several may be set.
namespace column_change {

inline constexpr uint8_t kBecomeNullable = 0x01;
inline constexpr uint8_t kBecomeNotNull = 0x02;
inline constexpr uint8_t kTypeDiffers = 0x04;
inline constexpr uint8_t kMayLoseLength = 0x08;   // warning 1000077
inline constexpr uint8_t kNonStandard = 0x10;     // warning 1000078
inline constexpr uint8_t kDropDefault = 0x20;     // drop the stored default
inline constexpr uint8_t kSetDefault = 0x40;      // set the declared default
inline constexpr uint8_t kDefaultDiffers = 0x60;  // both: drop, then set
inline constexpr uint8_t kRebuild = 0x80;         // rebuild the column's indexes and unique constraint

}  // namespace column_change

// Compares the field with row `row` of the snapshot's columns: the type
// (CompareColumnType: 0x04, 0x08, 0x10, 0x80), the default (0x20, 0x40,
// 0x60) and the nullability (0x01 or 0x02, each with 0x80). A declared
// default is compared with the text the server stores for it: on SQL Server
// the literal in parentheses, on PostgreSQL the server's rendering
// (PostgresStoredDefault). On PostgreSQL a kept default is also dropped and
// set again when the type changes, since the server converts it with the
// column and may refuse to.
uint8_t CompareWithExistingColumn(const FieldDefinition& field, const ColumnSettings& settings,
                                  const ExistingSchema& snapshot, uint32_t row);

}  // namespace vantorel
