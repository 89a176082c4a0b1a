// Values written with BindParameter on the main and the archive connection
// and read back with BindColumn and ReadDeferred, on the private PostgreSQL
// cluster, in a table whose columns the schema generator declares.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/odbc/db_connect_params.h"
#include "definitions/columns/column_definition.h"
#include "documents/field_value_types.h"
#include "documents/typed_field_value.h"
#include "scratch_database.h"
#include "server_core/settings/settings_flags.h"
#include "value_fixture.h"

namespace vantorel {
namespace {

using test_support::ValueFixture;
using Shape = ValueFixture::Shape;
using Values = std::vector<std::unique_ptr<TypedFieldValue>>;

// One column of every type the definitions declare (variable binary has no
// declaration of its own).
const Shape kColumns[] = {
    {data_type::kNumKey, 0, 0, true}, {data_type::kChar, 10, 0, true},    {data_type::kVarc, 40, 0, true},
    {data_type::kDate, 0, 0, true},   {data_type::kTime, 0, 0, true},     {data_type::kNumb, 12, 3, true},
    {data_type::kCurr, 10, 0, true},  {data_type::kBool, 0, 0, true},     {data_type::kImag, 260, 0, true},
    {data_type::kFile, 260, 0, true}, {data_type::kDateTime, 0, 0, true}, {data_type::kSizedBin, 16, 0, true},
    {data_type::kText, 0, 0, true},   {data_type::kBin, 0, 0, true},
};

// Holds 257 bytes: a zero, then the values 0 to 255 in order. The two zeros at the front expose
// code that ends binary data at a zero byte.
std::string AllBytes() {
  std::string bytes(257, '\0');
  for (int i = 0; i < 256; ++i) bytes[static_cast<size_t>(i) + 1] = static_cast<char>(i);
  return bytes;
}

// Writes one row to two databases and compares what each gives back. MakeTable must run first,
// since it fills fixture_, fields_, table_ and ddl_ for inserting and reading. An index means the
// same column in kColumns, fields_ and a Values list.
class ValueLiveTest : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    // A skip or fatal failure in the base SetUp returns from that method alone, so it has to be
    // checked here before the archive is opened.
    if (IsSkipped() || HasFatalFailure()) return;
    OpenArchive();
  }

  // The table of one pair of settings, in a fresh value fixture.
  void MakeTable(bool unicode, bool small_dates) {
    // fields_ points at definitions obtained from the fixture, so the list is emptied as soon as
    // the fixture is replaced.
    fixture_ = std::make_unique<ValueFixture>();
    fields_.clear();
    table_ = std::u16string(u"rt_every_") + (unicode ? u"u" : u"n") + (small_dates ? u"s" : u"f");
    fixture_->test().settings().SetFlag(flag::unicodedb, unicode);
    fixture_->test().settings().SetFlag(flag::usesmalldatetime, small_dates);
    // Repeats the two flags given to the fixture: the column types in the DDL and the values bound
    // to them have to follow the same settings.
    ColumnSettings settings;
    settings.main_dialect = kDialectPostgreSql;
    settings.unicodedb = unicode;
    settings.usesmalldatetime = small_dates;
    std::u16string create = u"CREATE TABLE " + table_ + u" (rid integer NOT NULL";
    for (const Shape& shape : kColumns) {
      DataFieldDefinition& field = fixture_->Field(shape);
      fields_.push_back(&field);
      create += u", ";
      // A failed assertion leaves just this method, so callers test HasFatalFailure before they go
      // on with a half-made table.
      ASSERT_TRUE(AppendColumnDefinition(field, settings, kDialectPostgreSql, create));
    }
    create += u")";
    ddl_ = NSquemot::ToUtf8(create);
    ASSERT_TRUE(db_.ResetStatement(nullptr, false));
    ASSERT_TRUE(archive_.ResetStatement(nullptr, false));
    Run(db_, create.c_str());
    Run(archive_, create.c_str());
  }

  Values NewValues() {
    Values values;
    for (DataFieldDefinition* field : fields_) values.push_back(fixture_->Value(*field));
    return values;
  }

  void Insert(int rid, Values& values) {
    std::u16string sql = u"INSERT INTO " + table_ + u" VALUES (?";
    for (size_t i = 0; i < values.size(); ++i) sql += u", ?";
    sql += u")";
    // Both statements are prepared before binding, because BindParameter takes both connections in
    // one call.
    for (Database* db : {&db_, &archive_}) {
      ASSERT_TRUE(db->ResetStatement(&log_, false));
      ASSERT_TRUE(db->Prepare(&log_, sql.c_str()));
    }
    // ODBC reads bound parameters when the statement executes, so row and row_length must stay
    // alive and unchanged until both Execute calls are done.
    SQLINTEGER row = rid;
    SQLLEN row_length = sizeof(row);
    for (Database* db : {&db_, &archive_}) {
      ASSERT_TRUE(db->BindParam(&log_, 1, SQL_C_SLONG, SQL_INTEGER, &row, 0, 0, 0, SQL_PARAM_INPUT, &row_length));
    }
    for (size_t i = 0; i < values.size(); ++i) {
      // ODBC counts parameters from 1 and the first is rid, so value 0 goes to parameter 2 and
      // value 13 to parameter 15.
      ASSERT_TRUE(values[i]->BindParameter(db_, archive_, static_cast<uint16_t>(i + 2), &log_)) << i;
    }
    ASSERT_TRUE(db_.Execute(&log_)) << LogText() << ddl_;
    ASSERT_TRUE(archive_.Execute(&log_)) << LogText() << ddl_;
  }

