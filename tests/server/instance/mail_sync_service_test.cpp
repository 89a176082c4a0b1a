// The mail-synchronisation service of a started instance (scripted
// database, canonical definitions, no main loop): the message counter read
// when the service is made and the Message-IDs of many threads, the marks a
// user change and a reload of the users leave on the workers, and the
// workers' counters in the hourly statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "mail/smtp/mail_account.h"
#include "main_loop_world.h"
#include "scripted_profiles.h"
#include "server/instance/instance_service_main.h"
#include "server/instance/sub_services.h"
#include "statistics/statistics.h"
#include "user_fakes.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

using test_support::FakeResponse;
using test_support::FakeResultSet;
using test_support::MainLoopWorld;

const std::u16string kCounterCall = u"{call prgetimapmsgid}";

class MailSyncServiceTest : public ::testing::Test {
 protected:
  // An instance whose store holds messages up to 500 and whose host list
  // names a wildcard before its plain name. Its main loop does not run: the
  // tests drive the service themselves.
  void Start() {
    world_.world.driver.responses[kCounterCall] = FakeResponse{.sets = {FakeResultSet{1, {{u"500"}}}}};
    // Profiles 1 and 2 of service user 900 and profile 3 of user 901.
    world_.world.driver.responses[u"{call prgetprofiles}"] =
        test_support::ScriptedProfiles({{1, 900}, {2, 900}, {3, 901}});
    CreateInstance();
    service_ = std::make_shared<MailSyncService>(instance(), "mail-sync-test");
  }
  void CreateInstance() {
    world_.environment.waits.user_change_wait = std::chrono::milliseconds(100);
    world_.environment.waits.mail_worker_end_step = std::chrono::milliseconds(5);
    instance_.emplace(ServerInstance::Create("vantorel_Alpha", world_.environment));
    ASSERT_FALSE(instance().IsUnusable());
  }
  // The service's own load makes the three workers; the sync threads of 1
  // and 3 run.
  void LoadWorkers() {
    {
      const std::unique_lock<std::shared_mutex> entry(instance().entry_lock());
      ASSERT_TRUE(service_->LoadProfiles(instance().log()));
    }
    ASSERT_EQ(service_->WorkerCount(), 3U);
    ASSERT_TRUE(Account(1).StartSync());
    ASSERT_TRUE(Account(3).StartSync());
  }
  ServerInstance& instance() { return **instance_; }
  MailAccount& Account(std::int64_t profile) {
    const std::shared_lock<std::shared_mutex> hold(instance().entry_lock());
    MailAccount* worker = service_->FindWorker(profile);
    EXPECT_NE(worker, nullptr) << profile;
    return *worker;
  }

  MainLoopWorld world_{"hostname = *.example.test, Mail.Example.Test, www.example.test\n"};
  std::optional<InstanceOwner> instance_;
  std::shared_ptr<MailSyncService> service_;
};

// The parts of "vantorel.<counter>.<hex>@<host>".
struct MessageIdParts {
  std::int64_t counter = -1;
  std::string host;
  bool well_formed = false;
};

MessageIdParts ParseMessageId(std::string_view text) {
  MessageIdParts parts;
  constexpr std::string_view kLead = "vantorel.";
  if (!text.starts_with(kLead)) return parts;
  text.remove_prefix(kLead.size());
  const auto [after_counter, counter_error] = std::from_chars(text.data(), text.data() + text.size(), parts.counter);
  if (counter_error != std::errc() || *after_counter != '.') return parts;
  const char* hex = after_counter + 1;
  std::uint64_t random = 0;
  const auto [after_hex, hex_error] = std::from_chars(hex, text.data() + text.size(), random, 16);
  if (hex_error != std::errc() || *after_hex != '@' || (*hex == '0' && after_hex - hex > 1)) return parts;
  parts.host.assign(after_hex + 1, text.data() + text.size());
  parts.well_formed = std::none_of(hex, after_hex, [](char c) { return c >= 'A' && c <= 'F'; });
  return parts;
}

