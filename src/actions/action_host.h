#pragma once
// What the dispatcher and its branches share of the instance around them:
// the action registry, the definitions, the instance's log, the MIME table, the LIVE switch,
// the wake-ups and notifications the end of a request applies, and the
// users it reloads or writes to. The application context implements it;
// tests use a recording fake. Work of a higher subsystem is not reached
// through here but through the handlers that subsystem registers.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actions/request_state.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class ActionRegistry;
class DefinitionContext;
class FileRootDirectories;
class ServerDatabase;
class UserEntry;
class UserMailSync;
class UserWebServer;

// One pair of the MIME table: the extension and its type.
using MimeEntry = std::pair<std::u16string, std::shared_ptr<const std::string>>;

// The instance's mail-synchronisation service.
class ActionMailSync {
 public:
  // Stops and removes the worker of `profile_key` in the service's loop.
  virtual void QueueWorkerRemoval(int64_t profile_key) = 0;
  // Asks the service to reload its profiles.
  virtual void ReloadProfiles() = 0;
  virtual void Wake() = 0;

 protected:
  ~ActionMailSync() = default;
};

// Starts the actions of the nodes whose documents were saved, each on a
// worker of its own, and returns at once; `documents` ends empty. The main
// database is read through `main_database`, opened into it when it holds
// none. `depth` is the nesting depth of the request that saved them: the
// workers' service calls run one level deeper, so saves that start each
// other's workers end at the dispatcher's limit.
class RunActionHook {
 public:
  virtual void RunActionForDocuments(RunActionDocuments& documents, std::unique_ptr<ServerDatabase>& main_database,
                                     UserEntry* caller, uint8_t depth, NSquemot::GeneralLog& log) = 0;

 protected:
  ~RunActionHook() = default;
};

class ActionHost {
 public:
  ActionHost() = default;
  ActionHost(const ActionHost&) = delete;
  ActionHost& operator=(const ActionHost&) = delete;

  // Filled before the first request; read without a lock afterwards.
  virtual const ActionRegistry& Actions() const = 0;
  virtual DefinitionContext& ActionDefinitions() = 0;

  // The MIME table. The changes open the main database into `main_database`
  // unless it holds one and write the pair there first; false when that
  // failed or nothing changed (see MimeTable).
  [[nodiscard]] virtual bool AddMimeType(std::unique_ptr<ServerDatabase>& main_database, NSquemot::GeneralLog& log,
                                         std::string_view type, std::u16string_view extension, bool replace) = 0;
  [[nodiscard]] virtual bool DeleteMimeType(std::unique_ptr<ServerDatabase>& main_database, NSquemot::GeneralLog& log,
                                            std::u16string_view extension) = 0;
  // Every pair, copied under the table's shared lock, in its iteration order.
  virtual std::vector<MimeEntry> MimeEntries() const = 0;

  // Whether LIVE connections are refused for the moment.
  virtual bool LiveConnectionsDisabled() const = 0;
  // Wakes the instance's main service loop.
  virtual void WakeMainService() = 0;
  // Asks the web site to read its virtual directories again.
  virtual void RequestVirtualDirReload() = 0;
  // The web server's side of the users (session and LIVE notifications,
  // the wake-up of a user's long polls while the entry is write-locked);
  // null while the instance has none.
  virtual UserWebServer* ActionsWebServer() = 0;
  // The mail-synchronisation service's side of the users; null when none.
  virtual UserMailSync* ActionsUserMailSync() = 0;
  // Null while the instance has no mail-synchronisation service.
  virtual ActionMailSync* ActionsMailSync() = 0;
  // Null while no hook is installed.
  virtual RunActionHook* ActionsRunActionHook() = 0;
  // The web site's virtual directories as the file actions weigh them; null
  // while the instance has no web site.
  virtual const FileRootDirectories* ActionsFileRoots() const { return nullptr; }

  // The instance's own log, where the lines clients write with log-entry go.
  virtual NSquemot::GeneralLog& InstanceLog() = 0;

  // The users. The caller holds a binding or a read hold on the users.
  virtual UserEntry* FindActionUser(int64_t user_key) = 0;
  // Reload of every user by the service loop (message 1000171, wake-up).
  virtual void RequestUserReload() = 0;
  // Reads the message cache of that user again.
  virtual void ReloadUserMessages(int64_t user_key) = 0;
  // Stores `message` for `recipient` (who has a message cache) through the
  // main database in `main_database`.
  virtual void SendUserMessage(UserEntry& recipient, const ChangeNotification& message,
                               std::unique_ptr<ServerDatabase>& main_database, NSquemot::GeneralLog& log) = 0;

 protected:
  ~ActionHost() = default;
};

}  // namespace vantorel
