#pragma once
// A session over a test host that names a scratch database of the test
// cluster holding the system tables and procedures, for the mail store's
// live tests and benchmarks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mail/imap/imap_session.h"
#include "mail/smtp/mail_account.h"
#include "mail_test_host.h"
#include "system_procedure_live_fixture.h"

namespace vantorel::mail_test {

inline constexpr std::int64_t kStoreTestProfile = 5;

// A message of the test profile; the flags text is "\Seen".
inline ImapMessageRecord StoreTestMessage(std::int64_t mid, std::uint64_t uidval, std::uint64_t uid,
                                          const std::string& msgid = "m@example.test", std::uint64_t crc = 200,
                                          std::uint64_t size = 100) {
  ImapMessageRecord record{};
  record.mid = mid;
  record.uidval = uidval;
  record.uid = uid;
  record.crc = crc;
  record.size = size;
  std::memcpy(record.msgid, msgid.data(), std::min(msgid.size(), kMessageTextField - 1));
  std::memcpy(record.flags, "\\Seen", 5);
  record.intdt = {2026, 2, 1, 10, 0, 0, 0};
  record.seen = 1;
  return record;
}

class MailStoreLive : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    host_.params.Set(dsn_.c_str(), nullptr, user_.c_str(), password_.c_str());
    host_.database_name = name_;
    account_ = MakeAccount(kStoreTestProfile);
  }

  void TearDown() override {
    account_.reset();
    LiveSystemProcedures::TearDown();
  }

  std::unique_ptr<MailAccount> MakeAccount(std::int64_t profile_key) {
    MailProfileRow profile;
    profile.pdk = profile_key;
    profile.hdr_prfnm = u"Podatelna";
    profile.imap_srvr = u"imap.example.test";
    return std::make_unique<MailAccount>(&host_, profile, std::span<const FolderRow>{}, &host_.log);
  }

  ImapSession& session() { return account_->session(); }

  // Every row of one query on the test's own connection, as text.
  test_support::RowSet Query(const std::u16string& sql) {
    EXPECT_TRUE(db_.ExecDirect(&log_, sql.c_str())) << test_support::Joined(log_);
    test_support::RowSet rows = test_support::ReadRows(db_);
    EXPECT_TRUE(db_.ResetStatement(&log_, false));
    return rows;
  }

  std::string HostLog() const {
    std::string text;
    for (const std::string& line : host_.log.lines) text += line + "\n";
    return text;
  }

  TestMailHost host_;
  std::unique_ptr<MailAccount> account_;
};

}  // namespace vantorel::mail_test
