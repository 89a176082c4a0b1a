/*
 * Pins the flags CompareColumnType returns when a declared column is held against the stored one.
 * Each test passes tables of TypeCase rows to ExpectCases, which makes one call per row under a
 * single dialect. Most tests take one declared type or a family of them through stored types and
 * sizes on SQL Server, often with rows on both sides of a limit. The last two cover PostgreSQL,
 * where the same stored code can lead to another result. The comparison works on plain numbers, so
 * no server is needed.
 */
#include <gtest/gtest.h>

#include "database/ddl/column_change.h"
#include "database/odbc/db_connect_params.h"

namespace vantorel {
namespace {

// One row of the decision table: the declared column (type, size a, scale s,
// Unicode U, short date and time D), the stored column (type, length e,
// precision P, scale S) and the expected flags.
struct TypeCase {
  uint8_t declared;
  uint16_t a;
  uint16_t s;
  bool unicode;
  bool short_date;
  uint8_t stored;
  // In bytes for the Unicode types on SQL Server: 20 there means 10 characters.
  int16_t e;
  uint8_t P;
  uint8_t S;
  // 0 means nothing to alter. The other expectations are sums of the bits 4, 8, 16 and 128; bit 4
  // is in each of them, and 8 and 16 never occur together.
  uint8_t expected;
};

void ExpectCases(const std::vector<TypeCase>& cases, uint8_t dialect) {
  for (const TypeCase& c : cases) {
    // The call takes short_date after the stored scale, whereas the struct has it before the
    // stored type. These arguments convert into one another silently, so a swapped pair would
    // still compile. The unary plus turns uint8_t into int, which makes a failure print numbers
    // instead of characters.
    EXPECT_EQ(+CompareColumnType(c.declared, c.a, c.s, c.unicode, c.stored, c.e, c.P, c.S, c.short_date, dialect),
              +c.expected)
        << "declared " << +c.declared << "(" << c.a << ", " << c.s << ") U=" << c.unicode << " D=" << c.short_date
        << " against stored " << +c.stored << " e=" << c.e << " P=" << +c.P << " S=" << +c.S;
  }
}

// For stored 108 precision and scale decide, not the length, which is 9 in all three rows. 18
// digits without a scale give 132; a 19th digit or a scale of 2 adds bit 8 and gives 140, since a
// 19-digit number can exceed the BigInt range.
TEST(CompareColumnType, BigInt) {
  ExpectCases(
      {
          {0, 0, 0, false, false, 127, 8, 19, 0, 0},
          {0, 0, 0, false, false, 48, 1, 3, 0, 132},
          {0, 0, 0, false, false, 108, 9, 18, 0, 132},
          {0, 0, 0, false, false, 108, 9, 19, 0, 140},
          {0, 0, 0, false, false, 108, 9, 18, 2, 140},
          {0, 0, 0, false, false, 60, 8, 19, 4, 140},
          {0, 0, 0, false, false, 167, 20, 0, 0, 140},
          {0, 0, 0, false, false, 175, 20, 0, 0, 140},
          {0, 0, 0, false, false, 231, 40, 0, 0, 140},
          {0, 0, 0, false, false, 239, 40, 0, 0, 140},
          {0, 0, 0, false, false, 56, 4, 10, 0, 148},  // int
          {0, 0, 0, false, false, 0, 0, 0, 0, 148},    // a type the snapshot could not map
      },
      kDialectSqlServer);
}

// Rows that Char and VarChar share: numbers, dates, money and bits.
TEST(CompareColumnType, TextAgainstNonText) {
  // Four type codes with and without Unicode run the same rows, so neither may affect these
  // results. The loop variable is uint8_t because an int would be a narrowing conversion in the
  // braces of TypeCase.
  for (uint8_t declared : {1, 2, 8, 9}) {
    for (bool unicode : {false, true}) {
      // Pairs of rows sit on both sides of the length a number or date needs as text. Stored 48
      // has P = 3, so a = 2 gives 140 and a = 3 gives 132. With a scale the limit is P + S + 1,
      // which leaves room for the decimal point: 10 + 4 + 1 = 15 for stored 122, so 14 gives 148
      // and 15 gives 132.
      ExpectCases(
          {
              {declared, 2, 0, unicode, false, 48, 1, 3, 0, 140},
              {declared, 3, 0, unicode, false, 48, 1, 3, 0, 132},
              {declared, 15, 0, unicode, false, 58, 4, 16, 0, 148},
              {declared, 16, 0, unicode, false, 58, 4, 16, 0, 132},
              {declared, 22, 0, unicode, false, 61, 8, 23, 3, 148},
              {declared, 23, 0, unicode, false, 61, 8, 23, 3, 132},
              {declared, 23, 0, unicode, false, 60, 8, 19, 4, 148},  // a < P + S + 1 = 24
              {declared, 24, 0, unicode, false, 60, 8, 19, 4, 132},
              {declared, 14, 0, unicode, false, 122, 4, 10, 4, 148},
              {declared, 15, 0, unicode, false, 122, 4, 10, 4, 132},
              {declared, 1, 0, unicode, false, 104, 1, 1, 0, 132},
              {declared, 8, 0, unicode, false, 108, 9, 18, 0, 140},  // a < e
              {declared, 9, 0, unicode, false, 108, 9, 18, 0, 132},
          },
          kDialectSqlServer);
    }
  }
}

TEST(CompareColumnType, Char) {
  // For a Unicode column against stored 239, a is compared with e / 2. With a = 10, e = 20 and e =
  // 21 both halve to 10 and match, 40 halves to 20 and gives 140, and 10 halves to 5 and gives 4.
  // Without Unicode, stored 175 is compared with e as it is.
  ExpectCases(
      {
          {1, 10, 0, false, false, 35, 16, 0, 0, 140},
          {1, 10, 0, true, false, 99, 16, 0, 0, 140},
          // not Unicode
          {1, 10, 0, false, false, 175, 10, 0, 0, 0},
          {1, 10, 0, false, false, 175, 20, 0, 0, 140},
          {1, 10, 0, false, false, 175, 5, 0, 0, 4},
          {1, 10, 0, false, false, 167, 20, 0, 0, 140},
          {1, 10, 0, false, false, 167, 10, 0, 0, 4},
          {1, 10, 0, false, false, 231, 20, 0, 0, 140},
          {1, 10, 0, false, false, 239, 20, 0, 0, 140},
          {1, 10, 0, false, false, 231, 10, 0, 0, 132},
          {1, 10, 0, false, false, 239, 8, 0, 0, 132},
          // Unicode: stored lengths of nchar and nvarchar are bytes
          {1, 10, 0, true, false, 167, 20, 0, 0, 140},
          {1, 10, 0, true, false, 175, 10, 0, 0, 132},
          {1, 10, 0, true, false, 239, 20, 0, 0, 0},
          {1, 10, 0, true, false, 239, 21, 0, 0, 0},  // e/2 is truncated
          {1, 10, 0, true, false, 239, 40, 0, 0, 140},
          {1, 10, 0, true, false, 239, 10, 0, 0, 4},
          {1, 10, 0, true, false, 231, 20, 0, 0, 140},
          {1, 20, 0, true, false, 231, 20, 0, 0, 4},
          // any other stored type
          {1, 10, 0, false, false, 34, 16, 0, 0, 20},
          {1, 10, 0, true, false, 127, 8, 19, 0, 20},
          {1, 10, 0, false, false, 165, 10, 0, 0, 20},
      },
      kDialectSqlServer);
}

TEST(CompareColumnType, VarChar) {
  for (uint8_t declared : {2, 8, 9}) {
    // Shortening weighs more than widening: against 167 with e = 128, a = 64 gives 140 and a = 200
    // only 4. The Unicode rows repeat this on half the bytes, so a = 128 matches 231 with e = 256.
    // A stored 175 of equal length still gives 4 because the type differs.
    ExpectCases(
        {
            {declared, 128, 0, false, false, 35, 16, 0, 0, 12},
            {declared, 128, 0, true, false, 99, 16, 0, 0, 12},
            // not Unicode
            {declared, 128, 0, false, false, 167, 128, 0, 0, 0},
            {declared, 64, 0, false, false, 167, 128, 0, 0, 140},
            {declared, 200, 0, false, false, 167, 128, 0, 0, 4},
            {declared, 64, 0, false, false, 175, 128, 0, 0, 140},
            {declared, 128, 0, false, false, 175, 128, 0, 0, 4},
            {declared, 128, 0, false, false, 231, 256, 0, 0, 140},
            {declared, 128, 0, false, false, 239, 10, 0, 0, 140},
            // Unicode
            {declared, 128, 0, true, false, 167, 200, 0, 0, 140},
            {declared, 128, 0, true, false, 175, 128, 0, 0, 132},
            {declared, 128, 0, true, false, 231, 256, 0, 0, 0},
            {declared, 64, 0, true, false, 231, 256, 0, 0, 140},
            {declared, 128, 0, true, false, 231, 128, 0, 0, 4},
            {declared, 64, 0, true, false, 239, 256, 0, 0, 140},
            {declared, 128, 0, true, false, 239, 128, 0, 0, 4},
            // any other stored type
            {declared, 128, 0, false, false, 34, 16, 0, 0, 20},
            {declared, 128, 0, true, false, 36, 16, 0, 0, 20},
        },
        kDialectSqlServer);
  }
}

TEST(CompareColumnType, DatesAndTimes) {
  // For code 3 the short form matches stored 58 and the long form 61. Moving from 61 to the short
  // form gives 12, the opposite way only 4. Code 4 matches 61 with either setting of D here,
  // unlike on PostgreSQL.
  ExpectCases(
      {
          {3, 0, 0, false, true, 58, 4, 16, 0, 0},
          {3, 0, 0, false, true, 61, 8, 23, 3, 12},
          {3, 0, 0, false, true, 189, 8, 0, 0, 20},
          {3, 0, 0, false, false, 61, 8, 23, 3, 0},
          {3, 0, 0, false, false, 58, 4, 16, 0, 4},
          {4, 0, 0, false, false, 61, 8, 23, 3, 0},
          {4, 0, 0, false, true, 61, 8, 23, 3, 0},
          {4, 0, 0, false, false, 58, 4, 16, 0, 4},
          {10, 0, 0, false, false, 61, 8, 23, 3, 0},
          {10, 0, 0, false, true, 58, 4, 16, 0, 4},
          {10, 0, 0, false, false, 167, 20, 0, 0, 20},
          {4, 0, 0, false, true, 252, 8, 0, 0, 20},  // time on SQL Server: no such stored code
      },
      kDialectSqlServer);
}

TEST(CompareColumnType, NumericAndMoney) {
  // A declared size must cover the stored precision: 18 against P = 19 gives 140, against P = 10
  // only 132. Money against stored 108 gives 4 only if a < P and s < S both hold; a = 19 breaks
  // the first condition, S = 0 the second, and either one gives 12.
  ExpectCases(
      {
          {5, 18, 0, false, false, 108, 9, 18, 0, 0},
          {5, 18, 0, false, false, 108, 13, 20, 2, 140},
          {5, 18, 0, false, false, 108, 9, 19, 0, 140},
          {5, 18, 0, false, false, 108, 9, 10, 0, 132},
          {5, 18, 2, false, false, 108, 9, 18, 0, 132},
          {5, 3, 0, false, false, 48, 1, 3, 0, 0},
          {5, 2, 0, false, false, 48, 1, 3, 0, 140},
          {5, 18, 0, false, false, 60, 8, 19, 4, 140},
          {5, 20, 4, false, false, 60, 8, 19, 4, 132},
          {5, 18, 0, false, false, 167, 20, 0, 0, 140},
          {5, 18, 0, false, false, 239, 20, 0, 0, 140},
          {5, 18, 0, false, false, 127, 8, 19, 0, 20},
          {6, 0, 0, false, false, 60, 8, 19, 4, 0},
          {6, 0, 0, false, false, 48, 1, 3, 0, 4},
          {6, 0, 0, false, false, 108, 9, 18, 2, 4},  // a < P and s < S
          {6, 19, 0, false, false, 108, 9, 18, 2, 12},
          {6, 0, 0, false, false, 108, 9, 18, 0, 12},
          {6, 0, 0, false, false, 122, 4, 10, 4, 20},
      },
      kDialectSqlServer);
}

TEST(CompareColumnType, Bit) {
  // The declared size and scale stay 0, as Bit has neither; the stored type alone separates 0, 12
  // and 20.
  ExpectCases(
      {
          {7, 0, 0, false, false, 104, 1, 1, 0, 0},
          {7, 0, 0, false, false, 34, 16, 0, 0, 20},
          {7, 0, 0, false, false, 35, 16, 0, 0, 20},
          {7, 0, 0, false, false, 58, 4, 16, 0, 20},
          {7, 0, 0, false, false, 61, 8, 23, 3, 20},
          {7, 0, 0, false, false, 99, 16, 0, 0, 20},
          {7, 0, 0, false, false, 48, 1, 3, 0, 12},
          {7, 0, 0, false, false, 167, 1, 0, 0, 12},
      },
      kDialectSqlServer);
}

TEST(CompareColumnType, TinyInt) {
  // Against stored 108 the limit is three digits without a scale: P = 3 and S = 0 give 4, while P
  // = 4 or S = 1 gives 12, with the same length of 5 throughout.
  ExpectCases(
      {
          {251, 0, 0, false, false, 48, 1, 3, 0, 0},
          {251, 0, 0, false, false, 108, 5, 3, 0, 4},
          {251, 0, 0, false, false, 108, 5, 4, 0, 12},
          {251, 0, 0, false, false, 108, 5, 3, 1, 12},
          {251, 0, 0, false, false, 60, 8, 19, 4, 12},
          {251, 0, 0, false, false, 231, 2, 0, 0, 12},
          {251, 0, 0, false, false, 165, 2, 0, 0, 12},
          {251, 0, 0, false, false, 173, 1, 0, 0, 4},
          {251, 0, 0, false, false, 52, 2, 5, 0, 20},  // smallint on SQL Server is wider
          {251, 0, 0, false, false, 56, 4, 10, 0, 20},
      },
      kDialectSqlServer);
}

TEST(CompareColumnType, BinaryTextAndImage) {
  // Code 252 belongs to stored 165 and 253 to 173; crossing them gives 20 even at equal length.
  // Within a pair a shorter declared size gives 12 and a longer one 4. For code 254 the Unicode
  // flag picks the match, 35 without it and 99 with it.
  ExpectCases(
      {
          {252, 16, 0, false, false, 165, 16, 0, 0, 0},  {252, 8, 0, false, false, 165, 16, 0, 0, 12},
          {252, 32, 0, false, false, 165, 16, 0, 0, 4},  {252, 16, 0, false, false, 173, 16, 0, 0, 20},
          {253, 16, 0, false, false, 173, 16, 0, 0, 0},  {253, 8, 0, false, false, 173, 16, 0, 0, 12},
          {253, 32, 0, false, false, 173, 16, 0, 0, 4},  {253, 16, 0, false, false, 165, 16, 0, 0, 20},
          {252, 16, 0, false, false, 48, 1, 3, 0, 4},    {253, 16, 0, false, false, 48, 1, 3, 0, 4},
          {252, 16, 0, false, false, 34, 16, 0, 0, 20},  // image on SQL Server
          {254, 0, 0, false, false, 35, 16, 0, 0, 0},    {254, 0, 0, false, false, 99, 16, 0, 0, 12},
          {254, 0, 0, false, false, 231, 200, 0, 0, 12}, {254, 0, 0, false, false, 239, 200, 0, 0, 12},
          {254, 0, 0, false, false, 167, 200, 0, 0, 20}, {254, 0, 0, true, false, 99, 16, 0, 0, 0},
          {254, 0, 0, true, false, 35, 16, 0, 0, 4},     {254, 0, 0, true, false, 167, 200, 0, 0, 4},
          {254, 0, 0, true, false, 175, 200, 0, 0, 4},   {254, 0, 0, true, false, 231, 200, 0, 0, 20},
          {255, 0, 0, false, false, 34, 16, 0, 0, 0},    {255, 0, 0, false, false, 165, 16, 0, 0, 20},
      },
      kDialectSqlServer);
}

TEST(CompareColumnType, CodesWithoutTypeNameNeverDiffer) {
  // The result is 0 whatever is stored, even with sizes and flags set, so 0 cannot be read as
  // proof that the types were compared and found equal.
  ExpectCases(
      {
          {11, 0, 0, false, false, 34, 16, 0, 0, 0},
          {128, 5, 0, true, true, 0, 0, 0, 0, 0},
          {250, 0, 0, false, false, 167, 10, 0, 0, 0},
      },
      kDialectSqlServer);
}

// PostgreSQL stores each declared type in the form below; every one of them
// must compare equal, or an unchanged table would be altered at every start.
TEST(CompareColumnType, PostgresStoredFormsOfEveryDeclaredType) {
  // Only the parts that matter to a type may count: BigInt matches although P is 64, PostgreSQL's
  // precision in bits, and bytea matches a declared 16 although e is 1. Declared and stored codes
  // are separate numberings: 252 is a binary type on the left and time without time zone on the
  // right.
  ExpectCases(
      {
          {0, 0, 0, false, false, 127, 8, 64, 0, 0},     // bigint
          {1, 10, 0, false, false, 175, 10, 0, 0, 0},    // character(10)
          {2, 128, 0, false, false, 167, 128, 0, 0, 0},  // character varying(128)
          {8, 20, 0, false, false, 167, 20, 0, 0, 0},
          {9, 20, 0, false, false, 167, 20, 0, 0, 0},
          {3, 0, 0, false, true, 58, 1, 0, 0, 0},   // date
          {3, 0, 0, false, false, 61, 1, 0, 0, 0},  // timestamp without time zone
          {4, 0, 0, false, true, 252, 1, 0, 0, 0},  // time without time zone
          {4, 0, 0, false, false, 61, 1, 0, 0, 0},
          {5, 18, 0, false, false, 108, 1, 18, 0, 0},  // numeric(18, 0)
          {6, 0, 0, false, false, 60, 1, 0, 0, 0},     // money
          {7, 0, 0, false, false, 104, 1, 0, 0, 0},    // boolean
          {10, 0, 0, false, false, 61, 1, 0, 0, 0},
          {251, 0, 0, false, false, 52, 2, 16, 0, 0},  // smallint
          {252, 16, 0, false, false, 34, 1, 0, 0, 0},  // bytea
          {253, 16, 0, false, false, 34, 1, 0, 0, 0},
          {254, 0, 0, false, false, 35, 1, 0, 0, 0},  // text
          {255, 0, 0, false, false, 34, 1, 0, 0, 0},
      },
      kDialectPostgreSql);
}

TEST(CompareColumnType, PostgresRowsDoNotHideRealChanges) {
  // Stored 252 matches a Time only in its short form, so the long form and a short date both give
  // 20. The last row shows that lengths still count: 64 against 128 gives 140, as on SQL Server.
  ExpectCases(
      {
          {251, 0, 0, false, false, 56, 4, 32, 0, 20},  // integer is not a SmallInt
          {4, 0, 0, false, false, 252, 1, 0, 0, 20},    // a long Time is a timestamp
          {3, 0, 0, false, true, 252, 1, 0, 0, 20},     // a short date is no time
          {255, 0, 0, false, false, 35, 1, 0, 0, 20},
          {2, 64, 0, false, false, 167, 128, 0, 0, 140},
      },
      kDialectPostgreSql);
  // On SQL Server the same stored codes are other types.
  ExpectCases(
      {
          {251, 0, 0, false, false, 52, 2, 5, 0, 20},
          {252, 16, 0, false, false, 34, 16, 0, 0, 20},
          {253, 16, 0, false, false, 34, 16, 0, 0, 20},
      },
      kDialectSqlServer);
}

}  // namespace
}  // namespace vantorel
