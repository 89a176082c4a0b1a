// The SMS service of a running instance with the real store on the live
// SMS tables: providers from the settings file, a rebuild on a parameter
// change, and the periodic flush; and the instance's own store, made from
// its settings' connection and database.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions/login_sms.h"
#include "foundation/text/utf.h"
#include "installation/sms_live_schema.h"
#include "instance_fakes.h"
#include "main_loop_world.h"
#include "modem/modem_test_support.h"
#include "platform/event.h"
#include "server/instance/sub_service_hosts.h"
#include "server/instance/sub_services.h"
#include "server/seams/instance_seams.h"
#include "server/seams/instance_sms_spooler.h"

namespace vantorel {
namespace {

using test_support::Eventually;
using test_support::MainLoopWorld;
using test_support::Row;
using test_support::RowSet;

// A provider that starts when asked and counts its deletions.
class SmsServiceTestProvider final : public SMSTransportProvider {
 public:
  explicit SmsServiceTestProvider(std::atomic<int>& deleted) : deleted_(deleted) {}
  ~SmsServiceTestProvider() override { ++deleted_; }
  SmsServiceTestProvider(const SmsServiceTestProvider&) = delete;
  SmsServiceTestProvider& operator=(const SmsServiceTestProvider&) = delete;
  bool Start(bool /*force*/) override {
    running_ = true;
    return true;
  }
  bool Close() override {
    running_ = false;
    return SMSTransportProvider::Close();
  }
  bool IsOpen() override { return running_; }
  bool IsRunning() override { return running_; }
  void Wake() override {}

 private:
  std::atomic<int>& deleted_;
  std::atomic<bool> running_{false};
};

class SmsServiceLive : public test_support::SmsLiveSchema {
 protected:
  static SMSSpooler& StoreOf(ServerInstance& instance) {
    auto service = std::static_pointer_cast<SmsService>(instance.sms_service());
    return static_cast<InstanceSmsSpooler*>(service->spooler())->spooler();
  }
  std::string Count(const std::u16string& sql) {
    const RowSet rows = Query(sql);
    return rows.empty() || rows[0].empty() || !rows[0][0] ? "" : *rows[0][0];
  }
};

// Runs the service host as the program does. On every way out of a test,
// a failed assertion included, it stops the instance and joins the host,
// so a failure ends the test and not the process.
class SmsServiceHost {
 public:
  explicit SmsServiceHost(MainLoopWorld& loop)
      : loop_(loop), thread_([&table = loop.world.table] { RunSmsService("vantorel_Alpha_SMSServer", table); }) {}
  ~SmsServiceHost() {
    loop_.Stop();
    thread_.join();
  }
  SmsServiceHost(const SmsServiceHost&) = delete;
  SmsServiceHost& operator=(const SmsServiceHost&) = delete;