TEST_F(MailSyncServiceTest, EightThreadsGetDistinctNumbersAboveTheStoredCounter) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NE(service_->State() & kMailSyncDatabaseReady, 0) << "the counter was read when the service was made";
  EXPECT_EQ(service_->message_counter(), 500);

  constexpr int kThreads = 8;
  constexpr int kIds = 1000;
  std::vector<std::vector<std::pair<std::int64_t, std::string>>> made(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIds; ++i) {
        std::array<char, kMessageIdBuffer> text{};
        std::int64_t counter = 0;
        const std::size_t length = service_->NewMessageId(text, counter);
        made[t].emplace_back(counter, std::string(text.data(), length));
        // Stored message numbers come from the same counter.
        if (i % 100 == 0) made[t].emplace_back(service_->NextMessageNumber(), std::string());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::int64_t> counters;
  std::size_t handed_out = 0;
  for (const auto& ids : made) {
    for (const auto& [counter, text] : ids) {
      ++handed_out;
      counters.insert(counter);
      if (text.empty()) continue;
      const MessageIdParts parts = ParseMessageId(text);
      ASSERT_TRUE(parts.well_formed) << text;
      EXPECT_EQ(parts.counter, counter) << text;
      EXPECT_EQ(parts.host, "mail.example.test") << "the first plain configured name";
    }
  }
  EXPECT_EQ(counters.size(), handed_out) << "no number twice";
  EXPECT_EQ(*counters.begin(), 501);
  EXPECT_EQ(*counters.rbegin(), 500 + static_cast<std::int64_t>(handed_out));
  EXPECT_EQ(service_->message_counter(), *counters.rbegin());
}

TEST_F(MailSyncServiceTest, AnUnreadCounterLeavesTheServiceNotReady) {
  world_.world.driver.responses[kCounterCall] = FakeResponse{.code = SQL_ERROR};
  CreateInstance();
  ASSERT_FALSE(HasFatalFailure());
  MailSyncService service(instance(), "mail-sync-test");
  EXPECT_EQ(service.State() & kMailSyncDatabaseReady, 0);
  std::array<char, kMessageIdBuffer> text{};
  std::int64_t counter = 0;
  (void)service.NewMessageId(text, counter);
  EXPECT_EQ(counter, 1);
  // A later read that works takes the stored value.
  {
    const std::lock_guard<std::mutex> hold(world_.world.driver.mutex);
    world_.world.driver.responses[kCounterCall] = FakeResponse{.sets = {FakeResultSet{1, {{u"70"}}}}};
  }
  EXPECT_TRUE(service.LoadImapMessageIdCounter());
  EXPECT_NE(service.State() & kMailSyncDatabaseReady, 0);
  EXPECT_EQ(service.NextMessageNumber(), 71);
}

// The user of `key` in the context's current table.
UserEntry* ContextUser(AppContext& context, std::int64_t key) { return context.user_manager().FindUserByKey(key); }

TEST_F(MailSyncServiceTest, AUserChangeMarksTheRunningWorkersOfThatUserWhoBindTheUserAgain) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  AppContext* context = instance().app_context();
  ASSERT_NE(context, nullptr);
  context->user_manager().ReplaceTable(test_support::BuiltTable({{900, u"podatelna"}, {901, u"other"}}));
  instance().set_mail_sync_service(service_);
  LoadWorkers();
  ASSERT_FALSE(HasFatalFailure());

  // Workers bind their service users through the context's user manager.
  ASSERT_TRUE(Account(1).BindServiceUser(false));
  ASSERT_TRUE(Account(3).BindServiceUser(false));
  EXPECT_EQ(Account(1).service_user_manager(), &context->user_manager());

  // A writer on user 900's entry tells the service first; the running
  // worker of that user lets the entry go at its next bind, the writer gets
  // in, and after the wait the worker binds again.
  UserEntry* changed = ContextUser(*context, 900);
  auto writer = std::async(std::launch::async, [&] {
    changed->LockWrite(context->UsersWebServer(), context->UsersMailSync());
    changed->UnlockWrite();
  });
  ASSERT_TRUE(test_support::Eventually([&] { return (Account(1).settings() & kSettingServiceUserChanged) != 0; }));
  EXPECT_EQ(Account(2).settings() & kSettingServiceUserChanged, 0) << "its thread does not run";
  EXPECT_EQ(Account(3).settings() & kSettingServiceUserChanged, 0) << "another user";
  EXPECT_TRUE(Account(1).BindServiceUser(false));
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(static_cast<const UserEntry*>(Account(1).service_context().user_entry), changed);

  // A reload of the users flags every running worker.
  context->UsersMailSync()->FlagWorkers(kMailWorkerUsersChanged);
  EXPECT_NE(Account(1).settings() & kSettingServiceUserChanged, 0);
  EXPECT_EQ(Account(2).settings() & kSettingServiceUserChanged, 0);
  EXPECT_NE(Account(3).settings() & kSettingServiceUserChanged, 0);
  EXPECT_FALSE(service_->MarkServiceUserChanged(902)) << "no worker of that user";

  // A marked binding goes with the mark, so a release finds none left.
  EXPECT_FALSE(Account(1).BindServiceUser(true));
  EXPECT_FALSE(Account(3).BindServiceUser(true));
  EXPECT_EQ(Account(3).service_context().flags & NSquemot::kContextHoldsUser, 0);
  instance().set_mail_sync_service(nullptr);
  EXPECT_EQ(context->UsersMailSync(), nullptr) << "no service, no seam";
}

