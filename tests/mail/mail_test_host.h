#pragma once
// A small mail service host for the mail tests: a stop flag, a log that keeps
// its lines, fixed host names, a message counter and the user manager it
// hands out, with the wait after a change of the service user.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "database/odbc/db_connect_params.h"
#include "mail/mail_service_host.h"

namespace vantorel::mail_test {

class KeptLinesLog : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* text) override {
    lines.push_back(std::to_string(id) + (text == nullptr ? "" : std::string(" ") + text));
    return id;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }

  std::vector<std::string> lines;
};

class TestMailHost : public MailServiceHost {
 public:
  bool IsStopRequested() const override { return stop.load(); }
  NSquemot::GeneralLog& Log() override { return log; }
  std::vector<std::string> HostNames() const override { return {"mail.example.test"}; }
  DbConnectParams& MainConnectParams() override { return params; }
  std::u16string MainDatabaseName() const override { return database_name; }
  bool UnicodeDatabase() const override { return unicode_database; }
  std::int64_t NextMessageNumber() override { return ++counter; }
  UserManager* ReadyUserManager() override { return ready_users; }
  std::chrono::milliseconds ServiceUserChangeWait() const override { return user_change_wait; }

  std::atomic<bool> stop{false};
  KeptLinesLog log;
  DbConnectParams params;
  std::int64_t counter = 1000;
  std::u16string database_name = u"vantorel_test";
  bool unicode_database = true;
  UserManager* ready_users = nullptr;
  std::chrono::milliseconds user_change_wait{10000};
};

}  // namespace vantorel::mail_test
