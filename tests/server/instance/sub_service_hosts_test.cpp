// The mail-synchronisation and SMS hosts beside a running main loop: their
// start against the instance's state, pause and continue with the main
// service, wakes, parameter changes, the SMS settings file, and a stop that
// a host never answers.
#include "server/instance/sub_service_hosts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "main_loop_world.h"
#include "scripted_profiles.h"
#include "server/instance/sub_services.h"

namespace vantorel {
namespace {

using test_support::Eventually;
using test_support::MainLoopWorld;
using test_support::ScriptedProfiles;

constexpr const char* kMailSyncName = "vantorel_Alpha_MailSync";
constexpr const char* kSmsName = "vantorel_Alpha_SMSServer";

// A host on a thread of the test; when it goes, the instance is stopped
// and the host joined.
class HostThread {
 public:
  HostThread(bool mail_sync, MainLoopWorld& loop)
      : loop_(loop), thread_([mail_sync, &table = loop.world.table] {
          if (mail_sync) {
            RunMailSyncService(kMailSyncName, table);
          } else {
            RunSmsService(kSmsName, table);
          }
        }) {}
  ~HostThread() {
    if (!thread_.joinable()) return;
    loop_.Stop();
    thread_.join();
  }
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  MainLoopWorld& loop_;
  std::thread thread_;
};

uint32_t StateOf(const NSquemot::Service& service) { return service.status().current_state.load(); }

TEST(SubServiceHostsTest, PauseAndContinueFollowWhoPausedTheMailSynchronisation) {
  MainLoopWorld loop;
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  HostThread host(true, loop);
  ASSERT_TRUE(Eventually([&] { return instance.mail_sync_service() != nullptr; }));
  const auto mail_sync = instance.mail_sync_service();
  const auto main = loop.Service();
  EXPECT_EQ(mail_sync->name(), kConsoleMailSyncName);
  ASSERT_TRUE(Eventually([&] { return StateOf(*mail_sync) == NSquemot::kServiceRunning; }));

  // Paused by the instance: the continue continues it as well.
  main->PauseAndWait();
  EXPECT_NE(instance.State() & kInstanceMailSyncPausedWith, 0);
  EXPECT_EQ(StateOf(*mail_sync), NSquemot::kServicePaused);
  main->ContinueAndWait();
  ASSERT_TRUE(Eventually([&] { return StateOf(*mail_sync) == NSquemot::kServiceRunning; }))
      << StateOf(*mail_sync) << " " << int(instance.State()) << " " << StateOf(*main);

  // Paused on its own: the instance leaves it paused.
  mail_sync->PauseAndWait();
  main->PauseAndWait();
  EXPECT_EQ(instance.State() & kInstanceMailSyncPausedWith, 0);
  main->ContinueAndWait();
  EXPECT_EQ(StateOf(*main), NSquemot::kServiceRunning);
  EXPECT_EQ(StateOf(*mail_sync), NSquemot::kServicePaused);

  // Its continue continues a paused main service first.
  main->PauseAndWait();
  mail_sync->ContinueAndWait();
  EXPECT_EQ(StateOf(*main), NSquemot::kServiceRunning);
  EXPECT_EQ(instance.State() & kInstancePaused, 0);
  EXPECT_EQ(StateOf(*mail_sync), NSquemot::kServiceRunning);

  mail_sync->WakeAndWait();
  loop.Stop();
  host.Join();
  EXPECT_EQ(StateOf(*mail_sync), NSquemot::kServiceStopPending);
}

TEST(SubServiceHostsTest, AHostWaitsForAStartingInstanceAndLeavesAStoppingOne) {
  MainLoopWorld loop;
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  instance.SetStateBits(kInstanceStarting);
  {
    HostThread host(false, loop);
    // Begins after its wait although the instance still starts.
    ASSERT_TRUE(Eventually([&] { return instance.sms_service() != nullptr; }));
    instance.ClearStateBits(kInstanceStarting);
    instance.sms_service()->WakeAndWait();
    StopSubServiceAndWait(instance.sms_service());
    host.Join();
  }
  EXPECT_EQ(instance.sms_service(), nullptr);

  instance.SetStateBits(kInstanceStopping);
  HostThread late(true, loop);
  late.Join();
  EXPECT_EQ(instance.mail_sync_service(), nullptr);
}

TEST(SubServiceHostsTest, AStopOutlastedByItsHostLeavesTheObjectToTheHost) {
  MainLoopWorld loop;
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  HostThread host(true, loop);
  ASSERT_TRUE(Eventually([&] { return instance.mail_sync_service() != nullptr; }));
  const std::weak_ptr<InstanceService> object = instance.mail_sync_service();
  auto* mail_sync = static_cast<MailSyncService*>(object.lock().get());
  ASSERT_TRUE(Eventually([&] { return (mail_sync->State() & kMailSyncDatabaseReady) != 0; }));
  // A reader of the workers holds the instance's entry lock: the reload
  // waits for it, and so does the host's end.
  instance.entry_lock().lock_shared();
  mail_sync->Signal(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // The loop gives up on the host after its (shortened) wait; the instance
  // is taken down while the host still runs.
  loop.Stop();
  EXPECT_FALSE(loop.world.log.captured.Texts(kMsgInstanceEnded).empty());
  EXPECT_FALSE(object.expired());
  instance.entry_lock().unlock_shared();
  host.Join();
  EXPECT_TRUE(object.expired());
}

// The number of profile loads the log tells of.
std::size_t ProfileLoads(MainLoopWorld& loop) {
  return loop.world.log.captured.Texts(kMsgMailProfilesLoaded).size() +
         loop.world.log.captured.Texts(kMsgMailProfileLoadFailed).size();
}

TEST(SubServiceHostsTest, AWakeOfTheMailSynchronisationAloneIsAnsweredByOnePass) {
  MainLoopWorld loop;
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  // The main loop waits long, so that nothing else wakes the host.
  instance.set_base_loop_timeout(600000);
  loop.Service()->WakeAndWait();
  HostThread host(true, loop);
  ASSERT_TRUE(Eventually([&] { return instance.mail_sync_service() != nullptr; }));
  const auto mail_sync = std::static_pointer_cast<MailSyncService>(instance.mail_sync_service());
  ASSERT_TRUE(Eventually([&] { return StateOf(*mail_sync) == NSquemot::kServiceRunning; }));
  ASSERT_TRUE(Eventually([&] { return (mail_sync->State() & kMailSyncDatabaseReady) != 0; }));
  ASSERT_TRUE(Eventually([&] { return ProfileLoads(loop) == 1; }));
  mail_sync->loop_timeout().store(600000);
  // The first wake ends the wait that began with the short time-out.
  mail_sync->WakeAndWait();
  // Each wake is one pass: a reload asked without a wake of its own is
  // carried out once, at the top of the pass after it.
  for (int wake = 0; wake < 3; ++wake) {
    const std::size_t before = ProfileLoads(loop);
    mail_sync->SetStateBits(kMailSyncReload);
    mail_sync->WakeAndWait();
    EXPECT_TRUE(Eventually([&] { return ProfileLoads(loop) == before + 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ProfileLoads(loop), before + 1);
  }
  EXPECT_EQ(StateOf(*mail_sync), NSquemot::kServiceRunning);
}

// A reload asked while a load waits for the instance is not lost with the
// request the load answers: another load follows.
TEST(SubServiceHostsTest, AReloadAskedDuringALoadIsCarriedOutAfterIt) {
  MainLoopWorld loop;
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  HostThread host(true, loop);
  ASSERT_TRUE(Eventually([&] { return instance.mail_sync_service() != nullptr; }));
  const auto mail_sync = std::static_pointer_cast<MailSyncService>(instance.mail_sync_service());
  ASSERT_TRUE(Eventually([&] { return ProfileLoads(loop) == 1; }));
  const std::size_t before = ProfileLoads(loop);

  // A reader holds the instance: the load that takes the request waits.
  instance.entry_lock().lock_shared();
  mail_sync->Signal(true);
  const bool taken = Eventually([&] { return (mail_sync->State() & kMailSyncReload) == 0; });
  // A profile saved meanwhile asks again.
  mail_sync->Signal(true);
  instance.entry_lock().unlock_shared();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(Eventually([&] { return ProfileLoads(loop) == before + 2; }));
}

// No profile loads before the message counter was read: a reload asked
// meanwhile waits, while each pass tries the counter again, and the first
// pass after a read that works carries the reload out.
TEST(SubServiceHostsTest, AReloadAskedBeforeTheCounterWasReadLoadsNothingAndTheFirstPassAfterTheReadLoads) {
  MainLoopWorld loop;
  const std::u16string counter_call = u"{call prgetimapmsgid}";
  loop.world.driver.responses[counter_call] = test_support::FakeResponse{.code = SQL_ERROR};
  loop.world.driver.responses[u"{call prgetprofiles}"] = ScriptedProfiles(2);
  const auto counter_reads = [&] {
    const std::lock_guard<std::mutex> hold(loop.world.driver.mutex);
    return loop.world.driver.runs[counter_call];
  };
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  HostThread host(true, loop);
  ASSERT_TRUE(Eventually([&] { return instance.mail_sync_service() != nullptr; }));
  const auto mail_sync = std::static_pointer_cast<MailSyncService>(instance.mail_sync_service());
  ASSERT_TRUE(Eventually([&] { return StateOf(*mail_sync) == NSquemot::kServiceRunning; }));
  const auto has_worker = [&](int64_t key) {
    const std::shared_lock<std::shared_mutex> hold(instance.entry_lock());
    return mail_sync->FindWorker(key) != nullptr;
  };

  mail_sync->loop_timeout().store(600000);
  mail_sync->Signal(true);
  for (int pass = 0; pass < 3; ++pass) {
    const std::size_t before = counter_reads();
    mail_sync->WakeAndWait();
    EXPECT_GT(counter_reads(), before) << "every pass tries the counter again";
  }
  EXPECT_EQ(ProfileLoads(loop), 0U);
  EXPECT_EQ(mail_sync->State() & kMailSyncDatabaseReady, 0);
  EXPECT_NE(mail_sync->State() & kMailSyncReload, 0) << "the request waits for the counter";
  EXPECT_FALSE(has_worker(1));

  {
    const std::lock_guard<std::mutex> hold(loop.world.driver.mutex);
    loop.world.driver.responses[counter_call] =
        test_support::FakeResponse{.sets = {test_support::FakeResultSet{1, {{u"40"}}}}};
  }
  // The pass this wake ends reads the counter; the next one loads, with no
  // wake of its own.
  mail_sync->WakeAndWait();
  EXPECT_NE(mail_sync->State() & kMailSyncDatabaseReady, 0);
  EXPECT_EQ(mail_sync->message_counter(), 40);
  ASSERT_TRUE(Eventually([&] { return ProfileLoads(loop) == 1; }));
  EXPECT_EQ(loop.world.log.captured.Texts(kMsgMailProfilesLoaded).size(), 1U);
  EXPECT_TRUE(Eventually([&] { return has_worker(1) && has_worker(2); }));
  EXPECT_EQ(mail_sync->State() & kMailSyncReload, 0);
  const std::size_t reads = counter_reads();
  mail_sync->WakeAndWait();
  EXPECT_EQ(counter_reads(), reads) << "a counter once read is not read again";
  EXPECT_EQ(ProfileLoads(loop), 1U);
}

// Request threads look workers up under a read hold while the loop removes
// and reloads them under its write hold; a worker found is whole.
TEST(SubServiceHostsTest, WorkersAreFoundUnderAReadHoldWhileTheLoopRemovesThem) {
  constexpr int kProfiles = 8;
  MainLoopWorld loop;
  loop.world.driver.responses[u"{call prgetprofiles}"] = ScriptedProfiles(kProfiles);
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  HostThread host(true, loop);
  ASSERT_TRUE(Eventually([&] { return instance.mail_sync_service() != nullptr; }));
  const auto mail_sync = std::static_pointer_cast<MailSyncService>(instance.mail_sync_service());
  const auto found = [&](int64_t key) {
    const std::shared_lock<std::shared_mutex> hold(instance.entry_lock());
    const MailAccount* worker = mail_sync->FindWorker(key);
    return worker != nullptr && worker->profile_id() == key;
  };
  ASSERT_TRUE(Eventually([&] { return found(kProfiles); }));

  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  constexpr int kReaders = 4;
  std::vector<std::thread> readers;
  readers.reserve(kReaders);
  for (int reader = 0; reader < kReaders; ++reader) {
    readers.emplace_back([&] {
      while (!done) {
        for (int64_t key = 1; key <= kProfiles; ++key) {
          const std::shared_lock<std::shared_mutex> hold(instance.entry_lock());
          if (const MailAccount* worker = mail_sync->FindWorker(key)) {
            if (worker->profile_id() != key || worker->session().AccountId() != key) ++wrong;
          }
        }
      }
    });
  }
  for (int round = 0; round < 5; ++round) {
    for (int64_t key = 1 + round % 2; key <= kProfiles; key += 2) mail_sync->RequestRemoval(key);
    mail_sync->WakeAndWait();
    mail_sync->Signal(true);
    mail_sync->WakeAndWait();
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  // The last reload gave every profile its worker again.
  EXPECT_TRUE(Eventually([&] {
    for (int64_t key = 1; key <= kProfiles; ++key) {
      if (!found(key)) return false;
    }
    return true;
  }));
}

// A modem that accepts a section unless it holds "fail", and counts.
class CountingModem final : public SmsTransportProvider {
 public:
  explicit CountingModem(std::vector<std::string>& configured) : configured_(configured) {}
  [[nodiscard]] bool Configure(const char* text, int64_t length) override {
    const std::string section(text, static_cast<size_t>(length));
    if (section.find("fail") != std::string::npos) return false;
    configured_.push_back(section);
    return true;
  }
  bool Start(bool /*force*/) override {
    running_ = true;
    return true;
  }
  bool Close() override {
    running_ = false;
    return true;
  }
  bool IsOpen() override { return running_; }
  bool IsRunning() override { return running_; }
  void Wake() override {}

 private:
  std::vector<std::string>& configured_;
  bool running_ = false;
};

TEST(SubServiceHostsTest, TheSmsSettingsFileGivesItsModemSections) {
  struct FileCase {
    const char* what;
    std::string text;
    std::vector<std::string> sections;
  };
  const FileCase cases[] = {
      {"two sections, one header in lower case",
       "[MODEM]\nport=/dev/a\n[modem]\n  port = /dev/b  # second\n",
       {"port=/dev/a\n", "port = /dev/b\n"}},
      {"lines before the first section and other sections",
       "port=/dev/x\n[OTHER]\nkey=1\n[MODEM]\n\n# only a comment\nport=/dev/c\nspeed=9600\n",
       {"port=/dev/c\nspeed=9600\n"}},
      {"an empty section", "[MODEM]\n[MODEM]\nport=/dev/d\n", {"", "port=/dev/d\n"}},
      {"no file", "", {}},
  };
  test_support::TemporaryDirectory directory;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = directory.path() + "/sms.cfg";
    if (c.text.empty()) {
      std::remove(path.c_str());
    } else {
      std::ofstream(path, std::ios::trunc) << c.text;
    }
    EXPECT_EQ(ReadModemSections(path), c.sections);
  }
}

TEST(SubServiceHostsTest, TheSmsServiceConfiguresItsModemsAndReadsThemAgainOnAParameterChange) {
  std::vector<std::string> configured;  // written by the host thread only while the test waits
  MainLoopWorld loop;
  loop.environment.seams.sms_modem_provider = [&configured] { return std::make_unique<CountingModem>(configured); };
  const std::string file = loop.world.base() + "Alpha_smsservice.cfg";
  std::ofstream(file) << "ignored=1\n[MODEM]\nport=/dev/a\n[Modem]\nport=/dev/fail\n[modem]\nport=/dev/b\n";
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  HostThread host(false, loop);
  ASSERT_TRUE(Eventually([&] { return instance.sms_service() != nullptr; }));
  auto first = std::static_pointer_cast<SmsService>(instance.sms_service());
  ASSERT_NE(first->spooler(), nullptr);
  first->WakeAndWait();
  EXPECT_EQ(configured, (std::vector<std::string>{"port=/dev/a\n", "port=/dev/b\n"}));
  EXPECT_EQ(first->spooler()->ProviderCount(), 2U);
  int running = 0;
  first->spooler()->ForEachProvider([&running](SmsTransportProvider& provider) { running += provider.IsRunning(); });
  EXPECT_EQ(running, 2);

  std::ofstream(file, std::ios::trunc) << "[MODEM]\nport=/dev/c\n";
  first->request(NSquemot::kRequestParamChange)->Set();
  first.reset();
  ASSERT_TRUE(Eventually([&] {
    const auto now = std::static_pointer_cast<SmsService>(instance.sms_service());
    return now && now->spooler()->ProviderCount() == 1;
  }));
  instance.sms_service()->WakeAndWait();
  EXPECT_EQ(configured.back(), "port=/dev/c\n");
  loop.Stop();
}

}  // namespace
}  // namespace vantorel
