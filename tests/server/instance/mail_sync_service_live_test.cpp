// The mail-synchronisation service of an instance served by its main loop,
// on the canonical schema with profiles and folder rows written with SQL:
// what a load makes of the live profiles, what reloads keep, remove and
// renew, a pause that waits for a busy worker, and the SMTP probe of a new
// worker made while neither of the instance's locks is held.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "instance_preparation_live.h"
#include "main_loop_world.h"
#include "server/instance/instance_reference.h"
#include "server/instance/instance_service_main.h"
#include "server/instance/sub_service_hosts.h"
#include "server/instance/sub_services.h"

namespace vantorel {
namespace {

using test_support::Eventually;

// What a test reads of one worker under a read hold of the entry lock.
struct WorkerView {
  MailAccount* account = nullptr;
  std::uint16_t batch = 0;
  std::uint8_t idle = 0;
  std::size_t folders = 0;
  std::u16string name;
};

class MailSyncLive : public InstancePreparationLive {
 protected:
  // Serves the instance by its main loop with the mail-synchronisation host
  // beside it (the schema installed by a first start), runs `body` once the
  // service object runs, and takes both down again on every way out.
  void Serve(const std::function<void(ServerInstance&, MailSyncService&, Database& main)>& body) {
    ASSERT_TRUE(Start(world_));
    InstanceEnvironment environment = PreparedEnvironment(world_);
    environment.waits.mail_worker_end_step = std::chrono::milliseconds(5);
    environment.waits.host_start_step = std::chrono::milliseconds(5);
    InstanceReference instance;
    std::thread loop([&environment] { RunInstanceService("vantorel_Alpha", std::move(environment)); });
    std::thread host;
    const std::unique_ptr<std::thread, std::function<void(std::thread*)>> stopping(&loop, [&](std::thread* thread) {
      if (instance) {
        if (const auto service = instance->main_service()) service->Stop();
      }
      thread->join();
      if (host.joinable()) host.join();
      instance.Reset();
    });
    ASSERT_TRUE(Eventually([&] {
      if (!instance) instance = FindInstanceReference(world_.table, "Alpha");
      return instance && instance->IsRunning();
    }));
    host = std::thread([this] { RunMailSyncService("vantorel_Alpha_MailSync", world_.table); });
    ASSERT_TRUE(Eventually([&] { return instance->mail_sync_service() != nullptr; }));
    const auto service = std::static_pointer_cast<MailSyncService>(instance->mail_sync_service());
    service->loop_timeout().store(50);
    // The first pass after the service became ready loads what is there.
    ASSERT_TRUE(Eventually([&] { return Loads() > 0; })) << Lines(world_.log.captured);
    const std::unique_ptr<Database> main = Owner(kMain);
    // The profile tables take NULLs, as a schema of an older installation
    // does: the load gives them their defaults.
    Write(*main,
          u"DO $$ DECLARE c record; BEGIN FOR c IN SELECT table_name, column_name FROM information_schema.columns "
          u"WHERE table_name IN ('rt_xmlpr', 'rt_xmlpr_fldr_fldr') AND is_nullable = 'NO' AND column_name NOT IN "
          u"('pdk', 'psk', 'tak', 'tdk') LOOP EXECUTE format('ALTER TABLE %I ALTER COLUMN %I DROP NOT NULL', "
          u"c.table_name, c.column_name); END LOOP; END $$");
    body(*instance.get(), *service, *main);
  }

  std::size_t Loads() {
    return world_.log.captured.Texts(kMsgMailProfilesLoaded).size() +
           world_.log.captured.Texts(kMsgMailProfileLoadFailed).size();
  }

  // Asks for a reload and waits until it logged its outcome: the number of
  // profiles, or "failed".
  std::string Reload(MailSyncService& service) {
    const std::size_t failed = world_.log.captured.Texts(kMsgMailProfileLoadFailed).size();
    const std::size_t before = Loads();
    service.Signal(true);
    if (!Eventually([&] { return Loads() > before; })) return "no load after:\n" + Lines(world_.log.captured);
    if (world_.log.captured.Texts(kMsgMailProfileLoadFailed).size() > failed) return "failed";
    return world_.log.captured.Texts(kMsgMailProfilesLoaded).back();
  }

