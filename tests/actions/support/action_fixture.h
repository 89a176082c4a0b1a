/*
 * Lets a test run action requests without a server: ActionCaller parses a request text, puts it
 * into its RequestFrame and calls ExecuteActions, which writes the reply and reaches the instance
 * through RecordingActionHost. The host carries out none of the effects it is asked for; it notes
 * many of them as text lines, which a test reads with Events. ActionUsers supplies the entries a
 * caller can be bound to, and a test must point the host's users at that table before
 * FindActionUser can find any. The table has to outlive the host's and the callers' use of it, as
 * both hold plain pointers into it.
 */
#pragma once
// A recording host for the dispatcher and its branches, a small user table
// with the rights the tests need, and a caller that runs request texts.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QString>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "actions/action_dispatcher.h"
#include "actions/action_host.h"
#include "actions/action_registry.h"
#include "captured_log.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "support/model_builder.h"
#include "user_fakes.h"
#include "users/user_seams.h"
#include "users/user_table.h"

namespace vantorel::test_support {

// Keeps the ids of logged messages and drops their texts, so tests check which message was logged,
// not its wording.
class ActionTestLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* /*text*/) override {
    const std::lock_guard<std::mutex> lock(mutex);
    ids.push_back(id);
    return 0;
  }
  uint32_t Flush() override { return 0; }
  // Nothing is ever held back, so there is nothing pending to flush.
  size_t PendingCount() override { return 0; }

  std::mutex mutex;
  std::vector<uint32_t> ids;
};

// Every effect the dispatcher and the branches ask of the instance, as one
// ordered list of lines.
class RecordingActionHost final : public ActionHost {
 public:
  RecordingActionHost() : definitions_(8) {}

  const ActionRegistry& Actions() const override { return registry; }
  DefinitionContext& ActionDefinitions() override { return definitions_.context(); }
  // The database holder is left untouched and success is always reported. A line reads "add mime",
  // then extension and type, with "replace" at the end when asked for.
  bool AddMimeType(std::unique_ptr<ServerDatabase>& /*main*/, NSquemot::GeneralLog& /*log*/, std::string_view type,
                   std::u16string_view extension, bool replace) override {
    Record("add mime " + NSquemot::ToUtf8(extension) + " " + std::string(type) + (replace ? " replace" : ""));
    return true;
  }
  bool DeleteMimeType(std::unique_ptr<ServerDatabase>& /*main*/, NSquemot::GeneralLog& /*log*/,
                      std::u16string_view extension) override {
    Record("delete mime " + NSquemot::ToUtf8(extension));
    return true;
  }
  std::vector<MimeEntry> MimeEntries() const override { return mimes; }
  bool LiveConnectionsDisabled() const override { return live_disabled; }
  void WakeMainService() override { Record("wake instance"); }
  void RequestVirtualDirReload() override { Record("reload virtual directories"); }
  UserWebServer* ActionsWebServer() override { return &web_; }
  UserMailSync* ActionsUserMailSync() override { return &user_mail_; }
  // With has_mail_sync set to false the dispatcher sees an instance without mail synchronization.
  ActionMailSync* ActionsMailSync() override { return has_mail_sync ? &mail_ : nullptr; }
  RunActionHook* ActionsRunActionHook() override { return &hook_; }
  NSquemot::GeneralLog& InstanceLog() override { return instance_log; }
  // Until a test sets users, every key is unknown.
  UserEntry* FindActionUser(int64_t user_key) override {
    return users != nullptr ? users->FindByKey(user_key) : nullptr;
  }
  void RequestUserReload() override { Record("reload users"); }
  void ReloadUserMessages(int64_t user_key) override { Record("reload messages " + std::to_string(user_key)); }
  void SendUserMessage(UserEntry& recipient, const ChangeNotification& message,
                       std::unique_ptr<ServerDatabase>& /*main*/, NSquemot::GeneralLog& /*log*/) override {
    // A message without a text is noted as "-", which keeps it apart from one whose text is empty.
    Record("message " + std::to_string(recipient.key()) + " " +
           (message.text ? NSquemot::ToUtf8(*message.text) : std::string("-")));
  }

