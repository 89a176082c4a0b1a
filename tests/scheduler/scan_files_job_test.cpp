// The attributes of the scan-files job and its generated name, without a
// database: loaded jobs write no row.
#include "scheduler/scan_files_job.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <string>
#include <utility>
#include <vector>

#include "model/job_world.h"
#include "scheduler/file_store_jobs.h"
#include "scheduler/job_scheduler.h"
#include "server_core/settings/server_settings.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;
using test_support::JobElement;

using Attributes = std::vector<std::pair<const char*, const char*>>;

// Creates jobs through the scheduler's factory from XML attributes and reads back what they
// parsed, using a fake host. SetUp registers the job types first, since the factory is asked for
// the job by its type. A job given an id and a name is treated as loaded and keeps that name; one
// given neither gets an id and a name built from its modes.
class ScanFilesJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetUsers({{7, u"anna", {kRightAdmin}}});
    // Every valid case without a query-timeout attribute expects this 30 back, so it must be set
    // before a job is made.
    host_.MutableSettings().query_timeout = 30;
    ASSERT_TRUE(RegisterFileStoreJobs(scheduler_.factory()));
  }
  std::unique_ptr<Job> Loaded(const Attributes& attributes) {
    QDomDocument document;
    JobArguments arguments;
    arguments.host = &host_;
    arguments.scheduler = &scheduler_;
    arguments.element = JobElement(document, attributes);
    arguments.user = 7;
    arguments.id = 12;
    arguments.name = u"Nightly";
    return scheduler_.factory().Create(kJobTypeScanFiles, arguments);
  }

  FakeJobHost host_;
  JobScheduler scheduler_{host_};
};

TEST_F(ScanFilesJobTest, AttributesSetTheModesAndNumbersOrMakeTheJobInvalid) {
  // When invalid is set, the remaining fields are not compared.
  struct AttributeCase {
    Attributes attributes;
    bool invalid;
    uint8_t mode;
    bool wait_for_lock;
    uint32_t temp_threshold;
    uint32_t opt_threshold;
    uint32_t query_timeout;
  };
  // The defaults are 90 days (90 * 86400 = 7776000) and one day, in seconds. Flags count as set
  // only for the word true in whatever case, so yes and 1 leave them off. Numbers must be plain
  // digits that fit 32 bits: 4294967295 is accepted, while one more, a minus sign, a fraction, a
  // leading blank or an empty text makes the job invalid.
  const std::vector<AttributeCase> cases = {
      {{}, false, kScanModeScan, false, 7776000, 86400, 30},
      // cross alone leaves scan on; temp alone turns it off.
      {{{"cross", "true"}}, false, kScanModeScan | kScanModeCross, false, 7776000, 86400, 30},
      {{{"temp", "TRUE"}}, false, kScanModeTemp, false, 7776000, 86400, 30},
      {{{"test", "true"}}, false, kScanModeTest, false, 7776000, 86400, 30},
      {{{"delete", "true"}, {"scan", "true"}}, false, kScanModeDelete | kScanModeScan, false, 7776000, 86400, 30},
      {{{"opt", "true"}, {"place-holder", "True"}},
       false,
       kScanModeOpt | kScanModePlaceHolder,
       false,
       7776000,
       86400,
       30},
      {{{"scan", "false"}, {"cross", "true"}}, false, kScanModeCross, false, 7776000, 86400, 30},
      {{{"delete", "yes"}, {"wait-for-lock", "1"}}, false, kScanModeScan, false, 7776000, 86400, 30},
      {{{"wait-for-lock", "true"}, {"test-crc", "true"}},
       false,
       kScanModeScan | kScanModeTestCrc,
       true,
       7776000,
       86400,
       30},
      {{{"temp-threshold", "60"}, {"opt-threshold", "0"}, {"query-timeout", "5"}},
       false,
       kScanModeScan,
       false,
       60,
       0,
       5},
      {{{"temp-threshold", "4294967295"}}, false, kScanModeScan, false, 4294967295U, 86400, 30},
      {{{"temp-threshold", "abc"}}, true, 0, false, 0, 0, 0},
      {{{"temp-threshold", "4294967296"}}, true, 0, false, 0, 0, 0},
      {{{"opt-threshold", "-1"}}, true, 0, false, 0, 0, 0},
      {{{"opt-threshold", "1.5"}}, true, 0, false, 0, 0, 0},
      {{{"query-timeout", ""}}, true, 0, false, 0, 0, 0},
      {{{"query-timeout", " 5"}}, true, 0, false, 0, 0, 0},
  };
  for (const AttributeCase& c : cases) {
    std::string title;
    for (const auto& [name, value] : c.attributes) title += std::string(name) + "=\"" + value + "\" ";
    SCOPED_TRACE(title);
    const std::unique_ptr<Job> made = Loaded(c.attributes);
    // Bad attributes still yield a job object; IsInvalid is what reports them.
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->IsInvalid(), c.invalid);
    if (c.invalid) continue;
    // The cast is unchecked and relies on the factory having made the type that Loaded asked for.
    const auto& job = static_cast<const ScanFilesJob&>(*made);
    EXPECT_EQ(job.mode(), c.mode);
    EXPECT_EQ(job.wait_for_lock(), c.wait_for_lock);
    EXPECT_EQ(job.temp_threshold(), c.temp_threshold);
    EXPECT_EQ(job.opt_threshold(), c.opt_threshold);
    EXPECT_EQ(job.query_timeout(), c.query_timeout);
    // A loaded job keeps its name.
    EXPECT_EQ(job.name, u"Nightly");
  }
}

