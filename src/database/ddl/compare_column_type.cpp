/*
 * Grades how far a column found in the database is from its declaration and answers with a set of
 * change bits, zero meaning that nothing has to be altered. CompareColumnType accepts the forms
 * PostgreSQL substitutes, packs the sizes into Operands and picks a function by the declared type.
 * That function then switches on the stored type and chooses one of the combined constants below.
 * The functions share no state and change nothing, so the answer depends on the arguments alone.
 */
#include "database/ddl/column_change.h"
#include "database/ddl/sql_type_code.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/stored_type_codes.h"

namespace vantorel {
namespace {

constexpr uint8_t kSame = 0;
constexpr uint8_t kDiffers = kColumnDiffers;                                // 4
constexpr uint8_t kShorter = kColumnDiffers | kColumnMayLoseLength;         // 12
constexpr uint8_t kOtherKind = kColumnDiffers | kColumnNonStandardChange;   // 20
constexpr uint8_t kConvert = kColumnNeedsConversion | kColumnDiffers;       // 132
constexpr uint8_t kConvertShorter = kConvert | kColumnMayLoseLength;        // 140
constexpr uint8_t kConvertOtherKind = kConvert | kColumnNonStandardChange;  // 148

// The columns of one comparison: a declared size, s declared scale, e stored
// length, P stored precision, S stored scale.
struct Operands {
  // All five are plain int, so the unsigned declared size and the signed stored length compare as
  // signed numbers. A negative stored length therefore never makes a declaration narrower.
  int a;
  int s;
  int e;
  int P;
  int S;
  bool Narrower() const { return a < e; }
};

// The stored columns that text of any kind is compared with alike: numbers,
// dates, money and bits. Answers false when `stored` is none of them.
bool CompareTextWithNonText(uint8_t stored, const Operands& o, uint8_t& result) {
  switch (stored) {
    case kStoredTypeTinyInt:
      // A text column needs room for all digits of the stored number: with P = 3, size 2 gives
      // kConvertShorter and size 3 gives kConvert.
      result = o.a < o.P ? kConvertShorter : kConvert;
      return true;
    case kStoredTypeSmallDateTime:
    case kStoredTypeDateTime:
      result = o.a < o.P ? kConvertOtherKind : kConvert;
      return true;
    case kStoredTypeMoney:
    case kStoredTypeSmallMoney:
      // The text must hold P + S + 1 characters. With P = 19 and S = 4 the limit is 24, so size 20
      // gives kConvertOtherKind and size 24 gives kConvert.
      result = o.a < o.P + o.S + 1 ? kConvertOtherKind : kConvert;
      return true;
    case kStoredTypeBit:
      result = kConvert;
      return true;
    case kStoredTypeNumeric:
      result = o.Narrower() ? kConvertShorter : kConvert;
      return true;
    default:
      // On false `result` is left as it was, and the caller goes on with its own cases for text
      // and binary columns.
      return false;
  }
}

// The stored length of a Unicode column counts bytes, two a character.
uint8_t SameLength(bool equal, const Operands& o) {
  // The caller works out `equal`, because only it knows whether the stored length has to be halved
  // first. Among unequal lengths, just the narrower declaration carries the conversion and loss
  // bits.
  if (equal) return kSame;
  return o.Narrower() ? kConvertShorter : kDiffers;
}

uint8_t CompareBigInt(uint8_t stored, const Operands& o) {
  switch (stored) {
    case kStoredTypeBigInt:
      return kSame;
    case kStoredTypeTinyInt:
      return kConvert;
    case kStoredTypeNumeric:
      // Any number of 18 digits fits a 64-bit integer, but not every one of 19 does, and a
      // fraction would be cut off. Numeric(18,0) gives kConvert, while Numeric(19,0) and
      // Numeric(10,2) give kConvertShorter.
      return o.P > 18 || o.S != 0 ? kConvertShorter : kConvert;
    case kStoredTypeMoney:
    case kStoredTypeVarChar:
    case kStoredTypeChar:
    case kStoredTypeNVarChar:
    case kStoredTypeNChar:
      return kConvertShorter;
    default:
      return kConvertOtherKind;
  }
}

uint8_t CompareChar(uint8_t stored, bool unicode, const Operands& o) {
  if (stored == kStoredTypeText || stored == kStoredTypeNText) return kConvertShorter;
  uint8_t result = kSame;
  if (CompareTextWithNonText(stored, o, result)) return result;
  const uint8_t narrower = o.Narrower() ? kConvertShorter : kDiffers;
  // The two grades differ only when the declaration is not narrower. Size 20 over a varchar of
  // length 10 needs no conversion and gives kDiffers (4), but over a stored type of the other
  // character width it gives kConvert (132). Size 5 gives kConvertShorter (140) in both cases.
  const uint8_t narrower_convert = o.Narrower() ? kConvertShorter : kConvert;
  if (!unicode) {
    switch (stored) {
      case kStoredTypeChar:
        return SameLength(o.a == o.e, o);
      case kStoredTypeVarChar:
        return narrower;
      case kStoredTypeNVarChar:
      case kStoredTypeNChar:
        return narrower_convert;
      default:
        return kOtherKind;
    }
  }
  switch (stored) {
    case kStoredTypeVarChar:
    case kStoredTypeChar:
      return narrower_convert;
    case kStoredTypeNChar:
      // A stored length of 40 bytes is 20 characters, so a declared size of 20 is kSame.
      return SameLength(o.a == o.e / 2, o);
    case kStoredTypeNVarChar:
      return narrower;
    default:
      return kOtherKind;
  }
}

uint8_t CompareVarChar(uint8_t stored, bool unicode, const Operands& o) {
  uint8_t result = kSame;
  if (CompareTextWithNonText(stored, o, result)) return result;
  if (stored == kStoredTypeText || stored == kStoredTypeNText) return kShorter;
  const uint8_t narrower = o.Narrower() ? kConvertShorter : kDiffers;
  if (!unicode) {
    switch (stored) {
      case kStoredTypeVarChar:
        return SameLength(o.a == o.e, o);
      case kStoredTypeChar:
        return narrower;
      case kStoredTypeNVarChar:
      case kStoredTypeNChar:
        // Lengths do not matter here: characters outside the column's code page can be lost in the
        // step from Unicode to ANSI text, even when the declared size is larger.
        return kConvertShorter;
      default:
        return kOtherKind;
    }
  }
  switch (stored) {
    case kStoredTypeVarChar:
    case kStoredTypeChar:
      return o.Narrower() ? kConvertShorter : kConvert;
    case kStoredTypeNVarChar:
      return SameLength(o.a == o.e / 2, o);
    case kStoredTypeNChar:
      return narrower;
    default:
      return kOtherKind;
  }
}

uint8_t CompareDateTime(uint8_t declared, uint8_t stored, bool short_date_time) {
  // Only a short Date is declared as smalldatetime. Time, DateTime and a Date without the flag go
  // on to the checks below, which expect datetime. Going from datetime to smalldatetime loses
  // seconds, hence kShorter; the other way is a plain difference.
  if (declared == kSqlDate && short_date_time) {
    if (stored == kStoredTypeSmallDateTime) return kSame;
    if (stored == kStoredTypeDateTime) return kShorter;
    return kOtherKind;
  }
  if (stored == kStoredTypeDateTime) return kSame;
  if (stored == kStoredTypeSmallDateTime) return kDiffers;
  return kOtherKind;
}

uint8_t CompareNumeric(uint8_t stored, const Operands& o) {
  // Losing digits on either side counts. Against a declared (10,2), a stored (8,4) gives
  // kConvertShorter because of its scale, a stored (8,2) gives kConvert and a stored (10,2) gives
  // kSame.
  const bool narrower = o.a < o.P || o.s < o.S;
  switch (stored) {
    case kStoredTypeTinyInt:
    case kStoredTypeNumeric:
      if (narrower) return kConvertShorter;
      return o.a == o.P && o.s == o.S ? kSame : kConvert;
    case kStoredTypeMoney:
      return narrower ? kConvertShorter : kConvert;
    case kStoredTypeVarChar:
    case kStoredTypeChar:
    case kStoredTypeNVarChar:
    case kStoredTypeNChar:
      return kConvertShorter;
    default:
      return kOtherKind;
  }
}

uint8_t CompareMoney(uint8_t stored, const Operands& o) {
  switch (stored) {
    case kStoredTypeMoney:
      return kSame;
    case kStoredTypeTinyInt:
      // Every tinyint value, 0 to 255, fits into money, so the loss bit stays clear.
      return kDiffers;
    case kStoredTypeNumeric:
      return o.a < o.P && o.s < o.S ? kDiffers : kShorter;
    default:
      return kOtherKind;
  }
}

uint8_t CompareBit(uint8_t stored) {
  switch (stored) {
    case kStoredTypeBit:
      return kSame;
    case kStoredTypeImage:
    case kStoredTypeText:
    case kStoredTypeSmallDateTime:
    case kStoredTypeDateTime:
    case kStoredTypeNText:
      return kOtherKind;
    default:
      // Unlike in the other functions, the default here is the lossy grade and the foreign kinds
      // are listed by name. A stored type code added later counts as kShorter until it is listed
      // above.
      return kShorter;
  }
}

uint8_t CompareTinyInt(uint8_t stored, const Operands& o) {
  switch (stored) {
    case kStoredTypeTinyInt:
      return kSame;
    case kStoredTypeNumeric:
      return o.P <= 3 && o.S == 0 ? kDiffers : kShorter;
    case kStoredTypeMoney:
    case kStoredTypeVarChar:
    case kStoredTypeChar:
    case kStoredTypeNVarChar:
    case kStoredTypeNChar:
      return kShorter;
    case kStoredTypeVarBinary:
    case kStoredTypeBinary:
      // One byte fits a tinyint, so a stored length of 1 gives kDiffers; from 2 bytes on, data may
      // be cut.
      return o.e >= 2 ? kShorter : kDiffers;
    default:
      return kOtherKind;
  }
}

uint8_t CompareBinary(uint8_t declared, uint8_t stored, const Operands& o) {
  // Fixed and varying binary are different kinds even at equal length: a binary(8) column under a
  // varbinary(8) declaration gives kOtherKind.
  const uint8_t same_kind = declared == kSqlVarBinary ? kStoredTypeVarBinary : kStoredTypeBinary;
  if (stored == same_kind) {
    if (o.a == o.e) return kSame;
    return o.Narrower() ? kShorter : kDiffers;
  }
  if (stored == kStoredTypeTinyInt) return kDiffers;
  return kOtherKind;
}

uint8_t CompareLongText(uint8_t stored, bool unicode) {
  // Long text has no declared length to weigh, so only the character width decides. ANSI text over
  // Unicode content may lose characters and gives kShorter, while Unicode over ANSI content loses
  // nothing and gives kDiffers.
  if (!unicode) {
    switch (stored) {
      case kStoredTypeText:
        return kSame;
      case kStoredTypeNText:
      case kStoredTypeNVarChar:
      case kStoredTypeNChar:
        return kShorter;
      default:
        return kOtherKind;
    }
  }
  switch (stored) {
    case kStoredTypeNText:
      return kSame;
    case kStoredTypeText:
    case kStoredTypeVarChar:
    case kStoredTypeChar:
      return kDiffers;
    default:
      return kOtherKind;
  }
}

// PostgreSQL has no tinyint, no sized binary types and keeps a short time as
// time without time zone: the types the server writes for a SmallInt, a
// binary column and a short Time are the declarations themselves.
bool IsPostgresStoredForm(uint8_t declared, uint8_t stored, bool short_date_time) {
  switch (declared) {
    case kSqlTinyInt:
      return stored == kStoredTypeSmallInt;
    case kSqlTime:
      return short_date_time && stored == kStoredTypeTime;
    case kSqlVarBinary:
    case kSqlBinary:
      // The declared size is ignored, since the stored type has none; a changed size of a binary
      // column thus never leads to an alteration on PostgreSQL.
      return stored == kStoredTypeImage;
    default:
      return false;
  }
}

}  // namespace

uint8_t CompareColumnType(uint8_t declared_type, uint16_t declared_size, uint16_t declared_scale, bool unicode,
                          uint8_t stored_type, int32_t stored_length, uint8_t stored_precision, uint8_t stored_scale,
                          bool short_date_time, uint8_t dialect) {
  // This has to come before the switch. The functions below would grade each of these pairs as
  // kOtherKind, and an unchanged PostgreSQL table would look altered at every comparison.
  if (dialect == kDialectPostgreSql && IsPostgresStoredForm(declared_type, stored_type, short_date_time)) {
    return kSame;
  }
  // The values are assigned by position and all fields are int, so a swapped pair would still
  // compile. Keep this list in step with the field order of Operands.
  const Operands o{declared_size, declared_scale, stored_length, stored_precision, stored_scale};
  switch (declared_type) {
    case kSqlBigInt:
      return CompareBigInt(stored_type, o);
    case kSqlChar:
      return CompareChar(stored_type, unicode, o);
    case kSqlVarChar:
    case kSqlImageReference:
    case kSqlFileReference:
      return CompareVarChar(stored_type, unicode, o);
    case kSqlDate:
    case kSqlTime:
    case kSqlDateTime:
      return CompareDateTime(declared_type, stored_type, short_date_time);
    case kSqlNumeric:
      return CompareNumeric(stored_type, o);
    case kSqlMoney:
      return CompareMoney(stored_type, o);
    case kSqlBit:
      return CompareBit(stored_type);
    case kSqlTinyInt:
      return CompareTinyInt(stored_type, o);
    case kSqlVarBinary:
    case kSqlBinary:
      return CompareBinary(declared_type, stored_type, o);
    case kSqlText:
      return CompareLongText(stored_type, unicode);
    case kSqlImage:
      return stored_type == kStoredTypeImage ? kSame : kOtherKind;
    default:
      // Codes without a type name are never altered.
      return kSame;
  }
}

}  // namespace vantorel
