// What a message save and a folder save bind on SQL Server, through the
// scripted driver: the call texts, the ODBC types, and the values with
// their terminators at the longest lengths the columns hold.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_odbc_driver.h"
#include "scripted_database_test.h"
#include "sms/sms_folder.h"
#include "sms/sms_message.h"
#include "sms/sms_spooler.h"

namespace vantorel {
namespace {

// Saves go to the scripted driver, which records the call texts and bound parameters. A test saves
// an object, then reads the tail of that record and compares types, sizes and raw bytes;
// `driver_.responses` scripts the answer of a later call.
class SmsSqlServerBindings : public test_support::ScriptedDatabaseTest {
 protected:
  // The parameters of the last call, by number from 1 (the status).
  std::vector<test_support::FakeBoundParameter> Last(size_t count) {
    std::lock_guard<std::mutex> lock(driver_.mutex);
    const auto& all = driver_.bound_parameters;
    // Copied while the lock is held, so the caller can read the result without the mutex. `count`
    // must not exceed what the record holds, or the range begins before its start. The result is
    // indexed from 0: parameter 1, the status, is element 0.
    return {all.end() - static_cast<std::ptrdiff_t>(count), all.end()};
  }
};

TEST_F(SmsSqlServerBindings, AMessageSendsItsLongestValuesWithTheirTerminators) {
  SMSSpooler spooler(db_, &log_);
  SMSFolder folder(41, &spooler, u"Inbox", SMSFolder::kInbox);
  struct Case {
    const char* what;
    size_t body_parameter;  // 8 text, 9 unicode, 10 data (numbered from the status)
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    SQLULEN column_size;
    size_t bytes;
  };
  // The column sizes count the terminator: 7999 + 1 = 8000 characters of text, 3999 + 1 = 4000
  // UTF-16 units in 8000 bytes. Binary data has no terminator, so its 8000 bytes are all value.
  const Case cases[] = {
      {"7-bit text", 9, SQL_C_CHAR, SQL_VARCHAR, 8000, 8000},
      {"UCS-2 text", 10, SQL_C_WCHAR, SQL_WVARCHAR, 4000, 8000},
      {"binary data", 11, SQL_C_BINARY, SQL_VARBINARY, 8000, 8000},
  };
  for (const Case& c : cases) {
    SMSMessage message(&spooler);
    message.folder = &folder;
    message.phone = std::string(SMSMessage::kMaxPhone, '7');
    // One body field is set per pass; the other two stay empty and have to be bound as NULL.
    if (c.body_parameter == 9) message.text = std::string(SMSMessage::kMaxText, 'x');
    if (c.body_parameter == 10) message.unicode = std::u16string(SMSMessage::kMaxUnicode, u'\u017e');
    if (c.body_parameter == 11) message.data = std::vector<uint8_t>(SMSMessage::kMaxData, 0xA5);
    message.SetType(SMSMessage::kOutgoing);
    EXPECT_TRUE(message.Save()) << c.what << test_support::Joined(log_);
    {
      std::lock_guard<std::mutex> lock(driver_.mutex);
      EXPECT_EQ(driver_.executed.back(), u"{? = call save_tblsms(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)}");
    }
    const auto bound = Last(17);
    EXPECT_EQ(bound[0].direction, SQL_PARAM_OUTPUT);
    EXPECT_EQ((std::pair{bound[0].c_type, bound[0].sql_type}),
              (std::pair<SQLSMALLINT, SQLSMALLINT>{SQL_C_SLONG, SQL_INTEGER}));
    // 41 is 0x29, sent as eight bytes with the lowest first. The length is passed because the
    // literal holds zero bytes.
    EXPECT_EQ(bound[2].bytes, std::string(8, '\0').replace(0, 8, "\x29\0\0\0\0\0\0\0", 8)) << "folder id 41";
    // The phone: 31 characters and the terminator in a column of 32.
    EXPECT_EQ((std::pair{bound[3].c_type, bound[3].sql_type}),
              (std::pair<SQLSMALLINT, SQLSMALLINT>{SQL_C_CHAR, SQL_VARCHAR}));
    EXPECT_EQ(bound[3].column_size, 32U);
    EXPECT_EQ(bound[3].bytes, std::string(31, '7') + '\0');
    // Times: created with milliseconds, the zero ones NULL.
    EXPECT_EQ((std::pair{bound[4].column_size, bound[4].digits}), (std::pair<SQLULEN, SQLSMALLINT>{23, 3}));
    for (size_t i : {5, 6, 7}) EXPECT_EQ(bound[i].indicator, SQL_NULL_DATA) << i;
    // These numbers count from 1, so parameter 9 is bound[8], while the loop above indexes from 0.
    for (size_t i : {9, 10, 11}) {
      const test_support::FakeBoundParameter& body = bound[i - 1];
      if (i != c.body_parameter) {
        EXPECT_EQ(body.indicator, SQL_NULL_DATA) << c.what << " " << i;
        continue;
      }
      EXPECT_EQ((std::pair{body.c_type, body.sql_type}), (std::pair{c.c_type, c.sql_type})) << c.what;
      EXPECT_EQ(body.column_size, c.column_size) << c.what;
      // Ends the test on a wrong size, since the tail taken below needs one or two bytes to exist.
      ASSERT_EQ(body.bytes.size(), c.bytes) << c.what;
      if (i != 11)
        EXPECT_EQ(body.bytes.substr(body.bytes.size() - (i == 9 ? 1 : 2)), std::string(i == 9 ? 1 : 2, '\0'));
    }
    // Type, then status NULL without the report flag, bits and validity.
    EXPECT_EQ((std::pair{bound[11].c_type, bound[11].sql_type}),
              (std::pair<SQLSMALLINT, SQLSMALLINT>{SQL_C_UTINYINT, SQL_TINYINT}));
    EXPECT_EQ(bound[11].bytes, std::string(1, '\1'));
    EXPECT_EQ(bound[12].indicator, SQL_NULL_DATA);
    EXPECT_EQ(bound[13].c_type, SQL_C_BIT);
    EXPECT_TRUE(message.Has(SMSMessage::kStored)) << c.what;
    message.UnlockWrite();
  }
}

TEST_F(SmsSqlServerBindings, AnAnsweredStatusIsLoggedWithTheIdAndAFolderSendsItsTerminatedName) {
  SMSSpooler spooler(db_, &log_);
  SMSFolder parent(5, &spooler, u"Outbox", SMSFolder::kOutbox);
  auto provider = std::make_unique<SMSFolder>(&spooler, u"modem", SMSFolder::kOutbox);
  provider->SetFlags(SMSFolder::kProviderFolder);
  SMSFolder* child = parent.AddSubfolder(provider);
  ASSERT_NE(child, nullptr);
  // Read before the message save, which adds its own 17 parameters to the record.
  const auto bound = Last(6);
  // Five letters of two bytes and a two-byte terminator make 12.
  EXPECT_EQ(bound[2].bytes, std::string("m\0o\0d\0e\0m\0\0\0", 12));
  EXPECT_EQ(bound[3].bytes, std::string(1, '\x82')) << "kind 2 plus 128";
  EXPECT_EQ(bound[5].bytes, std::string(1, '\1')) << "one ancestor";
  {
    std::lock_guard<std::mutex> lock(driver_.mutex);
    // The message save below gets 2627 as its status output, which makes Save() fail.
    driver_.responses[u"{? = call save_tblsms(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)}"].outputs = {{2627}};
  }
  SMSMessage message(&spooler);
  message.folder = child;
  EXPECT_FALSE(message.Save());
  EXPECT_EQ(log_.Texts(kMsgSmsMessageNotSaved), (std::vector<std::string>{std::to_string(message.id) + "[2627]"}));
  EXPECT_TRUE(spooler.dirty());
  message.UnlockWrite();
}

}  // namespace
}  // namespace vantorel
