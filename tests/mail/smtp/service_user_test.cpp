// The service user of a mail account: binding it through the owner's user
// manager, keeping the binding, letting it go, and dropping it when the user
// changed so that a reload of the users is not kept waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "mail/smtp/mail_account.h"
#include "mail_test_host.h"
#include "user_fakes.h"
#include "users/user_entry.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

using test_support::BuiltTable;
using test_support::FakeUserContext;

constexpr std::int64_t kServiceUser = 900;

std::unique_ptr<MailAccount> AccountOfUser(mail_test::TestMailHost& host, std::int64_t service_user) {
  MailProfileRow profile;
  profile.pdk = 31;
  profile.hdr_prfnm = u"Podatelna";
  profile.imap_srvr = u"imap.example.test";
  profile.hdr_mlusr = service_user;
  return std::make_unique<MailAccount>(&host, profile, std::span<const FolderRow>{}, &host.log);
}

// The key of the user the account's context is bound to; -1 when none.
std::int64_t BoundKey(MailAccount& account) {
  const NSquemot::RequestContext& context = account.service_context();
  if ((context.flags & NSquemot::kContextHoldsUser) == 0) return -1;
  return static_cast<const UserEntry*>(context.user_entry)->key();
}

class ServiceUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    users_.ReplaceTable(BuiltTable({{kServiceUser, u"podatelna"}, {901, u"other"}}));
    host_.user_change_wait = std::chrono::milliseconds(50);
  }

  FakeUserContext context_;
  UserManager users_{context_};
  mail_test::TestMailHost host_;
};

TEST_F(ServiceUserTest, BindsThroughTheReadyManagerKeepsTheBindingAndLetsItGo) {
  auto account = AccountOfUser(host_, kServiceUser);
  EXPECT_FALSE(account->BindServiceUser(false)) << "no ready user manager";
  EXPECT_EQ(BoundKey(*account), -1);

  host_.ready_users = &users_;
  EXPECT_TRUE(account->BindServiceUser(false));
  EXPECT_EQ(BoundKey(*account), kServiceUser);
  EXPECT_EQ(account->service_user_manager(), &users_);
  // A bound user stays bound, even when the manager is no longer offered.
  host_.ready_users = nullptr;
  EXPECT_TRUE(account->BindServiceUser(false));
  EXPECT_EQ(BoundKey(*account), kServiceUser);

  EXPECT_TRUE(account->BindServiceUser(true));
  EXPECT_EQ(BoundKey(*account), -1);
  EXPECT_EQ(account->service_user_manager(), nullptr);
  EXPECT_FALSE(account->BindServiceUser(true)) << "nothing left to release";
  // The manager's read holds went with the binding: a writer gets in.
  EXPECT_TRUE(users_.TryLockWrite());
  users_.UnlockWrite();

  host_.ready_users = &users_;
  auto stranger = AccountOfUser(host_, 77);
  EXPECT_FALSE(stranger->BindServiceUser(false)) << "a user the table does not hold";
}

TEST_F(ServiceUserTest, AChangedUserIsDroppedSoThatAReloadGetsInAndIsBoundAgainAfterTheWait) {
  host_.ready_users = &users_;
  auto account = AccountOfUser(host_, kServiceUser);
  ASSERT_TRUE(account->BindServiceUser(false));
  account->SetSettingBits(kSettingServiceUserChanged);

  // The bind runs on its own thread; the reload below waits for every
  // binding to go, so it ends only because the bind dropped its holds.
  host_.user_change_wait = std::chrono::milliseconds(400);
  auto bind = std::async(std::launch::async, [&] { return account->BindServiceUser(false); });
  users_.ReplaceTable(BuiltTable({{kServiceUser, u"podatelna2"}}));
  ASSERT_EQ(bind.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(bind.get());
  EXPECT_EQ(BoundKey(*account), kServiceUser);
  EXPECT_EQ(static_cast<const UserEntry*>(account->service_context().user_entry), users_.FindUserByKey(kServiceUser))
      << "bound to the entry of the new table";
  EXPECT_EQ(account->settings() & kSettingServiceUserChanged, 0);
}

TEST_F(ServiceUserTest, AStopEndsTheWaitAfterAChangeWithinOneRound) {
  struct StopCase {
    const char* what;
    bool service_stops;  // else the account is told to stop
  };
  for (const StopCase c : {StopCase{"the service stops", true}, StopCase{"the account stops", false}}) {
    SCOPED_TRACE(c.what);
    host_.stop = false;
    host_.ready_users = &users_;
    host_.user_change_wait = std::chrono::seconds(10);
    auto account = AccountOfUser(host_, kServiceUser);
    ASSERT_TRUE(account->BindServiceUser(false));
    account->SetSettingBits(kSettingServiceUserChanged);
    auto bind = std::async(std::launch::async, [&] { return account->BindServiceUser(false); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto stopped_at = std::chrono::steady_clock::now();
    if (c.service_stops) {
      host_.stop = true;
    } else {
      account->session().ClearRunFlag();
    }
    ASSERT_EQ(bind.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::milliseconds(900));
    EXPECT_FALSE(bind.get()) << "a stopping account binds nobody";
    EXPECT_EQ(BoundKey(*account), -1);
  }
}

}  // namespace
}  // namespace vantorel
