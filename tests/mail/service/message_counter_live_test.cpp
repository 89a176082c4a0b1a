// The message counter read from the mail store on the test cluster: an empty
// store, the highest stored number, and a connection that is down.
#include <gtest/gtest.h>

#include <string>

#include "database/database.h"
#include "mail/service/message_id.h"
#include "store/mail_store_live_fixture.h"

namespace vantorel {
namespace {

using mail_test::KeptLinesLog;
using mail_test::MailStoreLive;
using mail_test::StoreTestMessage;

TEST_F(MailStoreLive, TheMessageCounterIsTheHighestStoredNumber) {
  KeptLinesLog log;
  std::int64_t counter = -5;
  ASSERT_TRUE(ReadImapMessageIdCounter(db_, &log, counter)) << log.lines.size();
  EXPECT_EQ(counter, 0) << "an empty store";

  for (const std::int64_t mid : {41, 7, 12}) {
    ASSERT_TRUE(session().DbAddMessage(StoreTestMessage(mid, 77, static_cast<std::uint64_t>(mid)))) << HostLog();
  }
  // A removed message still holds its number.
  ASSERT_TRUE(session().DbDeleteMessage(77, 41));
  ASSERT_TRUE(ReadImapMessageIdCounter(db_, &log, counter));
  EXPECT_EQ(counter, 41);
  // The statement is left clean: the next call on the connection runs.
  ASSERT_TRUE(ReadImapMessageIdCounter(db_, &log, counter));
  EXPECT_EQ(counter, 41);
  EXPECT_TRUE(log.lines.empty());

  db_.Disconnect();
  counter = 99;
  EXPECT_FALSE(ReadImapMessageIdCounter(db_, &log, counter));
  EXPECT_EQ(counter, 99) << "a failed read leaves the counter";
  ASSERT_EQ(log.lines.size(), 1U);
  EXPECT_EQ(log.lines[0], std::to_string(kMsgConnectionLost));
}

}  // namespace
}  // namespace vantorel