 private:
  MainLoopWorld& loop_;
  std::thread thread_;
};

TEST_F(SmsServiceLive, TheServiceRunsTheStoreWithItsProvidersAndFlushesWhileItRuns) {
  std::atomic<int> deleted{0};
  MainLoopWorld loop;
  loop.environment.seams.sms_spooler = [this](ServerInstance& instance) -> std::unique_ptr<SmsSpooler> {
    return std::make_unique<InstanceSmsSpooler>(std::make_unique<SMSSpooler>(scratch_params_, name_, &instance.log()));
  };
  loop.environment.seams.sms_modem_provider = [&deleted] { return std::make_unique<SmsServiceTestProvider>(deleted); };
  loop.environment.waits.sms_flush_period = std::chrono::milliseconds(20);
  const std::string file = loop.world.base() + "Alpha_smsservice.cfg";
  // The second section gives no id: configured, but refused by the store.
  std::ofstream(file) << "[MODEM]\nNAME: GSM\nID: 5\n[MODEM]\nNAME: Spare\n";
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  const SmsServiceHost host(loop);
  ASSERT_TRUE(Eventually([&] { return instance.sms_service() != nullptr; }));
  {
    auto service = std::static_pointer_cast<SmsService>(instance.sms_service());
    service->WakeAndWait();
    SMSSpooler& store = StoreOf(instance);
    ASSERT_TRUE(store.loaded()) << test_support::Joined(log_);
    EXPECT_EQ(service->spooler()->ProviderCount(), 1U);
    EXPECT_EQ(deleted.load(), 1);
    int running = 0;
    service->spooler()->ForEachProvider([&running](SmsTransportProvider& provider) {
      running += provider.IsRunning();
      EXPECT_EQ(provider.Id(), 5);
    });
    EXPECT_EQ(running, 1);
    EXPECT_EQ(Count(u"SELECT count(*) FROM tblsmsfolders WHERE name = 'GSM' AND parent = 2"), "1");
    // The login's SMS factor goes through the instance's store: loaded,
    // with a provider open.
    LoginSmsService* login_sms = service->spooler()->LoginSms();
    ASSERT_NE(login_sms, nullptr);
    EXPECT_FALSE(login_sms->Faulty());
    EXPECT_TRUE(login_sms->AnyTransportOpen());

    // A row write refused while another thread holds the store's lock is
    // written by the next periodic flush.
    NSquemot::EventPtr held = NSquemot::Event::Create(NSquemot::EventReset::kManual);
    NSquemot::EventPtr release = NSquemot::Event::Create(NSquemot::EventReset::kManual);
    std::thread holder([&] {
      store.LockWrite();
      held->Set();
      (void)release->Wait();
      store.UnlockWrite();
    });
    ASSERT_TRUE(held->Wait(20000));
    auto message = std::make_unique<SMSMessage>(&store);
    message->phone = "+420600000900";
    message->text = "late";
    const int64_t id = message->id;
    // Filed directly: Send would wait in its wake for the held lock.
    SMSMessage* filed = store.outbox()->AddMessage(message, SMSFolder::kTakeWrite);
    ASSERT_NE(filed, nullptr);
    filed->UnlockWrite();
    EXPECT_TRUE(store.dirty());
    EXPECT_EQ(Count(u"SELECT count(*) FROM tblsms"), "0");
    release->Set();
    holder.join();
    EXPECT_TRUE(Eventually([&] { return Count(u"SELECT count(*) FROM tblsms") == "1"; }));

    // An overdue report entry expires while the service runs.
    // The flush that wrote the row may still hold the message for a
    // moment, and collecting skips a held message.
    std::vector<SMSMessage*> queued;
    ASSERT_TRUE(Eventually([&] {
      store.outbox()->LockRead();
      (void)store.outbox()->CollectMessages(queued, false, true, 0, nullptr, nullptr);
      store.outbox()->UnlockRead();
      if (queued.size() == 1U) return true;
      for (SMSMessage* held : queued) held->UnlockWrite();
      queued.clear();
      return false;
    }));
    SMSMessage& overdue = *queued[0];
    overdue.valthru = SmsNow() - 25 * 36000000000LL;
    {
      const NSquemot::ScopedWriteHold hold(store);
      overdue.provider = 5;
      store.AddReportEntry(5, {1, overdue.phone}, overdue);
      EXPECT_TRUE(store.SaveReportEntry(5, 1, id)) << test_support::Joined(log_);
    }
    overdue.UnlockWrite();
    store.WatchExpiry(overdue);
    EXPECT_TRUE(Eventually([&] {
      return Count(u"SELECT status FROM tblsms WHERE id = " + NSquemot::ToUtf16(std::to_string(id))) == "70";
    }));
    EXPECT_EQ(Count(u"SELECT count(*) FROM tblsmsincidency"), "0");
  }

  // A parameter change builds the service again from the file.
  std::ofstream(file, std::ios::trunc) << "[MODEM]\nNAME: Other\nID: 6\n";
  {
    auto first = std::static_pointer_cast<SmsService>(instance.sms_service());
    first->request(NSquemot::kRequestParamChange)->Set();
  }
  ASSERT_TRUE(Eventually([&] {
    const auto now = std::static_pointer_cast<SmsService>(instance.sms_service());
    if (!now) return false;
    int64_t id = 0;
    now->spooler()->ForEachProvider([&id](SmsTransportProvider& provider) { id = provider.Id(); });
    return id == 6;
  }));
  EXPECT_EQ(deleted.load(), 2);  // the first service's provider went with it
  EXPECT_EQ(Count(u"SELECT count(*) FROM tblsmsfolders WHERE name = 'Other'"), "1");
}

// The composition root's modem provider: a "[MODEM]" section naming the
// scripted modem's device gives a registered, started and open modem, and
// a parameter change starts it again.
TEST_F(SmsServiceLive, AModemSectionGivesAStartedModemThatAParameterChangeRestarts) {
  test_support::ScriptedModem modem;
  std::string error;
  if (!modem.Start(error)) {
    if (test_support::ModemPeerRequired()) FAIL() << error;
    GTEST_SKIP() << error;
  }
  MainLoopWorld loop;
  loop.environment.seams.sms_spooler = [this](ServerInstance& instance) -> std::unique_ptr<SmsSpooler> {
    return std::make_unique<InstanceSmsSpooler>(std::make_unique<SMSSpooler>(scratch_params_, name_, &instance.log()));
  };
  loop.environment.seams.sms_modem_provider = StandInSeams().sms_modem_provider;
  const std::string file = loop.world.base() + "Alpha_smsservice.cfg";
  std::ofstream(file) << "[MODEM]  # the scripted modem\nPORT: " << modem.device()
                      << "\nWAIT_TIMEOUT: 3000\nSIM_TIMEOUT: 0\nID: 5\nNAME: GSM\n";
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  const SmsServiceHost host(loop);
  auto open_modem = [&instance] {
    const auto service = std::static_pointer_cast<SmsService>(instance.sms_service());
    if (!service) return false;
    int open = 0;
    service->spooler()->ForEachProvider([&open](SmsTransportProvider& provider) {
      open += provider.IsOpen() && provider.IsRunning() && provider.Id() == 5;
    });
    return open == 1;
  };
  ASSERT_TRUE(Eventually([&] { return open_modem(); }));
  const auto echo_commands = [&modem] {
    return test_support::LinesStartingWith(test_support::SimulatorLines(modem), "ATE1V1X0").size();
  };
  EXPECT_EQ(echo_commands(), 1U);
  EXPECT_EQ(Count(u"SELECT count(*) FROM tblsmsfolders WHERE name = 'GSM' AND parent = 2"), "1");

  // The old service must go, with its hold on the port, before the new
  // one opens it: nothing here keeps it.
  std::static_pointer_cast<SmsService>(instance.sms_service())->request(NSquemot::kRequestParamChange)->Set();
  EXPECT_TRUE(Eventually([&] { return echo_commands() == 2 && open_modem(); }));
}

// The composition root's store: the settings' data source, login and
// database, the instance's log, and the providers owned by the store.
TEST_F(SmsServiceLive, TheInstanceStoreOpensTheDatabaseOfItsSettingsAndOwnsItsProviders) {
  test_support::InstanceWorld world{{"Alpha"}};
  world.WriteConfig("Alpha", "con_log = false\nevent_log = false\nfile_log = false\ndsn = " + cluster_->dsn +
                                 "\ndbase = " + NSquemot::ToUtf8(name_) + "\ndb_userid = " + cluster_->user +
                                 "\ndb_password = " + cluster_->password + "\n");
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world.Environment()));
  ASSERT_TRUE(instance->settings() != nullptr);
  std::atomic<int> deleted{0};
  int64_t sent_id = 0;
  {
    std::unique_ptr<SmsSpooler> seam = MakeInstanceSmsSpooler(*instance);
    ASSERT_TRUE(seam);
    SMSSpooler& store = static_cast<InstanceSmsSpooler&>(*seam).spooler();
    ASSERT_TRUE(store.loaded()) << test_support::Joined(log_);
    EXPECT_EQ(store.log(), &instance->log());
    EXPECT_EQ(Count(u"SELECT string_agg(name || ':' || type, ',' ORDER BY id) FROM tblsmsfolders"),
              "Inbox:1,Outbox:2,Sent:3");

    // A refused provider is deleted at once; a registered one is the
    // store's and goes when the providers are removed.
    auto refused = std::make_unique<SmsServiceTestProvider>(deleted);
    seam->AddProvider(std::move(refused));
    EXPECT_EQ(deleted.load(), 1);
    auto provider = std::make_unique<SmsServiceTestProvider>(deleted);
    provider->SetId(9);
    provider->SetName(u"Live", -1);
    seam->AddProvider(std::move(provider));
    EXPECT_EQ(seam->ProviderCount(), 1U);
    EXPECT_EQ(Count(u"SELECT count(*) FROM tblsmsfolders WHERE name = 'Live' AND parent = 2"), "1");

    // A message queued through the store is written to the settings'
    // database.
    auto message = std::make_unique<SMSMessage>(&store);
    message->phone = "+420600000901";
    message->text = "code";
    sent_id = message->id;
    (void)store.Send(message);  // no provider is started: nothing to wake
    EXPECT_FALSE(message) << "filed in the Outbox";
    EXPECT_EQ(Count(u"SELECT folder FROM tblsms WHERE id = " + NSquemot::ToUtf16(std::to_string(sent_id))), "2");
    seam->RemoveAllProviders();
    EXPECT_EQ(seam->ProviderCount(), 0U);
    EXPECT_EQ(deleted.load(), 2);
  }
  // A second store of the instance loads what the first one left.
  std::unique_ptr<SmsSpooler> again = MakeInstanceSmsSpooler(*instance);
  ASSERT_TRUE(again);
  SMSSpooler& store = static_cast<InstanceSmsSpooler&>(*again).spooler();
  ASSERT_TRUE(store.loaded());
  EXPECT_GT(store.NextMessageId(), sent_id);
  EXPECT_EQ(Count(u"SELECT count(*) FROM tblsmsfolders"), "4");
}

}  // namespace
}  // namespace vantorel
