// get-settings' read of a long value from a driver that tells its length
// and from one that does not, and what save-settings binds, on the SQL
// Server call texts of a scripted driver.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "actions/settings/settings_actions.h"
#include "captured_log.h"
#include "database/server_database.h"
#include "fake_odbc_driver.h"
#include "foundation/buffer/buffer.h"
#include "user_fakes.h"
#include "users/user_table.h"

namespace vantorel {
namespace {

// Gives the settings functions a database on the scripted driver. The kind of text the instance
// uses is a plain field, so a test can switch it before the call.
class ScriptedSettings final : public SettingsHost {
 public:
  // Opens the database only if the caller's holder is empty, and the caller owns it afterwards.
  // The tests declare the holder after the host, so the database is gone before the driver whose
  // environment it uses.
  bool OpenSettingsDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& /*log*/) override {
    if (holder == nullptr) {
      holder =
          std::make_unique<ServerDatabase>(params_, u"main", nullptr, nullptr, 0, nullptr, 0, driver.environment());
    }
    return holder->IsConnected();
  }
  bool SettingsInUnicode() const override { return unicode; }

  test_support::FakeOdbcDriver driver;
  bool unicode = false;

 private:
  DbConnectParams params_{0, u"mssql"};
};

TEST(SettingPieces, ALongValueComesBackWholeWithOrWithoutItsLength) {
  // 5 000 characters: with no total, pieces of 2 047, 2 047 and 906.
  std::string value;
  std::string utf16;
  // The driver hands out bytes, so each letter is followed by a zero byte, low byte first: 10 000
  // bytes in all. The letters repeat every 26 and a full piece has 2 047, so pieces in the wrong
  // order would break the sequence.
  for (int i = 0; i < 5000; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    value += c;
    utf16 += c;
    utf16 += '\0';
  }
  const std::unique_ptr<UserTable> users = test_support::BuiltTable({test_support::HandRow(5, u"anna")});
  for (const bool no_total : {false, true}) {
    SCOPED_TRACE(no_total ? "no total" : "a known length");
    ScriptedSettings host;
    host.driver.responses[u"{call prgetsetting(?,?,?)}"] =
        test_support::FakeResponse{.sets = {test_support::FakeResultSet{.rows = {{}}}}};
    // The value is given as long column 1, apart from the row, so it has to be fetched through the
    // get-data calls recorded below.
    host.driver.long_columns[1] = {.bytes = utf16, .no_total = no_total};
    test_support::CapturedLog log;
    NSquemot::Buffer reply;
    std::unique_ptr<ServerDatabase> main;
    bool result = true;
    ASSERT_TRUE(GetSetting(host, log, reply, &main, {u"layout", std::nullopt, 4}, users->FindByKey(5), true, result))
        << test_support::Joined(log);
    std::string text;
    reply.MoveToStdString(text);
    EXPECT_EQ(text, "<get-settings type=\"layout\" tb-id=\"4\" envelope=\"true\">" + value + "</get-settings>");
    EXPECT_TRUE(result);
    std::vector<SQLLEN> reads;
    for (const test_support::FakeGetDataCall& call : host.driver.get_data_calls) reads.push_back(call.buffer_length);
    // The first read has no room and only asks for the length. If 10 000 bytes are reported, one
    // read of 10 002 takes them with the two-byte terminator. If not, each read of 4 096 brings 4
    // 094 bytes, or 2 047 characters, and the third brings the remaining 1 812 bytes.
    const std::vector<SQLLEN> expected =
        no_total ? std::vector<SQLLEN>{0, 4096, 4096, 4096} : std::vector<SQLLEN>{0, 10002};
    EXPECT_EQ(reads, expected);
  }
}

// The setting's type and its value follow the instance's kind of text, while the other arguments
// are bound alike in every case.
TEST(SettingPieces, SaveBindsTheValueAsTheInstancesLongText) {
  const std::unique_ptr<UserTable> users = test_support::BuiltTable({test_support::HandRow(5, u"anna")});
  // The type_sql field belongs to the setting's type, bound[3]; the three value fields belong to
  // the content, bound[5].
  struct Case {
    bool unicode;
    std::optional<std::u16string> content;
    SQLSMALLINT type_sql;
    SQLSMALLINT value_sql;
    SQLULEN value_column;
    SQLLEN value_indicator;
  };
  // The indicator is a length in bytes: the four characters of <a/> take 8, even where the SQL
  // type is the narrow one, because the program's side is UTF-16. The wide column size is 2^30 -
  // 1, about half the narrow 2^31 - 1, as it counts two-byte characters.
  const Case cases[] = {
      {false, u"<a/>", SQL_VARCHAR, SQL_LONGVARCHAR, 2147483647, 8},
      {true, u"<a/>", SQL_WVARCHAR, SQL_WLONGVARCHAR, 1073741823, 8},
      {false, std::nullopt, SQL_VARCHAR, SQL_LONGVARCHAR, 2147483647, SQL_NULL_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unicode ? "unicodedb" : "narrow");
    ScriptedSettings host;
    host.unicode = c.unicode;
    test_support::CapturedLog log;
    NSquemot::Buffer reply;
    std::unique_ptr<ServerDatabase> main;
    ASSERT_TRUE(
        SaveSetting(host, log, reply, &main, true, {u"layout", 5, std::nullopt}, c.content, users->FindByKey(5)))
        << test_support::Joined(log);
    std::string text;
    reply.MoveToStdString(text);
    EXPECT_EQ(text, "<save-settings type=\"ok\" setting-type=\"layout\" user=\"5\"/>");
    EXPECT_EQ(host.driver.executed.back(), u"{? = call prsavesetting(?,?,?,?,?)}");
    const std::vector<test_support::FakeBoundParameter>& bound = host.driver.bound_parameters;
    // The return value is bound[0] and the five arguments follow, so an index here equals the
    // argument's place in the call.
    ASSERT_EQ(bound.size(), 6U);
    EXPECT_EQ(bound[1].sql_type, SQL_BIGINT);
    EXPECT_EQ(bound[2].sql_type, SQL_BIT);
    EXPECT_EQ(bound[2].bytes, std::string(1, '\1')) << "the delete flag";
    EXPECT_EQ(bound[3].sql_type, c.type_sql);
    // The size is fixed at 30, not taken from the six characters of "layout".
    EXPECT_EQ(bound[3].column_size, 30U);
    EXPECT_EQ(bound[4].indicator, SQL_NULL_DATA) << "no tb-id";
    EXPECT_EQ(bound[5].sql_type, c.value_sql);
    EXPECT_EQ(bound[5].column_size, c.value_column);
    // Absent content is sent as NULL but keeps the long text's type and size.
    EXPECT_EQ(bound[5].indicator, c.value_indicator);
  }
}

}  // namespace
}  // namespace vantorel
