/*
 * Turns type codes into column type names and default values into DEFAULT clauses for each
 * dialect. The small parsers decide whether a default is a number; IsValidDefault gives that
 * verdict to the description check, and AppendDefaultClause asks it again before writing a value
 * without quotes. Size and scale are appended as given, with no range check.
 */
#include "database/ddl/sql_type_code.h"

#include "database/ddl/sql_names.h"
#include "database/odbc/db_connect_params.h"
#include "foundation/text/ascii.h"

namespace vantorel {
namespace {

// Digits come out lowest first and are then pushed in reverse: 120 is stored as 0, 2, 1. The do
// loop gives zero one digit, and ten places hold the largest 32-bit value, 4294967295.
void AppendNumber(std::u16string& text, unsigned value) {
  char16_t digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) text.push_back(digits[--count]);
}

void AppendSized(std::u16string& text, std::u16string_view name, uint16_t size) {
  text.append(name);
  text.push_back(u'(');
  AppendNumber(text, size);
  text.push_back(u')');
}

// Skips a run of digits; answers how many there were.
size_t SkipDigits(std::u16string_view value, size_t& at) {
  size_t start = at;
  while (at < value.size() && NSquemot::IsAsciiDigit(value[at])) ++at;
  return at - start;
}

bool IsInteger(std::u16string_view value, bool signed_allowed) {
  size_t at = 0;
  if (signed_allowed && at < value.size() && (value[at] == u'+' || value[at] == u'-')) ++at;
  // At least one digit is needed and nothing may follow the run: "-5" passes, while "-" and "5 "
  // fail.
  return SkipDigits(value, at) > 0 && at == value.size();
}

bool IsDecimal(std::u16string_view value) {
  size_t at = 0;
  if (at < value.size() && (value[at] == u'+' || value[at] == u'-')) ++at;
  size_t digits = SkipDigits(value, at);
  if (at < value.size() && value[at] == u'.') {
    ++at;
    digits += SkipDigits(value, at);
  }
  // Digits on either side of the point are enough, so "5." and ".5" pass, while "." and "1e3"
  // fail.
  return digits > 0 && at == value.size();
}

}  // namespace

void AppendSqlTypeName(uint8_t dialect, std::u16string& text, uint8_t type_code, uint16_t size, uint16_t scale,
                       bool unicode, bool short_date_time) {
  const bool sql_server = dialect == kDialectSqlServer;
  const bool postgres = dialect == kDialectPostgreSql;
  switch (type_code) {
    case kSqlBigInt:
      text.append(u"BigInt");
      break;
    case kSqlChar:
      // The N types are written for SQL Server only; elsewhere the unicode flag changes nothing.
      AppendSized(text, sql_server && unicode ? u"NChar" : u"Char", size);
      break;
    case kSqlVarChar:
    case kSqlImageReference:
    case kSqlFileReference:
      AppendSized(text, sql_server && unicode ? u"NVarChar" : u"VarChar", size);
      break;
    case kSqlDate:
      if (postgres) {
        text.append(short_date_time ? u"Date" : u"TimeStamp");
      } else {
        text.append(short_date_time ? u"SmallDateTime" : u"DateTime");
      }
      break;
    case kSqlTime:
      if (postgres) {
        text.append(short_date_time ? u"Time" : u"TimeStamp");
      } else {
        text.append(u"DateTime");
      }
      break;
    case kSqlNumeric:
      text.append(u"Numeric(");
      AppendNumber(text, size);
      text.append(u", ");
      AppendNumber(text, scale);
      text.push_back(u')');
      break;
    case kSqlMoney:
      text.append(u"Money");
      break;
    case kSqlBit:
      text.append(postgres ? u"Boolean" : u"Bit");
      break;
    case kSqlDateTime:
      text.append(postgres ? u"TimeStamp" : u"DateTime");
      break;
    case kSqlTinyInt:
      // PostgreSQL has no one-byte integer, so the next larger type is used.
      text.append(postgres ? u"SmallInt" : u"TinyInt");
      break;
    case kSqlVarBinary:
      if (sql_server) {
        AppendSized(text, u"VarBinary", size);
      } else {
        text.append(postgres ? u"Bytea" : u"Image");
      }
      break;
    case kSqlBinary:
      if (sql_server) {
        AppendSized(text, u"Binary", size);
      } else {
        text.append(postgres ? u"Bytea" : u"Image");
      }
      break;
    case kSqlText:
      text.append(sql_server && unicode ? u"NText" : u"Text");
      break;
    case kSqlImage:
      text.append(postgres ? u"Bytea" : u"Image");
      break;
    // An unknown code appends nothing, so the caller gets the text back unchanged.
    default:
      break;
  }
}

bool IsNumericDefaultType(uint8_t type_code) {
  return type_code == kSqlBigInt || type_code == kSqlNumeric || type_code == kSqlMoney || type_code == kSqlBit;
}

bool IsValidDefault(uint8_t type_code, std::u16string_view value) {
  switch (type_code) {
    case kSqlBigInt:
      return IsInteger(value, true);
    case kSqlNumeric:
    case kSqlMoney:
      return IsDecimal(value);
    case kSqlBit:
      return IsInteger(value, false);
    default:
      // Other types are written as quoted literals, so whatever text they carry is accepted,
      // TinyInt included.
      return true;
  }
}

void AppendDefaultClause(uint8_t dialect, std::u16string& text, uint8_t type_code, std::u16string_view value) {
  text.append(u" DEFAULT ");
  // A numeric default that fails the check falls through to the quoted form, so it never enters
  // the statement bare.
  if (IsNumericDefaultType(type_code) && IsValidDefault(type_code, value)) {
    // PostgreSQL does not accept a bare number as a Boolean default, so 1 becomes true and 0
    // becomes false.
    if (type_code == kSqlBit && dialect != kDialectSqlServer) {
      text.append(!value.empty() && value.front() == u'1' ? u"true" : u"false");
    } else {
      text.append(value);
    }
    return;
  }
  text.push_back(u'\'');
  AppendLiteralText(text, value);
  text.push_back(u'\'');
}

}  // namespace vantorel