  static WorkerView View(ServerInstance& instance, MailSyncService& service, int64_t key) {
    const std::shared_lock<std::shared_mutex> hold(instance.entry_lock());
    WorkerView view;
    MailAccount* account = service.FindWorker(key);
    if (account == nullptr) return view;
    view.account = account;
    view.batch = account->session().FetchBatchSize();
    view.idle = account->session().max_idle_connections();
    view.folders = account->session().folder_table().size();
    view.name = account->profile_name();
    return view;
  }

  // Writes `sql` on the main database as its owner.
  static void Write(Database& main, const std::u16string& sql) {
    test_support::CapturedLog log;
    ASSERT_TRUE(main.ExecDirect(&log, sql.c_str())) << NSquemot::ToUtf8(sql) << "\n" << Lines(log);
    ASSERT_TRUE(main.ResetStatement(nullptr, false));
  }

  static void ClearProfiles(Database& main) {
    Write(main, u"DELETE FROM rt_xmlpr_fldr_fldr");
    Write(main, u"DELETE FROM rt_xmlpr");
  }

  // A live profile with an IMAP server; `columns` and `values` add to it.
  static void AddProfile(Database& main, int64_t key, const std::u16string& columns = u"",
                         const std::u16string& values = u"") {
    const std::u16string id = NSquemot::ToUtf16(std::to_string(key));
    Write(main, u"INSERT INTO rt_xmlpr (pdk, hdr_prfnm, imap_srvr" + columns + u") VALUES (" + id + u", 'p" + id +
                    u"', 'imap.example.test'" + values + u")");
  }

  static void AddFolder(Database& main, int64_t row, int64_t profile, const std::u16string& name) {
    const std::u16string owner = NSquemot::ToUtf16(std::to_string(profile));
    Write(main, u"INSERT INTO rt_xmlpr_fldr_fldr (psk, tak, tdk, fldr, __deleted__) VALUES (" +
                    NSquemot::ToUtf16(std::to_string(row)) + u", " + owner + u", " + owner + u", '" + name +
                    u"', false)");
  }