  // Reads row `rid` of `db` into new values.
  void Read(Database& db, int rid, Values& read) {
    read = NewValues();
    ASSERT_TRUE(db.ResetStatement(&log_, false));
    std::u16string sql = u"SELECT ";
    for (size_t i = 0; i < read.size(); ++i) {
      if (i != 0) sql += u", ";
      sql += fields_[i]->Name();
    }
    sql += u" FROM " + table_ + u" WHERE rid = " + NSquemot::ToUtf16(std::to_string(rid));
    ASSERT_TRUE(db.ExecDirect(&log_, sql.c_str()));
    // BindColumn collects here the values that need a read of their own once the row is there.
    // They are read in the order they were added, after Fetch and FinishFetch.
    std::vector<TypedFieldValue*> deferred;
    for (size_t i = 0; i < read.size(); ++i) {
      ASSERT_TRUE(read[i]->BindColumn(db, static_cast<uint16_t>(i + 1), deferred, &log_));
    }
    ASSERT_TRUE(db.Fetch(&log_));
    for (auto& value : read) value->FinishFetch();
    for (TypedFieldValue* value : deferred) ASSERT_TRUE(value->ReadDeferred(db, &log_));
  }

  void RoundTrip(int rid, const std::function<void(Values&)>& fill) {
    SCOPED_TRACE("row " + std::to_string(rid));
    Values written = NewValues();
    // Columns that a fill leaves alone are written as null, so a row can mix nulls with real
    // values.
    for (auto& value : written) value->SetNull();
    fill(written);
    Insert(rid, written);
    for (Database* db : {&db_, &archive_}) {
      Values read;
      Read(*db, rid, read);
      for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_TRUE(read[i]->Equals(*written[i])) << "column " << i << " (type " << int(kColumns[i].type) << "): wrote "
                                                  << test_support::TextOf(*written[i]).substr(0, 80) << ", read "
                                                  << test_support::TextOf(*read[i]).substr(0, 80) << "\n"
                                                  << ddl_;
      }
    }
  }

  void WriteAndReadRows(bool small_dates);

  std::string LogText() const {
    std::string text;
    for (const auto& line : log_.lines()) text += std::to_string(line.id) + " " + line.text + "\n";
    return text;
  }

  // The column of `type` in `values`.
  static TypedFieldValue& Column(Values& values, uint8_t type, uint32_t length = 0) {
    for (size_t i = 0; i < std::size(kColumns); ++i) {
      // Length 0 accepts any length, so the first column of the type is returned. A type absent
      // from kColumns ends the process, as there is no value to refer to.
      if (kColumns[i].type == type && (length == 0 || kColumns[i].length == length)) return *values[i];
    }
    std::abort();
  }

  std::unique_ptr<ValueFixture> fixture_;
  std::vector<DataFieldDefinition*> fields_;
  std::u16string table_;
  std::string ddl_;
};

TEST_F(ValueLiveTest, EveryTypeRoundTripsThroughMainAndArchive) {
  for (const bool unicode : {false, true}) {
    for (const bool small_dates : {false, true}) {
      SCOPED_TRACE(std::string(unicode ? "unicodedb" : "narrow") + (small_dates ? ", usesmalldatetime" : ""));
      MakeTable(unicode, small_dates);
      if (HasFatalFailure()) return;
      WriteAndReadRows(small_dates);
    }
  }
  // The front line is read only when the check has failed, so an empty list is not touched.
  EXPECT_TRUE(log_.lines().empty()) << log_.lines().front().text;
}

