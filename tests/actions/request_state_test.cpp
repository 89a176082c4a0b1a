// The end of a request: the effects the branches collected, applied once,
// in their order.
#include "actions/request_state.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "support/action_fixture.h"
#include "users/message_cache.h"

namespace vantorel {
namespace {

using test_support::ActionCaller;
using test_support::RecordingActionHost;

// A branch that fills the request state as its attributes say: flags (bit
// mask), bits (LIVE notification bits), notify (user keys), profiles (mail
// profile keys), messages ("user:text" pairs), run ("node:type:dkey").
void StateTestBranch(ActionCall& call) {
  RequestState& state = call.state;
  const QDomElement& element = call.element;
  // The reference cast throws std::bad_cast if the branch ever runs under another kind of host, so
  // a wrong setup cannot pass unnoticed.
  auto& host = dynamic_cast<RecordingActionHost&>(call.frame.host);
  // Recorded while the action itself runs, so the branch events stand before the effects that the
  // end of the request applies.
  host.Record("branch" + std::string(state.Has(kStateLiveConnection) ? " on a live connection" : ""));
  // Base 0 accepts hex and decimal: "0x5D" gives 93, "2" gives 2. The bits are ORed into the
  // state, so three branches with flags 2 leave one bit set, and the users are reloaded once.
  state.flags |= static_cast<uint8_t>(element.attribute("flags", "0").toUInt(nullptr, 0));
  // Bits from several branches end in one notification: 1 from the first and 128 from the second
  // reach the host as "notify live 129".
  if (element.hasAttribute("bits")) state.NotifyLive(static_cast<uint8_t>(element.attribute("bits").toUInt()));
  for (const QString& key : element.attribute("notify").split(',', Qt::SkipEmptyParts)) {
    state.users_to_notify.insert(key.toLongLong());
  }
  for (const QString& key : element.attribute("profiles").split(',', Qt::SkipEmptyParts)) {
    state.mail_profiles_to_remove.insert(key.toLongLong());
  }
  for (const QString& pair : element.attribute("messages").split(',', Qt::SkipEmptyParts)) {
    // A pair needs its colon, because parts[1] is read without a check: "2:hello" becomes user 2
    // and the text hello.
    const QStringList parts = pair.split(':');
    ChangeNotification message;
    message.text = parts[1].toStdU16String();
    state.user_messages[parts[0].toLongLong()].push_back(std::move(message));
  }
  if (element.hasAttribute("run")) {
    const QStringList parts = element.attribute("run").split(':');
    // "30:orders:12" files the document of type orders with key 12 under node 30; all three parts
    // must be present.
    state.run_action_documents[parts[0].toLongLong()].push_back({parts[1].toStdU16String(), parts[2].toLongLong()});
  }
}

class RequestStateTest : public ::testing::Test {
 protected:
  RequestStateTest() : users_(test_support::ActionUsers()) {
    host_.users = users_.get();
    EXPECT_TRUE(host_.registry.Register(u"save-document", &StateTestBranch));
    // No cache is set up here for user 3, whose message the table below expects to be dropped.
    // user_context_ is declared before users_, so it outlives the cache built with it.
    users_->FindByKey(test_support::kPlainUser)->message_cache =
        std::make_unique<MessageCache>(test_support::kPlainUser, user_context_);
  }

  std::vector<std::string> Run(const char* actions, bool live_connection = false) {
    // The host is shared by all cases of a test; without clearing, a case would also see the
    // events of the one before.
    host_.ClearEvents();
    ActionCaller caller(host_, users_->FindByKey(test_support::kPlainUser));
    // Has to be set before the actions run, because the branch reads it through its request state.
    caller.frame().live_connection = live_connection;
    (void)caller.Run(QString("<r>") + actions + "</r>");
    return host_.Events();
  }

  test_support::FakeUserContext user_context_;
  RecordingActionHost host_;
  std::unique_ptr<UserTable> users_;
};

TEST_F(RequestStateTest, EffectsAreAppliedOnceInTheirOrder) {
  // Every flag but the user reload: wake 0x01, profiles 0x04, messages 0x08,
  // LIVE 0x10, virtual directories 0x40.
  const struct {
    const char* name;
    const char* actions;
    // When false, the mail effects vanish without an event: flag 4 and profile 7 leave nothing,
    // while user 6 is still notified.
    bool has_mail_sync;
    bool live_connection;
    // The full list, compared in order. In 0x5B (0x01 + 0x02 + 0x08 + 0x10 + 0x40) the user reload
    // replaces the wake, the message reload, the notice to user 5 and the LIVE notice, but the
    // directories are still reloaded and the message delivered. Profile keys end in "wake mail"
    // only when flag 0x04 does not already reload the profiles.
    std::vector<std::string> events;
  } kCases[] = {
      {"all nine",
       "<save-document flags=\"0x5D\" bits=\"1\" notify=\"5\" profiles=\"7\" messages=\"2:hello,99:lost\" "
       "run=\"30:orders:12\"/><save-document bits=\"128\"/>",
       true,
       false,
       {"branch", "branch", "remove mail worker 7", "reload mail profiles", "run actions 1 by 2",
        "reload virtual directories", "notify sessions 5 1", "reload messages 2", "wake instance", "notify live 129",
        "message 2 hello", "notify sessions 2 0"}},
      {"a user reload covers wake, messages and notifications",
       "<save-document flags=\"0x5B\" bits=\"4\" notify=\"5\" messages=\"2:kept\"/>",
       true,
       false,
       {"branch", "reload users", "reload virtual directories", "message 2 kept", "notify sessions 2 0"}},
      {"three user saves reload once, after the last action",
       "<save-document flags=\"2\"/><save-document flags=\"2\"/><save-document flags=\"2\"/>",
       true,
       false,
       {"branch", "branch", "branch", "reload users"}},
      {"mail keys alone wake the service",
       "<save-document profiles=\"7\"/>",
       true,
       false,
       {"branch", "remove mail worker 7", "wake mail"}},
      {"without the mail service its keys and flag are dropped",
       "<save-document flags=\"4\" profiles=\"7\" notify=\"6\"/>",
       false,
       false,
       {"branch", "notify sessions 6 1"}},
      {"messages for an unknown user or one without a message cache are dropped",
       "<save-document messages=\"99:a,3:b\"/>",
       true,
       false,
       {"branch"}},
      {"the LIVE connection flag reaches the branches and does nothing else",
       "<save-document/>",
       true,
       true,
       {"branch on a live connection"}},
  };
  for (const auto& test : kCases) {
    host_.has_mail_sync = test.has_mail_sync;
    EXPECT_EQ(Run(test.actions, test.live_connection), test.events) << test.name;
  }
}

}  // namespace
}  // namespace vantorel