  // The host and its nested fakes all write through here, so their lines form one list in the
  // order of the calls, under one lock.
  void Record(std::string line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(line));
  }
  // Returns a copy made under the lock, so the caller can go through it while further lines are
  // recorded.
  std::vector<std::string> Events() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void ClearEvents() {
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  TestContext& definitions() { return definitions_; }

  ActionRegistry registry;
  CapturedLog instance_log;
  std::vector<MimeEntry> mimes;
  bool live_disabled = false;
  bool has_mail_sync = true;
  // Not owned: the test keeps the table alive.
  UserTable* users = nullptr;

 private:
  // Only the two notifications leave a line. Closing sessions, rebinding and setting flags do
  // nothing, the flags read as 0, and no user counts as live.
  class Web final : public UserWebServer {
   public:
    explicit Web(RecordingActionHost& host) : host_(host) {}
    bool IsUserLive(int64_t /*user_key*/) override { return false; }
    void NotifyUserSessions(int64_t user_key, uint8_t reason) override {
      host_.Record("notify sessions " + std::to_string(user_key) + " " + std::to_string(reason));
    }
    void NotifyLiveClients(uint8_t reason) override { host_.Record("notify live " + std::to_string(reason)); }
    void SetNotificationFlags(uint8_t /*bits*/) override {}
    void ClearNotificationFlags(uint8_t /*bits*/) override {}
    uint8_t NotificationFlags() const override { return 0; }
    void CloseAllSessions() override {}
    void CloseUserSessions(int64_t /*user_key*/) override {}
    void RebindSessions(const std::function<UserEntry*(int64_t user_key)>& /*find*/) override {}

   private:
    RecordingActionHost& host_;
  };
  // Calls to this one are accepted without a line, so a test cannot see them in Events.
  class UserMail final : public UserMailSync {
   public:
    void NotifyUserChanged(int64_t /*user_key*/) override {}
    void FlagWorkers(uint8_t /*flag*/) override {}
  };
  class Mail final : public ActionMailSync {
   public:
    explicit Mail(RecordingActionHost& host) : host_(host) {}
    void QueueWorkerRemoval(int64_t profile_key) override {
      host_.Record("remove mail worker " + std::to_string(profile_key));
    }
    void ReloadProfiles() override { host_.Record("reload mail profiles"); }
    void Wake() override { host_.Record("wake mail"); }

   private:
    RecordingActionHost& host_;
  };
  // Notes how many documents were passed and for whom, and runs no action on them.
  class Hook final : public RunActionHook {
   public:
    explicit Hook(RecordingActionHost& host) : host_(host) {}
    void RunActionForDocuments(RunActionDocuments& documents, std::unique_ptr<ServerDatabase>& /*main*/,
                               UserEntry* caller, uint8_t /*depth*/, NSquemot::GeneralLog& /*log*/) override {
      host_.Record("run actions " + std::to_string(documents.size()) + " by " +
                   (caller != nullptr ? std::to_string(caller->key()) : std::string("nobody")));
    }

   private:
    RecordingActionHost& host_;
  };

  TestContext definitions_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  // The fakes get a reference to a host still under construction. That works because their
  // constructors only store it, and they are declared after the mutex and the list that Record
  // uses.
  Web web_{*this};
  UserMail user_mail_;
  Mail mail_{*this};
  Hook hook_{*this};
};

// The users of the tests: 1 an administrator without the live right, 2 an
// ordinary user of role 2, 3 an ordinary user with the live right, 4 an
// administrator of role 3.
inline constexpr int64_t kAdminUser = 1;
inline constexpr int64_t kPlainUser = 2;
inline constexpr int64_t kLiveUser = 3;
inline constexpr int64_t kAdminOfRole3 = 4;

// The rights column is indexed by the row's position and not by the user's key: positions 0 and 3
// are keys 1 and 4. Rights are filled in before BuildEntries, so that the entries are built with
// them in place.
inline std::unique_ptr<UserTable> ActionUsers() {
  auto table = FillTable({HandRow(kAdminUser, u"admin", 1), HandRow(kPlainUser, u"anna", 2),
                          HandRow(kLiveUser, u"lída", 2, 1, {}, true), HandRow(kAdminOfRole3, u"boss", 3)});
  table->columns().rights[kRightAdmin][0] = 1;
  table->columns().rights[kRightAdmin][3] = 1;
  table->BuildEntries(8, {}, {});
  return table;
}

// One caller bound to a user (or to nobody) with its reply and holders; it
// keeps the entry's read hold, as a request does, for its whole life.
class ActionCaller {
 public:
  // The frame receives references and addresses of this object's own members, so what one Run
  // leaves in the connection holders is there for the next.
  ActionCaller(RecordingActionHost& host, UserEntry* user)
      : frame_(host, {}, reply_, context_, &main_, &query_, &archive_, log_) {
    // The read hold is taken before the entry goes into the context, and the flag records that the
    // context has it. Without a user both stay unset, which is the caller "nobody".
    if (user != nullptr) {
      user->LockRead();
      context_.user_entry = user;
      context_.flags |= NSquemot::kContextHoldsUser;
    }
  }

  // Parses `text` (with or without namespace processing) and runs the first
  // child of its document element; answers the reply.
  std::string Run(const QString& text, bool namespaces = false) {
    // A text that does not parse fails the test but does not stop it; the frame then gets whatever
    // element the document has.
    QDomDocument document;
    EXPECT_TRUE(document.setContent(text, namespaces)) << text.toStdString();
    frame_.request = document.documentElement();
    // Kept for result(), which thus speaks of the latest Run only and is false before the first.
    result_ = ExecuteActions(frame_);
    std::string out;
    reply_.MoveToStdString(out);
    return out;
  }

  RequestFrame& frame() { return frame_; }
  NSquemot::RequestContext& context() { return context_; }
  bool result() const { return result_; }
  ActionTestLog& log() { return log_; }

 private:
  NSquemot::Buffer reply_;
  NSquemot::RequestContext context_{nullptr};
  std::unique_ptr<ServerDatabase> main_;
  std::unique_ptr<LogonDatabase> query_;
  std::unique_ptr<ServerDatabase> archive_;
  ActionTestLog log_;
  // Declared after the members it refers to, so they exist when it is built and are still there
  // when it is destroyed. Moving it up would break that order.
  RequestFrame frame_;
  bool result_ = false;
};

}  // namespace vantorel::test_support