void ValueLiveTest::WriteAndReadRows(bool small_dates) {
  const std::u16string czech = u"Příliš žluťoučký kůň úpěl ďábelské ódy";
  RoundTrip(1, [](Values&) {});  // a null of every type
  RoundTrip(2, [&](Values& v) {
    Column(v, data_type::kChar).SetString(u"");
    Column(v, data_type::kVarc).SetString(u"");
    Column(v, data_type::kImag).SetString(u"");
    Column(v, data_type::kText).SetText(u"");
    Column(v, data_type::kBin).SetBinary(nullptr, 0);
    Column(v, data_type::kNumKey).SetInt64(0);
    Column(v, data_type::kBool).SetBool(false);
  });
  RoundTrip(3, [&](Values& v) {
    Column(v, data_type::kChar).SetString(u"ab");
    Column(v, data_type::kVarc).SetString(czech);
    Column(v, data_type::kFile).SetString(u"files/000000001/000000002/000000003.pdf");
    Column(v, data_type::kText).SetText(czech);
    const std::string bytes = AllBytes();
    Column(v, data_type::kBin).SetBinary(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const uint8_t short_bytes[] = {0, 1, 0, 2};
    Column(v, data_type::kSizedBin).SetBinary(short_bytes, sizeof(short_bytes));
    // One above the smallest 64-bit integer, which cannot itself be written as a plain negated
    // literal.
    Column(v, data_type::kNumKey).SetInt64(-9223372036854775807LL);
    Column(v, data_type::kBool).SetBool(true);
  });
  RoundTrip(4, [&](Values& v) {
    // Of the 524288 characters 74899 become 'ř' with two bytes in UTF-8, so the text takes 599187
    // bytes there and a mix-up of character and byte counts shows.
    std::u16string long_text(1 << 19, u'x');
    for (size_t i = 0; i < long_text.size(); i += 7) long_text[i] = u'ř';
    Column(v, data_type::kText).SetText(long_text);
    std::string bytes(1 << 20, '\0');
    // The pattern repeats every 251 bytes, out of step with pieces of a power-of-two size, so a
    // lost or repeated piece changes the content.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
    Column(v, data_type::kBin).SetBinary(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  });
  RoundTrip(5, [&](Values& v) {
    Column(v, data_type::kDate).SetDate(ValueDate{1753, 1, 1});
    Column(v, data_type::kTime).SetTimestamp(ValueTimestamp{1900, 1, 1, 23, 59, 59, 0});
    Column(v, data_type::kDateTime).SetTimestamp(ValueTimestamp{9999, 12, 31, 23, 59, 59, 0});
    // Fills numb(12,3) completely: nine digits before the point and three after. The fraction
    // 0.125 is exact in binary, so no rounding blurs the comparison. The currency below likewise
    // uses all ten digits.
    Column(v, data_type::kNumb).SetDouble(123456789.125);
    Column(v, data_type::kCurr).SetInt64(9999999999);
  });
  RoundTrip(6, [&](Values& v) {
    Column(v, data_type::kDate).SetDate(ValueDate{9999, 12, 31});
    Column(v, data_type::kTime).SetTimestamp(ValueTimestamp{1900, 1, 1, 0, 0, 0, 0});
    Column(v, data_type::kDateTime).SetTimestamp(ValueTimestamp{1753, 1, 1, 0, 0, 0, 0});
    Column(v, data_type::kNumb).SetDouble(-0.001);
    Column(v, data_type::kCurr).SetInt64(-9999999999);
  });
  // Rows with fractions of a second run only without small dates; with them the test keeps to
  // whole seconds.
  if (!small_dates) {
    RoundTrip(7, [&](Values& v) {
      Column(v, data_type::kTime).SetTimestamp(ValueTimestamp{1900, 1, 1, 12, 0, 0, 250000000});
      Column(v, data_type::kDateTime).SetTimestamp(ValueTimestamp{2024, 2, 29, 12, 30, 45, 999000000});
    });
    RoundTrip(8, [&](Values& v) {
      // 123456000 nanoseconds are 123456 microseconds and 1000 are one, the finest step a
      // PostgreSQL timestamp keeps.
      Column(v, data_type::kTime).SetTimestamp(ValueTimestamp{1900, 1, 1, 12, 0, 0, 123456000});
      Column(v, data_type::kDateTime).SetTimestamp(ValueTimestamp{2024, 2, 29, 12, 30, 45, 1000});
    });
  }
}

TEST_F(ValueLiveTest, CharactersBeyondTheBufferAreCutNotReadPast) {
  MakeTable(true, false);
  if (HasFatalFailure()) return;
  // Written by SQL: characters outside the basic plane take two UTF-16
  // units each, so 40 of them need twice the bound buffer.
  Run(db_, (u"INSERT INTO " + table_ + u" (rid, " + std::u16string(fields_[2]->Name()) +
            u") VALUES (8, repeat(U&'\\+01F600', 40))")
               .c_str());
  Values read;
  Read(db_, 8, read);
  TypedFieldValue& varc = Column(read, data_type::kVarc);
  // Length counts bytes: 40 UTF-16 units of two bytes, which hold 20 of the 40 characters written.
  // The first unit is the high half of U+1F600: 0xF600 shifted right by 10 is 0x3D, and 0xD800
  // plus that gives 0xD83D.
  EXPECT_EQ(varc.Length(), 80) << "cut to the 40 characters the buffer holds";
  EXPECT_EQ(static_cast<const char16_t*>(varc.TextPointer())[0], 0xD83D);
}

}  // namespace
}  // namespace vantorel
