#pragma once
// An instance environment of a test's own: a table, a base directory, a log
// dispatcher and a housekeeping event, the recording seams, a scripted
// database driver whose SQL Server answers every statement with success (when
// asked for), and a copy of every logged message; the logged ids and the destruction's steps
// go among the seams' notes.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "captured_log.h"
#include "fake_odbc_driver.h"
#include "foundation/text/utf.h"
#include "seam_fakes.h"
#include "server/instance/instance_environment.h"
#include "server/instance/server_instance.h"
#include "server_core/core_database/role_account_record.h"
#include "server_core/core_database/role_account_table.h"
#include "server_core/process/process_flags.h"
#include "temporary_directory.h"

namespace vantorel::test_support {

// Settings that keep an instance's logs off the console and out of files.
inline constexpr const char* kQuietConfig = "con_log = false\nevent_log = false\nfile_log = false\n";

// The destruction's steps and the logged ids among the seams' notes; every
// line also in a captured log.
class JournalingLog final : public NSquemot::GeneralLog, public InstanceTeardownObserver {
 public:
  explicit JournalingLog(SeamRecorder& journal) : journal_(journal) {}
  uint32_t LogText(uint32_t id, const char* text) override {
    journal_.Note("log " + std::to_string(id));
    return captured.LogText(id, text);
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
  void OnTeardownStep(int step) override { journal_.Note("step " + std::to_string(step)); }

  CapturedLog captured;

 private:
  SeamRecorder& journal_;
};

class InstanceWorld {
 public:
  // The instances file's names; `default_instance` keeps the default slot.
  explicit InstanceWorld(std::vector<std::string> names, bool default_instance = false) {
    InstanceNames listed;
    listed.names = std::move(names);
    listed.default_instance = default_instance;
    table.Assign(listed);
    event.Create();
    // The housekeeping loop's first attempt at the core database is over (it
    // failed): a start-up that needs it does not wait.
    ProcessFlags().fetch_and(static_cast<uint8_t>(~(kProcessCoreDbNotConnected | kProcessCoreDbReady)));
    // No role account is left from an earlier test: a case that needs them
    // makes them (HaveRoleAccounts).
    ProcessRoleAccounts().Clear();
  }

  // Writes "<base><name>.cfg".
  void WriteConfig(const std::string& name, const std::string& text) const {
    std::ofstream(base() + name + ".cfg") << text;
  }
  std::string base() const { return directory.path() + "/"; }

  InstanceEnvironment Environment() {
    InstanceEnvironment environment;
    environment.table = &table;
    environment.base_directory = base();
    environment.console_mode = true;
    environment.log_dispatcher = &dispatcher;
    environment.housekeeping_event = &event;
    environment.log_copy = &log;
    environment.teardown_observer = &log;
    environment.seams = seams.Seams();
    if (scripted_databases) environment.odbc = &odbc;
    return environment;
  }

  TemporaryDirectory directory;
  InstanceTable table;
  NSquemot::LogDispatcher dispatcher{false};
  HousekeepingEvent event;
  RecordingSeams seams;
  JournalingLog log{seams.recorder};
  // The main and archive connections go to `driver` when set, else through
  // the process's ODBC environment.
  bool scripted_databases = false;
  FakeOdbcDriver driver;
  OdbcEnvironment odbc = driver.environment();
};

// Role accounts 1 to `count` as the core database would hold them, so that
// a start-up finds enough of them without asking the core database.
inline void HaveRoleAccounts(uint16_t count) {
  RoleAccountTable& table = ProcessRoleAccounts();
  table.Grow(RoleAccountCapacityFor(count));
  while (table.count() < count) {
    char16_t name[7];
    const std::u16string number = NSquemot::ToUtf16(std::to_string(table.count() + 1));
    std::u16string text = u"r" + std::u16string(5 - number.size(), u'0') + number;
    std::copy(text.begin(), text.end(), name);
    table.Append(MakeStoredRoleAccount(std::u16string_view(name, 6), u"Pw-123456"));
  }
}

// An instance that claimed no slot: unusable, but a whole object, for parts
// that are made with their owner and never look at it.
struct UnusableInstance {
  ServerInstance& get() { return *owner; }

  InstanceWorld world{{}};
  InstanceOwner owner{ServerInstance::Create("vantorel_Nope", world.Environment())};
};

}  // namespace vantorel::test_support
