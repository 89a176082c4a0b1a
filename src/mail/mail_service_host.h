#pragma once
// What the mail objects ask of the mail-synchronisation service and its
// instance, as the web server asks its WebSiteHost. The service implements it
// for an instance; tests put in their own.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log/general_log.h"

namespace vantorel {

class DbConnectParams;
class ServerDatabaseOwner;
class UserManager;

class MailServiceHost {
 public:
  MailServiceHost() = default;
  MailServiceHost(const MailServiceHost&) = delete;
  MailServiceHost& operator=(const MailServiceHost&) = delete;
  virtual ~MailServiceHost() = default;

  // The service's stop flag: once set, every wait of the accounts' sockets
  // ends at its next poll.
  virtual bool IsStopRequested() const = 0;
  // The instance's log.
  virtual NSquemot::GeneralLog& Log() = 0;
  // The instance's host names (EHLO, Message-IDs), the first one preferred.
  virtual std::vector<std::string> HostNames() const = 0;
  // The record of the instance's main connection and its database name,
  // which new mail-store connections copy.
  virtual DbConnectParams& MainConnectParams() = 0;
  virtual std::u16string MainDatabaseName() const = 0;
  // What those connections report their errors to (the instance); null
  // when nothing counts them.
  virtual ServerDatabaseOwner* StoreDatabaseOwner() { return nullptr; }
  // The instance's unicodedb setting: its text columns are wide.
  virtual bool UnicodeDatabase() const = 0;
  // The next value of the instance's message counter.
  virtual std::int64_t NextMessageNumber() = 0;
  // The user manager of the instance's application context while the
  // context exists, is ready and has its users loaded; null otherwise.
  virtual UserManager* ReadyUserManager() { return nullptr; }
  // How long an account whose service user changed waits before it binds
  // the user again, so that a reload of the users can finish first.
  virtual std::chrono::milliseconds ServiceUserChangeWait() const { return std::chrono::seconds(10); }
};

}  // namespace vantorel