// A reload of the users holds the main database's mutex when it tells the
// service, and a profile load holds the instance's entry lock for writing
// when it waits for that mutex: the notifications and the statistics must
// not wait for the entry lock.
TEST_F(MailSyncServiceTest, NotificationsAndStatisticsGetThroughWhileALoadHoldsTheEntryLock) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  LoadWorkers();
  ASSERT_FALSE(HasFatalFailure());
  MailAccount& running = Account(1);
  instance().entry_lock().lock();
  auto reload = std::async(std::launch::async, [&] {
    const auto database = instance().LockMainDatabaseForever();
    service_->FlagWorkers(kMailWorkerUsersChanged);
    const bool marked = service_->MarkServiceUserChanged(901);
    MailStatistics statistics;
    service_->StatisticsDelta(statistics, nullptr);
    return marked && statistics.mailboxes == 3U;
  });
  const bool through = reload.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  instance().entry_lock().unlock();
  ASSERT_TRUE(through) << "waited for the entry lock";
  EXPECT_TRUE(reload.get());
  EXPECT_NE(running.settings() & kSettingServiceUserChanged, 0);
}

TEST_F(MailSyncServiceTest, StatisticsGiveTheWorkersCountersAsDifferencesAndARollOverMarksTheMailPart) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  LoadWorkers();
  ASSERT_FALSE(HasFatalFailure());
  const auto count = [&](std::int64_t profile, int operations, int lines, int handed) {
    for (int i = 0; i < operations; ++i) Account(profile).CountOperationRecorded();
    for (int i = 0; i < lines; ++i) Account(profile).CountUntaggedLine();
    for (int i = 0; i < handed; ++i) Account(profile).CountHandedOver();
  };
  count(1, 3, 10, 2);
  count(3, 1, 4, 0);
  service_->loop_timeout().store(1234);
  service_->AddRequestCount(kPauseCount + kContinueCount);

  MailStatistics first;
  service_->StatisticsDelta(first, nullptr);
  EXPECT_EQ(first.profiles.at(1), (MailProfileCounters{3, 0, 10, 2, 0}));
  EXPECT_EQ(first.profiles.at(2), (MailProfileCounters{}));
  EXPECT_EQ(first.profiles.at(3), (MailProfileCounters{1, 0, 4, 0, 0}));
  EXPECT_EQ(first.mailboxes, 3U);
  EXPECT_EQ(first.looptime, 1234U);
  EXPECT_EQ(first.service_controls.word, kPauseCount + kContinueCount);

  count(1, 1, 5, 0);
  service_->AddRequestCount(kSaveCount);
  MailStatistics second;
  service_->StatisticsDelta(second, &first);
  EXPECT_EQ(second.profiles.at(1), (MailProfileCounters{1, 0, 5, 0, 0}));
  EXPECT_EQ(second.profiles.at(3), (MailProfileCounters{}));
  EXPECT_EQ(second.service_controls.word, kSaveCount);
  // A profile the earlier record did not know counts from nothing.
  first.profiles.erase(3);
  service_->StatisticsDelta(second, &first);
  EXPECT_EQ(second.profiles.at(3), (MailProfileCounters{1, 0, 4, 0, 0}));

  Statistics statistics(instance());
  statistics.NextSlot();
  EXPECT_EQ(statistics.SlotAt(statistics.CurrentSlotIndex()).flags & kSlotMailPresent, 0) << "no service yet";
  instance().set_mail_sync_service(service_);
  statistics.NextSlot();
  const StatisticsSlot& slot = statistics.SlotAt(statistics.CurrentSlotIndex());
  EXPECT_NE(slot.flags & kSlotMailPresent, 0);
  EXPECT_EQ(slot.mail.mailboxes, 3U);
  EXPECT_EQ(slot.mail.profiles.at(1).notifications, 15U);
  instance().set_mail_sync_service(nullptr);
}

}  // namespace
}  // namespace vantorel
