#pragma once
// The column types of declared tables and how each dialect writes them.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

// Type code of a declared column. Codes 11 to 250 have no SQL type: their
// type name is empty (the statement then fails in the database).
enum SqlTypeCode : uint8_t {
  kSqlBigInt = 0,
  kSqlChar = 1,
  kSqlVarChar = 2,
  kSqlDate = 3,  // a date, or date and time without the short date types
  kSqlTime = 4,
  kSqlNumeric = 5,
  kSqlMoney = 6,
  kSqlBit = 7,
  kSqlImageReference = 8,  // stored as VarChar
  kSqlFileReference = 9,   // stored as VarChar
  kSqlDateTime = 10,
  kSqlTinyInt = 251,
  kSqlVarBinary = 252,
  kSqlBinary = 253,
  kSqlText = 254,
  kSqlImage = 255,
};

// Appends the dialect's name of the type, with the size (and for Numeric the
// scale) where the type takes one. `unicode` selects the national text types
// on SQL Server; `short_date_time` selects the short date and time types.
void AppendSqlTypeName(uint8_t dialect, std::u16string& text, uint8_t type_code, uint16_t size, uint16_t scale,
                       bool unicode, bool short_date_time);

// Whether a default of this type is written without quotes (BigInt, Numeric,
// Money, Bit), so that its value must be a number.
bool IsNumericDefaultType(uint8_t type_code);

// Whether `value` may stand as the default of a column of this type: always
// for quoted types; for BigInt a signed integer, for Numeric and Money a
// signed decimal number, for Bit an unsigned integer.
bool IsValidDefault(uint8_t type_code, std::u16string_view value);

// Appends " DEFAULT " and the value: numbers as they are, Bit as true or false
// on PostgreSQL, everything else as a string literal with its quotes doubled.
// A value that IsValidDefault refuses is never written bare: it is written as
// a string literal, so that the database refuses it rather than reads it as
// SQL.
void AppendDefaultClause(uint8_t dialect, std::u16string& text, uint8_t type_code, std::u16string_view value);

}  // namespace vantorel
