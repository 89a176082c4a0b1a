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
#include <string>
#include <thread>
#include <vector>

#include "main_loop_world.h"
#include "server/instance/sub_services.h"

namespace vantorel {
namespace {

using test_support::Eventually;
using test_support::MainLoopWorld;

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

// Mail profiles whose load holds its host until the test lets it go.
class HeldProfiles final : public MailSyncProfiles {
 public:
  explicit HeldProfiles(std::atomic<bool>& release, std::atomic<bool>& entered)
      : release_(release), entered_(entered) {}
  [[nodiscard]] bool LoadProfiles(bool /*full*/, MailSyncWorkerMap& /*workers*/) override {
    entered_ = true;
    while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }

 private:
  std::atomic<bool>& release_;
  std::atomic<bool>& entered_;
};

TEST(SubServiceHostsTest, AStopOutlastedByItsHostLeavesTheObjectToTheHost) {
  std::atomic<bool> release{false};
  std::atomic<bool> entered{false};
  MainLoopWorld loop;
  loop.environment.seams.mail_sync_profiles = [&](ServerInstance& /*instance*/) {
    return std::make_unique<HeldProfiles>(release, entered);
  };
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  HostThread host(true, loop);
  ASSERT_TRUE(Eventually([&] { return instance.mail_sync_service() != nullptr; }));
  const std::weak_ptr<InstanceService> object = instance.mail_sync_service();
  auto* mail_sync = static_cast<MailSyncService*>(object.lock().get());
  ASSERT_TRUE(Eventually([&] { return (mail_sync->State() & kMailSyncDatabaseReady) != 0; }));
  mail_sync->Signal(kMailSyncReload);
  ASSERT_TRUE(Eventually([&] { return entered.load(); }));

  // The loop gives up on the host after its (shortened) wait; the instance
  // is taken down while the host still runs.
  loop.Stop();
  EXPECT_FALSE(loop.world.log.captured.Texts(kMsgInstanceEnded).empty());
  EXPECT_FALSE(object.expired());
  release = true;
  host.Join();
  EXPECT_TRUE(object.expired());
}

TEST(SubServiceHostsTest, AWakeOfTheMailSynchronisationAloneIsAnsweredByOnePass) {
  // The message counter never reads, so that every pass of the host asks
  // for it again: the count of its calls is the count of passes.
  MainLoopWorld loop;
  const std::u16string counter_call = u"{call prgetimapmsgid}";
  loop.world.driver.responses[counter_call] = test_support::FakeResponse{.code = SQL_ERROR};
  const auto asks = [&] {
    const std::lock_guard<std::mutex> hold(loop.world.driver.mutex);
    return loop.world.driver.runs[counter_call];
  };
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  // The main loop waits long, so that nothing else wakes the host.
  instance.set_base_loop_timeout(600000);
  loop.Service()->WakeAndWait();
  HostThread host(true, loop);
  ASSERT_TRUE(Eventually([&] { return instance.mail_sync_service() != nullptr; }));
  const auto mail_sync = instance.mail_sync_service();
  ASSERT_TRUE(Eventually([&] { return StateOf(*mail_sync) == NSquemot::kServiceRunning; }));
  mail_sync->loop_timeout().store(600000);
  // The first wake ends the wait that began with the short time-out.
  mail_sync->WakeAndWait();
  for (int wake = 0; wake < 3; ++wake) {
    const size_t before = asks();
    mail_sync->WakeAndWait();
    EXPECT_EQ(asks(), before + 1);
  }
  EXPECT_EQ(StateOf(*mail_sync), NSquemot::kServiceRunning);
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
