// Stop and IsSyncRunning against real threads: one that has ended and one
// that waits on the session's wake event; the account's own sync thread
// started, stopped and started again, and a full resynchronisation asked
// of it with and without a wake.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mail/smtp/mail_account.h"
#include "mail_test_host.h"

namespace vantorel {
namespace {

MailProfileRow ThreadTestProfile() {
  MailProfileRow profile;
  profile.pdk = 7;
  profile.imap_srvr = u"imap.example.test";
  return profile;
}

std::uint32_t EndAtOnceRoutine(void* /*argument*/) { return 3; }

// Waits on the wake event until the run flag is cleared, as the sync loop
// does between its rounds.
std::uint32_t WaitForWakeRoutine(void* argument) {
  auto* session = static_cast<ImapSession*>(argument);
  while (session->IsRunning()) {
    (void)session->WakeEvent().Wait(5000);  // a time-out only goes round again
  }
  return 0;
}

TEST(MailAccountThreadTest, StopOnAnEndedThreadAnswersTrueAndClosesTheHandle) {
  mail_test::TestMailHost host;
  MailAccount account(&host, ThreadTestProfile(), {}, &host.log);
  NSquemot::ThreadHandle thread = NSquemot::StartThreadEx(0, EndAtOnceRoutine, nullptr);
  ASSERT_TRUE(thread.IsValid());
  while (!thread.HasEnded()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  account.AdoptSyncThread(std::move(thread));

  EXPECT_TRUE(account.Stop());
  EXPECT_FALSE(account.IsSyncRunning());
  EXPECT_TRUE(account.session().IsRunning()) << "an ended thread leaves the run flag alone";
}

TEST(MailAccountThreadTest, StopOnARunningThreadClearsTheRunFlagAndWakesIt) {
  mail_test::TestMailHost host;
  MailAccount account(&host, ThreadTestProfile(), {}, &host.log);
  account.AdoptSyncThread(NSquemot::StartThreadEx(0, WaitForWakeRoutine, &account.session()));
  while (account.session().WakeEvent().WaiterCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  EXPECT_TRUE(account.IsSyncRunning());
  EXPECT_FALSE(account.Stop());
  EXPECT_FALSE(account.session().IsRunning());
  EXPECT_TRUE(account.session().IsStopping());

  // The woken thread ends well before its own five-second time-out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (account.IsSyncRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(account.IsSyncRunning());
  EXPECT_TRUE(account.Stop());
}

TEST(MailAccountThreadTest, AnAccountWithoutThreadIsNotRunning) {
  mail_test::TestMailHost host;
  MailAccount account(&host, ThreadTestProfile(), {}, &host.log);
  EXPECT_FALSE(account.IsSyncRunning());
  EXPECT_TRUE(account.Stop());
}

// Waits up to `limit` for `done`.
template <typename Done>
bool Within(std::chrono::milliseconds limit, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(MailAccountThreadTest, StartSyncRunsOneThreadUntilAStopAndAgainAfterIt) {
  mail_test::TestMailHost host;
  MailAccount account(&host, ThreadTestProfile(), {}, &host.log);
  ASSERT_TRUE(account.StartSync());
  EXPECT_TRUE(account.IsSyncRunning());
  EXPECT_FALSE(account.StartSync()) << "a running worker keeps its one thread";

  EXPECT_FALSE(account.Stop());
  // The woken thread ends well before its own wait would.
  EXPECT_TRUE(Within(std::chrono::seconds(4), [&] { return account.Stop(); }));
  EXPECT_FALSE(account.IsSyncRunning());

  // A continue starts it again although the stop cleared the run flag.
  ASSERT_TRUE(account.StartSync());
  EXPECT_TRUE(account.session().IsRunning());
  EXPECT_TRUE(Within(std::chrono::seconds(1), [&] { return account.session().WakeEvent().WaiterCount() == 1; }));
  EXPECT_TRUE(account.IsSyncRunning());
  EXPECT_FALSE(account.Stop());
  EXPECT_TRUE(Within(std::chrono::seconds(4), [&] { return account.Stop(); }));
}

TEST(MailAccountThreadTest, AFullResynchronisationWakesTheThreadOnlyWhenSignalled) {
  // Without a thread: the request is kept, the wake event is set only when
  // signalled.
  for (const bool signal : {false, true}) {
    SCOPED_TRACE(signal);
    mail_test::TestMailHost host;
    MailAccount account(&host, ThreadTestProfile(), {}, &host.log);
    account.RequestFullSync(signal);
    EXPECT_TRUE(account.session().IsFullSyncRequested());
    EXPECT_EQ(account.session().WakeEvent().Wait(0), signal);
  }

  // With the thread waiting: only the signalled request reaches it before
  // its own wait ends, and its round answers the request.
  mail_test::TestMailHost host;
  MailAccount account(&host, ThreadTestProfile(), {}, &host.log);
  ASSERT_TRUE(account.StartSync());
  ASSERT_TRUE(Within(std::chrono::seconds(2), [&] { return account.session().WakeEvent().WaiterCount() == 1; }));
  account.RequestFullSync(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(account.session().IsFullSyncRequested());
  account.RequestFullSync(true);
  EXPECT_TRUE(Within(std::chrono::seconds(2), [&] { return !account.session().IsFullSyncRequested(); }));
  EXPECT_FALSE(account.Stop());
  EXPECT_TRUE(Within(std::chrono::seconds(4), [&] { return account.Stop(); }));
}

}  // namespace
}  // namespace vantorel
