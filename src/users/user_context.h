#pragma once
// What the user subsystem knows of the application context that owns its
// objects: the definitions' figures a user load needs, the message settings,
// the web server and mail-synchronisation seams, the instance's log, its
// wake event and its main connection. The user manager and the OAuth token
// cache keep it and pass it on to the loaders of users, message caches and
// tokens. The defaults are those of a context without definitions or
// instance.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/crypto/digest.h"
#include "users/user_entry.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class Database;
class ServerDatabase;
class UserWebServer;
class UserMailSync;

// The instance's main connection with its mutex held; no connection (and no
// lock) when the instance has none.
struct MainDatabaseHold {
  std::unique_lock<std::recursive_timed_mutex> lock;
  Database* database = nullptr;
};

class UserContext {
 public:
  UserContext() = default;
  UserContext(const UserContext&) = delete;
  UserContext& operator=(const UserContext&) = delete;

  // The number of roles of the definitions.
  virtual uint16_t UsersRoleCount() const { return 0; }
  // The maximum lengths of the users document's mapped fields.
  virtual UserTextLengths UsersTextLengths() const { return DefaultUserTextLengths(); }
  // The size of a password digest under password_hash.
  virtual std::size_t UsersDigestSize() const { return 0; }
  // The digest kind password_hash names.
  virtual NSquemot::DigestType UsersPasswordDigest() const { return NSquemot::kNoDigest; }
  // The setting authentication: the kAuthentication* bits of the settings.
  virtual uint8_t UsersAuthentication() const { return 0; }
  // Seconds since 1970: the system clock.
  virtual int64_t UsersNow() const;
  // Users kept as rows of an array (keyed by psk) rather than documents.
  virtual bool UsersAsArrayRows() const { return false; }
  // A field is mapped to the additional role (prgetaddroles exists).
  virtual bool UsersAdditionalRolesMapped() const { return false; }
  // The settings msg_all and msg_avoid_zero.
  virtual bool MessagesForEveryone() const { return false; }
  virtual bool MessagesAvoidUserZero() const { return false; }
  virtual UserWebServer* UsersWebServer() const { return nullptr; }
  virtual UserMailSync* UsersMailSync() const { return nullptr; }
  // The instance's log, or null.
  virtual NSquemot::GeneralLog* UsersLog() const { return nullptr; }
  // Sets the instance's wake event: the service loop runs its next idle pass.
  virtual void WakeServiceLoop() {}
  // Waits for the main database's mutex and answers the main connection.
  virtual MainDatabaseHold HoldMainDatabase() { return {}; }

  // Internal messages.
  // Takes the next message id from the user manager's counter; 0 without one.
  virtual int64_t NextMessageId() { return 0; }
  // Opens the main database into `holder` unless it holds one; false when
  // there is no connection (its errors went to `log`).
  [[nodiscard]] virtual bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) {
    (void)log;
    return holder != nullptr;
  }
  // The clock of message times.
  virtual std::chrono::system_clock::time_point MessagesNow() const { return std::chrono::system_clock::now(); }
  // Whether the instance has been asked to stop.
  virtual bool InstanceStopping() const { return false; }
  // Whether the web server is notifying the sessions of a user whose entry
  // is being reloaded.
  virtual bool NotifyingUserSessions() const { return false; }
  // Whether a users reload has been asked for and not yet done: it waits
  // for every binding to be given back, so a wait that holds one ends.
  virtual bool UsersReloading() const { return false; }
  // The setting unicodedb: texts are stored in national columns on SQL
  // Server.
  virtual bool UnicodeTexts() const { return false; }

 protected:
  ~UserContext() = default;
};

}  // namespace vantorel
