#pragma once
// What the users subsystem asks of the web server and of the
// mail-synchronisation service. The higher subsystems implement these; the
// application context hands them out (null while the instance has none).
#include <cstdint>
#include <functional>

namespace vantorel {

class UserEntry;

// The web server's notification flag raised while a user entry is being
// write-locked for a live user: long-polls of that user give up their holds.
inline constexpr uint8_t kWebNotifyingUserSessions = 0x08;

class UserWebServer {
 public:
  UserWebServer() = default;
  UserWebServer(const UserWebServer&) = delete;
  UserWebServer& operator=(const UserWebServer&) = delete;

  // Whether a live connection of this user is open.
  virtual bool IsUserLive(int64_t user_key) = 0;
  // Wakes the live long-polls of one user (`reason` 1: the entry is locked).
  virtual void NotifyUserSessions(int64_t user_key, uint8_t reason) = 0;
  // Wakes every live long-poll (`reason` 0: the users are reloaded).
  virtual void NotifyLiveClients(uint8_t reason) = 0;
  // The notification flags (atomic in the web server).
  virtual void SetNotificationFlags(uint8_t bits) = 0;
  virtual void ClearNotificationFlags(uint8_t bits) = 0;
  virtual uint8_t NotificationFlags() const = 0;
  // Closes every web session (the users table went away).
  virtual void CloseAllSessions() = 0;
  // Closes the sessions of one user.
  virtual void CloseUserSessions(int64_t user_key) = 0;
  // Under the session table's write lock, taken with writer preference: for
  // every user that has sessions, `find` answers the user's new entry. Each
  // session of a found user is re-pointed to it under the session's write
  // lock; the sessions of a user not found go, silently, onto the deferred
  // delete list, which is purged after the table is released.
  virtual void RebindSessions(const std::function<UserEntry*(int64_t user_key)>& find) = 0;

 protected:
  ~UserWebServer() = default;
};

// The mail-synchronisation workers' flag: drop the cached request context
// before its next use.
inline constexpr uint8_t kMailWorkerUsersChanged = 0x10;

class UserMailSync {
 public:
  UserMailSync() = default;
  UserMailSync(const UserMailSync&) = delete;
  UserMailSync& operator=(const UserMailSync&) = delete;

  // One user changed: the workers drop their cached request contexts.
  virtual void NotifyUserChanged(int64_t user_key) = 0;
  // Sets `flag` on every running worker, under the worker's spin lock.
  virtual void FlagWorkers(uint8_t flag) = 0;

 protected:
  ~UserMailSync() = default;
};

}  // namespace vantorel
