// The scan-files job on the scripted SQL Server driver: a scan routine that
// answers other than 0 stops the run with its message and the step's, and
// the status row keeps the type it had.
#include <gtest/gtest.h>
#include <sql.h>

#include <QDomDocument>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "database/server_database.h"
#include "definitions/system_procedures/file_store_procedures.h"
#include "fake_odbc_driver.h"
#include "filestores/store_manager.h"
#include "model/job_world.h"
#include "scheduler/file_store_job_host.h"
#include "scheduler/job_scheduler.h"
#include "scheduler/scan_files_job.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;
using test_support::FakeOdbcDriver;
using test_support::FakeResponse;
using test_support::FakeResultSet;
using test_support::JobElement;

// Runs the scan job against a fake ODBC driver whose answers are looked up by the full text of the
// call, which CallText builds from a routine's name. Each case first scripts the calls that
// succeed, then the one that fails, then executes a fresh job and compares the logged messages.
// Driver, stores and log are shared by the cases of the loop, so they are emptied or released
// between runs.
std::u16string CallText(std::u16string_view routine) { return FileStoreRoutine(routine)->SqlServerCallText(); }

// Reports a context and a running instance that is not halting, so a run gets past those checks
// and the scripted answer is what ends it.
class DriverStoresHost final : public FileStoreJobHost {
 public:
  explicit DriverStoresHost(FakeOdbcDriver& driver, NumberedStoreManager& stores) : driver_(driver), stores_(stores) {}
  bool HasAppContext() override { return true; }
  std::shared_mutex* StartupLock() override { return &startup_; }
  NumberedStoreManager* Stores() override { return &stores_; }
  bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& slot) override { return Open(slot, u"archive"); }
  bool IsHalting() override { return false; }
  bool IsRunning() override { return true; }
  void ClearCaches() override {}

  bool Open(std::unique_ptr<ServerDatabase>& slot, const char16_t* name) {
    // A slot that is already filled is kept, so repeated calls share one connection.
    if (slot != nullptr) return true;
    // CallText produces SQL Server call syntax, so the connection has to be of the mssql kind for
    // the statements to match the scripted keys.
    DbConnectParams params{0, u"mssql"};
    slot = std::make_unique<ServerDatabase>(params, name, nullptr, nullptr, 0, nullptr, 0, driver_.environment());
    return slot->IsConnected();
  }

 private:
  FakeOdbcDriver& driver_;
  NumberedStoreManager& stores_;
  std::shared_mutex startup_;
};

class ScanFilesDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetUsers({{7, u"anna", {kRightAdmin}}});
    std::map<uint32_t, std::string> texts;
    for (uint32_t id = 2043400; id <= 2043472; ++id) texts[id] = "";
    host_.SetMessages(texts);
    host_.open_slot = [this](std::unique_ptr<ServerDatabase>& slot) { return stores_host_.Open(slot, u"main"); };
    host_.file_stores = &stores_host_;
    // The clock is fixed, so the temporary record stamped 2026-03-01 is about a week old in every
    // run, far below the default threshold of 90 days.
    host_.now = 1773000000;
    ASSERT_TRUE(stores_.SetNextCounters(u"000000000/000000000/000000099"));
  }
  // The status row answers `type` on every look-up.
  void StatusRow(const char16_t* type) {
    driver_.responses[CallText(u"prfindscan")] = {.sets = {{.columns = 2, .rows = {{u"5", type}}}}, .outputs = {{0}}};
  }
  std::vector<std::string> Run(const std::vector<std::pair<const char*, const char*>>& attributes) {
    QDomDocument document;
    JobArguments arguments;
    arguments.host = &host_;
    arguments.scheduler = &scheduler_;
    arguments.element = JobElement(document, attributes);
    arguments.user = 7;
    arguments.id = 6;
    arguments.name = u"Scan";
    arguments.type = kJobTypeScanFiles;
    ScanFilesJob job(arguments);
    EXPECT_FALSE(job.Execute());
    std::vector<std::string> lines;
    for (const auto& line : host_.instance_log.Lines()) {
      if (line.id >= 2043400 && line.id <= 2043472) lines.push_back(std::to_string(line.id) + ": " + line.text);
    }
    return lines;
  }
  size_t Runs(std::u16string_view routine) { return driver_.runs[CallText(routine)]; }

  FakeOdbcDriver driver_;
  NumberedStoreManager stores_{u"files/", nullptr};
  // Holds references to the driver and the stores, so both must be declared before it and outlive
  // it.
  DriverStoresHost stores_host_{driver_, stores_};
  FakeJobHost host_;
  JobScheduler scheduler_{host_};
};

TEST_F(ScanFilesDriverTest, ANonZeroScanRoutineStopsTheRunWithItsMessage) {
  struct FailureCase {
    const char* title;
    std::vector<std::pair<const char*, const char*>> attributes;
    const char16_t* status_type;  // none: the look-up of the status row fails
    std::u16string failing;
    FakeResponse response;
    std::vector<std::string> lines;
  };
  // Each failing routine has its own message carrying the answer, followed by 2043451 with the
  // name of the step. With prfilescan answering 3 the log ends in "2043453: 3" and "2043451:
  // FilesInDB".
  const std::vector<FailureCase> cases = {
      {"prfindscan of the status row",
       {},
       nullptr,
       u"prfindscan",
       {.sets = {{.columns = 2}}, .outputs = {{7}}},
       {"2043400: Scan", "2043454: 7", "2043451: Error"}},
      {"prfilescan",
       {},
       u"4",
       u"prfilescan",
       {.outputs = {{3}}},
       {"2043400: Scan", "2043402: ", "2043453: 3", "2043451: FilesInDB"}},
      {"praddscan of a temporary record",
       {},
       u"4",
       u"praddscan",
       {.outputs = {{11}}},
       {"2043400: Scan", "2043402: ", "2043456: files/000000000/000000000/000000001(11)", "2043451: FilesInDB"}},
      {"prchscan of the analysed status",
       {{"test", "true"}},
       u"0",
       u"prchscan",
       {.outputs = {{9}}},
       {"2043400: Scan", "2043402: ", "2043455: 9", "2043451: SetStatus FilesInFS"}},
      {"prselscan of the deletion",
       {{"delete", "true"}},
       u"1",
       u"prselscan",
       {.sets = {{.columns = 1}}, .outputs = {{13}}},
       {"2043400: Scan", "2043404: ", "2043457: 13", "2043451: DelFiles"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.title);
    // Without this, a failing answer from one case would still be scripted in the next and the
    // call counts would add up.
    driver_.responses.clear();
    driver_.runs.clear();
    host_.instance_log.Clear();
    // One temporary record below the bound.
    driver_.responses[CallText(u"prgetfiles")] = {
        .sets = {{.columns = 4, .rows = {{u"000000000/000000000/000000001", u"7", u"2026-03-01 10:00:00", u"0"}}}}};
    if (c.status_type != nullptr) StatusRow(c.status_type);
    // Set last, so that it replaces any successful answer scripted above for the same call.
    driver_.responses[CallText(c.failing)] = c.response;
    EXPECT_EQ(Run(c.attributes), c.lines);
    // The status row keeps its type.
    if (c.failing != u"prchscan") {
      EXPECT_EQ(Runs(u"prchscan"), 0U);
    }
    // The lock can be taken only if the failed run gave it back. It is released at once because
    // the next case needs it.
    EXPECT_TRUE(stores_.maintenance_lock().TryLock());
    stores_.maintenance_lock().Unlock();
  }
}

}  // namespace
}  // namespace vantorel
