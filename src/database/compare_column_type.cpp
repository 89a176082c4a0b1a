/*
 * Judges how a declared column type relates to the stored one and answers zero for a match, else
 * flags that describe the change. CompareColumnType first accepts the forms PostgreSQL stores in
 * place of a declared type, then packs the sizes into Operands and picks a function by declared
 * type, which in turn decides by stored type. Nothing is kept between calls. Declared and stored
 * codes are separate numberings and must not be mixed: 252 is kVarBinary as a declared code but
 * kStoredTimeWithoutZone as a stored one.
 */
#include "database/column_change.h"

#include "database/db_connect_params.h"

namespace vantorel {
namespace {

// Stored type codes are SQL Server's system type numbers; the snapshot maps
// PostgreSQL's type names onto them.
constexpr uint8_t kStoredImage = 34;  // PostgreSQL bytea
constexpr uint8_t kStoredText = 35;
constexpr uint8_t kStoredTinyInt = 48;
constexpr uint8_t kStoredSmallInt = 52;
constexpr uint8_t kStoredSmallDateTime = 58;  // PostgreSQL date
constexpr uint8_t kStoredMoney = 60;
constexpr uint8_t kStoredDateTime = 61;  // PostgreSQL timestamp without time zone
constexpr uint8_t kStoredNText = 99;
constexpr uint8_t kStoredBit = 104;
constexpr uint8_t kStoredNumeric = 108;
constexpr uint8_t kStoredSmallMoney = 122;
constexpr uint8_t kStoredBigInt = 127;
constexpr uint8_t kStoredVarBinary = 165;
constexpr uint8_t kStoredVarChar = 167;
constexpr uint8_t kStoredBinary = 173;
constexpr uint8_t kStoredChar = 175;
constexpr uint8_t kStoredNVarChar = 231;
constexpr uint8_t kStoredNChar = 239;
constexpr uint8_t kStoredTimeWithoutZone = 252;

// Declared type codes.
constexpr uint8_t kBigInt = 0;
constexpr uint8_t kChar = 1;
constexpr uint8_t kVarChar = 2;
constexpr uint8_t kDateTime = 3;
constexpr uint8_t kTime = 4;
constexpr uint8_t kNumeric = 5;
constexpr uint8_t kMoney = 6;
constexpr uint8_t kBit = 7;
constexpr uint8_t kVarCharAlias1 = 8;
constexpr uint8_t kVarCharAlias2 = 9;
constexpr uint8_t kTimeStamp = 10;
constexpr uint8_t kTinyInt = 251;
constexpr uint8_t kVarBinary = 252;
constexpr uint8_t kBinary = 253;
constexpr uint8_t kLongText = 254;
constexpr uint8_t kImage = 255;

// Apart from kSame, each answer contains the kColumnDiffers bit, so testing that one bit tells a
// change from a match. The rest add up: kConvertShorter is 128 + 4 + 8 = 140.
constexpr uint8_t kSame = 0;
constexpr uint8_t kDiffers = kColumnDiffers;                                     // 4
constexpr uint8_t kShorter = kColumnDiffers | kColumnMayLoseLength;              // 12
constexpr uint8_t kOtherKind = kColumnDiffers | kColumnNonStandardChange;        // 20
constexpr uint8_t kConvert = kColumnNeedsConversion | kColumnDiffers;            // 132
constexpr uint8_t kConvertShorter = kConvert | kColumnMayLoseLength;             // 140
constexpr uint8_t kConvertOtherKind = kConvert | kColumnNonStandardChange;       // 148

// The columns of one comparison: a declared size, s declared scale, e stored
// length, P stored precision, S stored scale.
struct Operands {
  // Wider than the arguments they come from and all signed, so sums such as P + S + 1 cannot wrap
  // and the signed stored length compares correctly.
  int a;
  int s;
  int e;
  int P;
  int S;
  // A negative stored length is never narrower, because the declared size comes from an unsigned
  // value.
  bool Narrower() const { return a < e; }
};

// The stored columns that text of any kind is compared with alike: numbers,
// dates, money and bits. Answers false when `stored` is none of them.
bool CompareTextWithNonText(uint8_t stored, const Operands& o, uint8_t& result) {
  switch (stored) {
    case kStoredTinyInt:
      // The text must hold as many characters as the number has digits: with P = 3, size 2 answers
      // kConvertShorter and size 3 kConvert.
      result = o.a < o.P ? kConvertShorter : kConvert;
      return true;
    case kStoredSmallDateTime:
    case kStoredDateTime:
      result = o.a < o.P ? kConvertOtherKind : kConvert;
      return true;
    case kStoredMoney:
    case kStoredSmallMoney:
      // Room is asked for precision, scale and one more: with P = 19 and S = 4 the limit is 24, so
      // size 23 answers kConvertOtherKind and size 24 kConvert.
      result = o.a < o.P + o.S + 1 ? kConvertOtherKind : kConvert;
      return true;
    case kStoredBit:
      result = kConvert;
      return true;
    case kStoredNumeric:
      result = o.Narrower() ? kConvertShorter : kConvert;
      return true;
    default:
      return false;
  }
}

// The stored length of a Unicode column counts bytes, two a character.
uint8_t SameLength(bool equal, const Operands& o) {
  // The caller decides equality, since it knows whether the stored length has to be halved first.
  if (equal) return kSame;
  return o.Narrower() ? kConvertShorter : kDiffers;
}

uint8_t CompareBigInt(uint8_t stored, const Operands& o) {
  switch (stored) {
    case kStoredBigInt:
      return kSame;
    case kStoredTinyInt:
      return kConvert;
    case kStoredNumeric:
      // Any whole number of 18 digits fits in 64 bits, whose largest signed value has 19 digits.
      // From precision 19 on, or with decimals, a value may not fit.
      return o.P > 18 || o.S != 0 ? kConvertShorter : kConvert;
    case kStoredMoney:
    case kStoredVarChar:
    case kStoredChar:
    case kStoredNVarChar:
    case kStoredNChar:
      return kConvertShorter;
    default:
      return kConvertOtherKind;
  }
}

uint8_t CompareChar(uint8_t stored, bool unicode, const Operands& o) {
  if (stored == kStoredText || stored == kStoredNText) return kConvertShorter;
  uint8_t result = kSame;
  // `result` is set only when the helper answers true; the initial kSame never leaves this
  // function.
  if (CompareTextWithNonText(stored, o, result)) return result;
  // The first answer serves columns of the same character set, the second those that cross between
  // Unicode and non-Unicode. They part only when the column does not shrink: 4 against 132.
  const uint8_t narrower = o.Narrower() ? kConvertShorter : kDiffers;
  const uint8_t narrower_convert = o.Narrower() ? kConvertShorter : kConvert;
  if (!unicode) {
    switch (stored) {
      case kStoredChar:
        return SameLength(o.a == o.e, o);
      case kStoredVarChar:
        return narrower;
      case kStoredNVarChar:
      case kStoredNChar:
        return narrower_convert;
      default:
        return kOtherKind;
    }
  }
  switch (stored) {
    case kStoredVarChar:
    case kStoredChar:
      return narrower_convert;
    case kStoredNChar:
      // Halving turns bytes into characters: a declared size of 20 matches a stored length of 40.
      return SameLength(o.a == o.e / 2, o);
    case kStoredNVarChar:
      return narrower;
    default:
      return kOtherKind;
  }
}

uint8_t CompareVarChar(uint8_t stored, bool unicode, const Operands& o) {
  uint8_t result = kSame;
  if (CompareTextWithNonText(stored, o, result)) return result;
  // Long text answers 12 here, without the conversion flag, where CompareChar answers 140.
  if (stored == kStoredText || stored == kStoredNText) return kShorter;
  const uint8_t narrower = o.Narrower() ? kConvertShorter : kDiffers;
  if (!unicode) {
    switch (stored) {
      case kStoredVarChar:
        return SameLength(o.a == o.e, o);
      case kStoredChar:
        return narrower;
      case kStoredNVarChar:
      case kStoredNChar:
        // Unicode into a non-Unicode varying column counts as a possible loss at any length;
        // CompareChar looks at the length for the same pair.
        return kConvertShorter;
      default:
        return kOtherKind;
    }
  }
  switch (stored) {
    case kStoredVarChar:
    case kStoredChar:
      return o.Narrower() ? kConvertShorter : kConvert;
    case kStoredNVarChar:
      return SameLength(o.a == o.e / 2, o);
    case kStoredNChar:
      return narrower;
    default:
      return kOtherKind;
  }
}

// The short flag matters only for kDateTime; kTime and kTimeStamp are held against the full date
// and time code whatever it says. Going from full to short may lose something and answers
// kShorter, while the reverse is only kDiffers.
uint8_t CompareDateTime(uint8_t declared, uint8_t stored, bool short_date_time) {
  if (declared == kDateTime && short_date_time) {
    if (stored == kStoredSmallDateTime) return kSame;
    if (stored == kStoredDateTime) return kShorter;
    return kOtherKind;
  }
  if (stored == kStoredDateTime) return kSame;
  if (stored == kStoredSmallDateTime) return kDiffers;
  return kOtherKind;
}

uint8_t CompareNumeric(uint8_t stored, const Operands& o) {
  // Losing either digits or decimals is enough: declared 10,2 against stored 8,4 counts as
  // narrower although the precision grows.
  const bool narrower = o.a < o.P || o.s < o.S;
  switch (stored) {
    case kStoredTinyInt:
    case kStoredNumeric:
      if (narrower) return kConvertShorter;
      // Neither number is smaller at this point, so kConvert means that at least one grew, as from
      // 10,2 to 12,2.
      return o.a == o.P && o.s == o.S ? kSame : kConvert;
    case kStoredMoney:
      return narrower ? kConvertShorter : kConvert;
    case kStoredVarChar:
    case kStoredChar:
    case kStoredNVarChar:
    case kStoredNChar:
      return kConvertShorter;
    default:
      return kOtherKind;
  }
}

uint8_t CompareMoney(uint8_t stored, const Operands& o) {
  switch (stored) {
    case kStoredMoney:
      return kSame;
    case kStoredTinyInt:
      return kDiffers;
    case kStoredNumeric:
      return o.a < o.P && o.s < o.S ? kDiffers : kShorter;
    default:
      return kOtherKind;
  }
}

// The default works the other way round from the neighbouring functions: a stored code not listed
// here answers kShorter, so one that is of another kind has to be named.
uint8_t CompareBit(uint8_t stored) {
  switch (stored) {
    case kStoredBit:
      return kSame;
    case kStoredImage:
    case kStoredText:
    case kStoredSmallDateTime:
    case kStoredDateTime:
    case kStoredNText:
      return kOtherKind;
    default:
      return kShorter;
  }
}

uint8_t CompareTinyInt(uint8_t stored, const Operands& o) {
  switch (stored) {
    case kStoredTinyInt:
      return kSame;
    case kStoredNumeric:
      // Both conditions must hold: 3,0 answers kDiffers, while 4,0 and 3,1 answer kShorter.
      return o.P <= 3 && o.S == 0 ? kDiffers : kShorter;
    case kStoredMoney:
    case kStoredVarChar:
    case kStoredChar:
    case kStoredNVarChar:
    case kStoredNChar:
      return kShorter;
    case kStoredVarBinary:
    case kStoredBinary:
      // A tinyint is one byte, so a binary column of two bytes or more can hold values that do not
      // fit.
      return o.e >= 2 ? kShorter : kDiffers;
    default:
      return kOtherKind;
  }
}

uint8_t CompareBinary(uint8_t declared, uint8_t stored, const Operands& o) {
  // Fixed and varying binary do not match each other: kBinary against a stored varbinary of equal
  // length ends in kOtherKind.
  const uint8_t same_kind = declared == kVarBinary ? kStoredVarBinary : kStoredBinary;
  if (stored == same_kind) {
    if (o.a == o.e) return kSame;
    return o.Narrower() ? kShorter : kDiffers;
  }
  if (stored == kStoredTinyInt) return kDiffers;
  return kOtherKind;
}

// Sizes play no part here. Stored Unicode text under a non-Unicode declaration may lose characters
// and answers kShorter; the opposite direction answers only kDiffers.
uint8_t CompareLongText(uint8_t stored, bool unicode) {
  if (!unicode) {
    switch (stored) {
      case kStoredText:
        return kSame;
      case kStoredNText:
      case kStoredNVarChar:
      case kStoredNChar:
        return kShorter;
      default:
        return kOtherKind;
    }
  }
  switch (stored) {
    case kStoredNText:
      return kSame;
    case kStoredText:
    case kStoredVarChar:
    case kStoredChar:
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
    case kTinyInt:
      return stored == kStoredSmallInt;
    case kTime:
      // Without the short flag a kTime goes on to CompareDateTime, which accepts the timestamp
      // code instead.
      return short_date_time && stored == kStoredTimeWithoutZone;
    case kVarBinary:
    case kBinary:
      // A bytea column has no declared length, so any declared size is accepted.
      return stored == kStoredImage;
    default:
      return false;
  }
}

}  // namespace

uint8_t CompareColumnType(uint8_t declared_type, uint16_t declared_size, uint16_t declared_scale, bool unicode,
                          uint8_t stored_type, int16_t stored_length, uint8_t stored_precision, uint8_t stored_scale,
                          bool short_date_time, uint8_t dialect) {
  // Has to come before the switch: CompareBinary, for one, answers kOtherKind for a stored bytea,
  // so an unchanged column would be reported as different.
  if (dialect == kDialectPostgreSql && IsPostgresStoredForm(declared_type, stored_type, short_date_time)) {
    return kSame;
  }
  const Operands o{declared_size, declared_scale, stored_length, stored_precision, stored_scale};
  switch (declared_type) {
    case kBigInt:
      return CompareBigInt(stored_type, o);
    case kChar:
      return CompareChar(stored_type, unicode, o);
    case kVarChar:
    case kVarCharAlias1:
    case kVarCharAlias2:
      return CompareVarChar(stored_type, unicode, o);
    case kDateTime:
    case kTime:
    case kTimeStamp:
      return CompareDateTime(declared_type, stored_type, short_date_time);
    case kNumeric:
      return CompareNumeric(stored_type, o);
    case kMoney:
      return CompareMoney(stored_type, o);
    case kBit:
      return CompareBit(stored_type);
    case kTinyInt:
      return CompareTinyInt(stored_type, o);
    case kVarBinary:
    case kBinary:
      return CompareBinary(declared_type, stored_type, o);
    case kLongText:
      return CompareLongText(stored_type, unicode);
    case kImage:
      // The stored code for bytea is this same one, so the PostgreSQL test above needs no case for
      // kImage.
      return stored_type == kStoredImage ? kSame : kOtherKind;
    default:
      // Codes without a type name are never altered.
      return kSame;
  }
}

}  // namespace vantorel
