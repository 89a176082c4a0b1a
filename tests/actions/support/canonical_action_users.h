#pragma once
// The settings, lock and message actions through the dispatcher on the live
// canonical installation: five cached users (5 anna and 6 bob, plain users
// with message queues; 7 petr with __r_power__, 8 ada with __r_admin__, 9
// olga with __r_unlock__), a host whose main database is a connection of
// the test's own, and requests run as a user with the reply's collected
// messages flushed into it as an actions request does.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <memory>
#include <string>

#include "actions/action_dispatcher.h"
#include "actions/action_registry.h"
#include "actions/locks/general_lock.h"
#include "actions/messages/message_actions.h"
#include "actions/settings/settings_actions.h"
#include "database/logon/logon_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/message_collector.h"
#include "live_messages.h"
#include "support/model_builder.h"
#include "support/quiet_action_host.h"
#include "user_fakes.h"
#include "users/user_table.h"

namespace vantorel::test_support {

inline constexpr int64_t kAnna = 5;
inline constexpr int64_t kBob = 6;
inline constexpr int64_t kPowerUser = 7;
inline constexpr int64_t kAdministrator = 8;
inline constexpr int64_t kUnlocker = 9;

class CanonicalActionHost final : public QuietActionHost, public SettingsHost, public LockHost {
 public:
  CanonicalActionHost(DbConnectParams& params, std::u16string database, UserWebServer& web)
      : params_(params), database_(std::move(database)), web_(web), definitions_(8) {
    EXPECT_TRUE(RegisterSettingsActions(registry_, *this));
    EXPECT_TRUE(RegisterLockActions(registry_, *this));
    EXPECT_TRUE(RegisterMessageActions(registry_));
  }

  const ActionRegistry& Actions() const override { return registry_; }
  DefinitionContext& ActionDefinitions() override { return definitions_.context(); }
  UserWebServer* ActionsWebServer() override { return &web_; }
  UserEntry* FindActionUser(int64_t user_key) override {
    return users != nullptr ? users->FindByKey(user_key) : nullptr;
  }
  bool OpenSettingsDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override {
    return Open(holder, log);
  }
  bool SettingsInUnicode() const override { return unicode; }
  bool OpenLockDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override {
    return Open(holder, log);
  }

  UserTable* users = nullptr;
  bool unicode = false;
  bool refuse_connection = false;
  int opens = 0;

 private:
  bool Open(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) {
    if (holder != nullptr) return true;
    if (refuse_connection) {
      (void)log.LogText(1000088, "");
      return false;
    }
    ++opens;
    holder = std::make_unique<ServerDatabase>(params_, database_.c_str(), nullptr);
    return holder->IsConnected();
  }

  DbConnectParams& params_;
  std::u16string database_;
  UserWebServer& web_;
  TestContext definitions_;
  ActionRegistry registry_;
};

// What one request answered.
struct ActionAnswer {
  std::string reply;
  bool result = false;
};

// The head of one delivered message from bob as the fixed clock stamps it.
inline std::string DeliveredFromBob(int64_t id, const char* type, const char* avoid_join, const char* already) {
  return "<message id=\"" + std::to_string(id) +
         "\" from=\"6\" submited_dt=\"2026-01-02\" submited_tm=\"03:04:05:006\" type=\"" + type + "\" avoid-join=\"" +
         avoid_join + "\" already=\"" + already + "\"";
}

class CanonicalActionUsers : public LiveMessages {
 protected:
  void SetUp() override {
    LiveMessages::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AddUsers({ReferencedField::kUserId, ReferencedField::kRole}, {u"7, 'petr', 1", u"8, 'ada', 1", u"9, 'olga', 1"});
    users_ = FillTable({HandRow(kAnna, u"anna"), HandRow(kBob, u"bob"), HandRow(kPowerUser, u"petr"),
                        HandRow(kAdministrator, u"ada"), HandRow(kUnlocker, u"olga")});
    users_->columns().rights[kRightPower][2] = 1;
    users_->columns().rights[kRightAdmin][3] = 1;
    users_->columns().rights[kRightUnlock][4] = 1;
    users_->BuildEntries(8, {}, {});
    for (const int64_t key : {kAnna, kBob}) {
      users_->FindByKey(key)->message_cache = std::make_unique<MessageCache>(key, context_);
    }
    context_.connection = Connection();
    host_ = std::make_unique<CanonicalActionHost>(scratch_params_, name_, web_);
    host_->users = users_.get();
  }

  // The rows of the users this test added go before the users do.
  void TearDown() override {
    if (db_.IsConnected()) {
      Sql(u"DELETE FROM settings");
      Sql(u"DELETE FROM tbllocks");
    }
    LiveMessages::TearDown();
  }

  UserEntry& User(int64_t key) { return *users_->FindByKey(key); }
  int64_t LastMessageId() { return QueryInt(db_, u"SELECT coalesce(max(id), 0)::integer FROM messages"); }

  // Runs `request` (the text of an actions request) for `user` with one
  // main-database slot (the fixture's unless given), as one request does;
  // `http` stands for the HTTP request when given.
  ActionAnswer RunAs(int64_t user, const std::string& request, ActionHttpRequest* http = nullptr,
                     std::unique_ptr<ServerDatabase>* slot = nullptr) {
    QDomDocument document;
    EXPECT_TRUE(document.setContent(QString::fromStdString(request))) << request;
    NSquemot::Buffer reply;
    NSquemot::MessageCollector collector(0, &reply);
    collector.set_inner_log(&log_);
    NSquemot::RequestContext caller(nullptr);
    UserEntry& entry = User(user);
    entry.LockRead();
    caller.user_entry = &entry;
    std::unique_ptr<LogonDatabase> query;
    std::unique_ptr<ServerDatabase> archive;
    RequestFrame frame(*host_, document.documentElement(), reply, caller, slot != nullptr ? slot : &main_, &query,
                       &archive, collector);
    frame.http_request = http;
    ActionAnswer answer;
    answer.result = ExecuteActions(frame);
    entry.UnlockRead();
    reply.MoveToStdString(answer.reply);
    return answer;
  }

  std::unique_ptr<UserTable> users_;
  std::unique_ptr<CanonicalActionHost> host_;
  // The request's main-database slot, kept from one request to the next.
  std::unique_ptr<ServerDatabase> main_;
};

}  // namespace vantorel::test_support