TEST_F(ScanFilesJobTest, TheCrcCheckFollowsTheInstanceUnlessTheJobSaysOtherwise) {
  // Set before the jobs are made, so the first case takes the CRC check from the instance and the
  // second shows the attribute overriding it.
  host_.MutableSettings().file_crc_behaviour = kFileCrcScan;
  const std::vector<std::pair<Attributes, bool>> cases = {
      {{}, true},
      {{{"test-crc", "false"}}, false},
      {{{"test-crc", "TRUE"}}, true},
  };
  for (const auto& [attributes, crc] : cases) {
    const std::unique_ptr<Job> made = Loaded(attributes);
    EXPECT_EQ(static_cast<const ScanFilesJob&>(*made).Has(kScanModeTestCrc), crc);
  }
}

TEST(ScanFilesJobName, ListsTheModeWordsInTheirOrder) {
  // The words follow a fixed order however the flags are combined: placeholder, opt and scan give
  // "scan, optimized, placeholder". kScanModeTest appears as rescan. All eight bits of 0xFF give
  // seven words, as the CRC bit adds none.
  const std::vector<std::pair<uint8_t, std::u16string>> cases = {
      {kScanModeScan, u"ScanFiles - scan"},
      {kScanModeTemp, u"ScanFiles - temp"},
      {kScanModeScan | kScanModeCross, u"ScanFiles - scan, cross"},
      {kScanModeTest | kScanModeDelete, u"ScanFiles - rescan, delete"},
      {kScanModePlaceHolder | kScanModeOpt | kScanModeScan, u"ScanFiles - scan, optimized, placeholder"},
      {0xFF, u"ScanFiles - scan, rescan, delete, temp, optimized, cross, placeholder"},
      // The CRC switch is no mode word.
      {kScanModeScan | kScanModeTestCrc, u"ScanFiles - scan"},
  };
  // The mode is widened to int because a uint8_t would be streamed as a character.
  for (const auto& [mode, name] : cases) EXPECT_EQ(ScanFilesJobName(mode), name) << int{mode};
}

TEST_F(ScanFilesJobTest, ANewJobIsNamedByItsModes) {
  QDomDocument document;
  JobArguments arguments;
  arguments.host = &host_;
  arguments.scheduler = &scheduler_;
  // Neither cross nor place-holder turns the default scan mode off, so the name begins with scan.
  arguments.element = JobElement(document, {{"cross", "true"}, {"place-holder", "true"}});
  arguments.user = 7;
  const std::unique_ptr<Job> made = scheduler_.factory().Create(kJobTypeScanFiles, arguments);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name, u"ScanFiles - scan, cross, placeholder");
  EXPECT_NE(made->id, 0);
}

}  // namespace
}  // namespace vantorel
