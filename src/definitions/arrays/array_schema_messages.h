#pragma once
// The messages of an array's schema generation.
#include <cstdint>

namespace vantorel {

// Warnings of a column whose type change may lose length or precision, or is
// of another kind; detail "database.table.column".
inline constexpr uint32_t kMsgColumnMayLoseLength = 1000077;
inline constexpr uint32_t kMsgColumnChangeNonStandard = 1000078;
// Warning: the array's procedure= names a routine the main database lacks;
// detail "stem => name".
inline constexpr uint32_t kMsgArrayProcedureMissing = 1000174;
// Error: a role's admin-select of the array uses "[statts]", which takes an
// argument no view can pass; detail "table role".
inline constexpr uint32_t kMsgAdminSelectStatistics = 1000957;
// Error: a column's name cannot be a parameter or result name of the array's
// PostgreSQL row routines; detail "table.column".
inline constexpr uint32_t kMsgRowRoutineColumnName = 1000905;

}  // namespace vantorel