  test_support::InstanceWorld world_{{"Alpha"}};
};

TEST_F(MailSyncLive, ALoadMakesOneWorkerPerLiveProfileWithItsValues) {
  Serve([&](ServerInstance& instance, MailSyncService& service, Database& main) {
    struct Case {
      const char* name;
      std::function<void()> write;
      std::string logged;
      // key, then the batch size, the IDLE maximum and the folder count it
      // must show; keys listed with batch 0 must have no worker.
      std::vector<std::array<int64_t, 4>> workers;
    };
    const Case cases[] = {
        {"three live profiles beside a deleted and an archived one",
         [&] {
           for (int64_t key : {11, 12, 13}) AddProfile(main, key);
           AddProfile(main, 14, u", xc_del", u", true");
           AddProfile(main, 15, u", xc_arch", u", true");
         },
         "3",
         {{11, 100, 63, 0}, {12, 100, 63, 0}, {13, 100, 63, 0}, {14, 0, 0, 0}, {15, 0, 0, 0}}},
        {"NULL columns give the defaults",
         [&] {
           AddProfile(main, 21);
           AddProfile(main, 22, u", imap_mxnmoflg, imap_grnl", u", 0, 7");
           AddProfile(main, 23, u", imap_mxnmoflg", u", 200");
           AddProfile(main, 24, u", imap_mxnmoflg", u", 1");
         },
         "4",
         {{21, 100, 63, 0}, {22, 7, 63, 0}, {23, 100, 63, 0}, {24, 100, 1, 0}, {11, 0, 0, 0}}},
        {"a profile without folder rows between two with rows",
         [&] {
           for (int64_t key : {31, 32, 33}) AddProfile(main, key);
           AddFolder(main, 1, 31, u"INBOX");
           AddFolder(main, 2, 31, u"Sent");
           AddFolder(main, 3, 33, u"Archive");
         },
         "3",
         {{31, 100, 63, 2}, {32, 100, 63, 0}, {33, 100, 63, 1}}},
        {"no live profile", [&] { AddProfile(main, 41, u", xc_del", u", true"); }, "0", {{31, 0, 0, 0}, {41, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ClearProfiles(main);
      c.write();
      EXPECT_EQ(Reload(service), c.logged) << Lines(world_.log.captured);
      for (const auto& [key, batch, idle, folders] : c.workers) {
        SCOPED_TRACE(key);
        const WorkerView view = View(instance, service, key);
        if (batch == 0) {
          EXPECT_EQ(view.account, nullptr);
          continue;
        }
        ASSERT_NE(view.account, nullptr);
        EXPECT_EQ(view.batch, batch);
        EXPECT_EQ(view.idle, idle);
        EXPECT_EQ(view.folders, static_cast<std::size_t>(folders));
        EXPECT_TRUE(view.account->session().IsRunning());
      }
    }
  });
}

// Whether another thread holds the instance's entry lock for writing.
bool EntryLockWritten(ServerInstance& instance) {
  if (!instance.entry_lock().try_lock_shared()) return true;
  instance.entry_lock().unlock_shared();
  return false;
}

// Holds a worker's sync thread inside a cycle: its connection lock is taken
// first, then the thread is woken into the cycle, where it waits for the
// lock until Release.
class BusyWorker {
 public:
  explicit BusyWorker(MailAccount& account) : account_(account) {
    // The thread is in its loop first: one not yet started would see a
    // stop before it ever reached the lock.
    EXPECT_TRUE(Eventually([&] { return account_.session().WakeEvent().WaiterCount() == 1; }));
    account_.session().ConnectionLock().Lock();
    account_.RequestFullSync(true);
    EXPECT_TRUE(Eventually([&] { return account_.session().WakeEvent().WaiterCount() == 0; }));
  }
  ~BusyWorker() { Release(); }
  BusyWorker(const BusyWorker&) = delete;
  BusyWorker& operator=(const BusyWorker&) = delete;
  void Release() {
    if (released_) return;
    released_ = true;
    account_.session().ConnectionLock().Unlock();
  }

 private:
  MailAccount& account_;
  bool released_ = false;
};

TEST_F(MailSyncLive, ReloadsKeepUnchangedWorkersAndRemoveOthersOnlyOnceTheirThreadsEnded) {
  Serve([&](ServerInstance& instance, MailSyncService& service, Database& main) {
    ClearProfiles(main);
    AddProfile(main, 1);
    AddProfile(main, 2);
    AddProfile(main, 3, u", imap_grnl", u", 10");
    ASSERT_EQ(Reload(service), "3");
    const WorkerView first = View(instance, service, 1);
    ASSERT_NE(first.account, nullptr);
    ASSERT_TRUE(Eventually([&] { return first.account->session().WakeEvent().WaiterCount() == 1; }));

    // A changed profile keeps its worker as it is until its removal is
    // queued; queued with the reload, the removal comes first and the new
    // worker carries the new values.
    Write(main, u"UPDATE rt_xmlpr SET imap_grnl = 20, hdr_prfnm = 'renamed' WHERE pdk = 3");
    ASSERT_EQ(Reload(service), "3");
    EXPECT_EQ(View(instance, service, 3).batch, 10);
    service.RequestRemoval(3);
    ASSERT_EQ(Reload(service), "3");
    const WorkerView renewed = View(instance, service, 3);
    ASSERT_NE(renewed.account, nullptr);
    EXPECT_EQ(renewed.batch, 20);
    EXPECT_EQ(renewed.name, u"renamed");

    // The unchanged profile kept its worker and its thread all along.
    EXPECT_EQ(View(instance, service, 1).account, first.account);
    EXPECT_TRUE(first.account->session().IsRunning());
    EXPECT_EQ(first.account->session().WakeEvent().WaiterCount(), 1U);

    // A vanished profile's worker goes only once its thread ended: the
    // load waits, holding the instance, while the thread is busy.
    MailAccount* second = View(instance, service, 2).account;
    ASSERT_NE(second, nullptr);
    BusyWorker busy(*second);
    Write(main, u"DELETE FROM rt_xmlpr WHERE pdk = 2");
    const std::size_t before = Loads();
    service.Signal(true);
    ASSERT_TRUE(Eventually([&] { return !second->session().IsRunning(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Loads(), before);
    EXPECT_TRUE(EntryLockWritten(instance));
    busy.Release();
    ASSERT_TRUE(Eventually([&] { return Loads() > before; }));
    EXPECT_EQ(world_.log.captured.Texts(kMsgMailProfilesLoaded).back(), "2");
    EXPECT_EQ(View(instance, service, 2).account, nullptr);

    // A failing procedure removes every worker.
    Write(main,
          u"CREATE OR REPLACE PROCEDURE public.prgetprofiles(INOUT set_1 refcursor, INOUT set_2 refcursor, INOUT "
          u"set_3 refcursor, INOUT set_4 refcursor) LANGUAGE plpgsql AS $routine$ BEGIN RAISE EXCEPTION 'broken'; "
          u"END $routine$");
    EXPECT_EQ(Reload(service), "failed");
    EXPECT_EQ(View(instance, service, 1).account, nullptr);
    EXPECT_EQ(View(instance, service, 3).account, nullptr);
  });
}

TEST_F(MailSyncLive, APauseWaitsForABusyWorkerAndAContinueRestartsEveryThread) {
  Serve([&](ServerInstance& instance, MailSyncService& service, Database& main) {
    ClearProfiles(main);
    AddProfile(main, 1);
    AddProfile(main, 2);
    ASSERT_EQ(Reload(service), "2");
    MailAccount* busy_one = View(instance, service, 1).account;
    MailAccount* other = View(instance, service, 2).account;
    ASSERT_NE(busy_one, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(Eventually([&] { return other->session().WakeEvent().WaiterCount() == 1; }));
    const auto state = [&] { return service.status().current_state.load(); };

    BusyWorker busy(*busy_one);
    service.Pause();
    ASSERT_TRUE(Eventually([&] { return state() == NSquemot::kServicePausePending; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(state(), NSquemot::kServicePausePending);
    busy.Release();
    ASSERT_TRUE(Eventually([&] { return state() == NSquemot::kServicePaused; }));
    // The workers stay, their threads ended.
    EXPECT_EQ(View(instance, service, 1).account, busy_one);
    EXPECT_EQ(View(instance, service, 2).account, other);
    EXPECT_FALSE(other->session().IsRunning());
    EXPECT_EQ(other->session().WakeEvent().WaiterCount(), 0U);

    const std::size_t before = Loads();
    service.Continue();
    ASSERT_TRUE(Eventually([&] { return state() == NSquemot::kServiceRunning; }));
    ASSERT_TRUE(Eventually([&] { return Loads() > before; }));
    for (MailAccount* account : {busy_one, other}) {
      EXPECT_TRUE(account->session().IsRunning());
      EXPECT_TRUE(Eventually([&] { return account->session().WakeEvent().WaiterCount() == 1; }));
    }
  });
}

// A listener on loopback that, when the probe connects, takes the
// instance's entry lock for writing and its main-database mutex on its own
// thread, then greets the probe.
class LockTakingSmtpServer {
 public:
  explicit LockTakingSmtpServer(ServerInstance& instance) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listener";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, &instance] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      bool entry = false;
      while (!(entry = instance.entry_lock().try_lock()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const auto database = instance.LockMainDatabase();
      both_taken_ = entry && database.owns_lock();
      if (entry) instance.entry_lock().unlock();
      static constexpr char kGreeting[] = "220 probe.example.test\r\n";
      (void)::send(peer, kGreeting, sizeof(kGreeting) - 1, MSG_NOSIGNAL);
      char buffer[64];
      while (::recv(peer, buffer, sizeof(buffer), 0) > 0) {
      }
      ::close(peer);
      done_ = true;
    });
  }
  ~LockTakingSmtpServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  LockTakingSmtpServer(const LockTakingSmtpServer&) = delete;
  LockTakingSmtpServer& operator=(const LockTakingSmtpServer&) = delete;

  std::uint16_t port() const { return port_; }
  bool done() const { return done_; }
  bool both_taken() const { return both_taken_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<bool> both_taken_{false};
};

TEST_F(MailSyncLive, TheSmtpProbeOfANewWorkerRunsWithNeitherLockHeld) {
  Serve([&](ServerInstance& instance, MailSyncService& service, Database& main) {
    LockTakingSmtpServer server(instance);
    ClearProfiles(main);
    AddProfile(main, 5, u", smtp_srvr, smtp_port",
               u", '127.0.0.1', " + NSquemot::ToUtf16(std::to_string(server.port())));
    ASSERT_EQ(Reload(service), "1");
    ASSERT_TRUE(Eventually([&] { return server.done(); }));
    EXPECT_TRUE(server.both_taken());
    const WorkerView view = View(instance, service, 5);
    ASSERT_NE(view.account, nullptr);
    EXPECT_EQ(view.account->option_byte() & kSmtpConnectionDown, 0);
  });
}

}  // namespace
}  // namespace vantorel
