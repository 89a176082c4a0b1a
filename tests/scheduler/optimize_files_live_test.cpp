// The optimize-files job on the live server: groups of stored files with
// their records, references in the main and the archive database, and the
// messages of each run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optimize_files_fixture.h"

namespace vantorel {
namespace {

using test_support::OptimizeFile;

// Names in the order prgetstopt returns a group (by name).
const std::string kA = "000000000/000000000/000000001";
const std::string kB = "000000000/000000000/000000002";
const std::string kC = "000000000/000000000/000000003";
const std::string kD = "000000000/000000000/000000004.pdf";
const std::string kAlpha = "alpha content of a stored file";
const std::string kBravo = "bravo content of a stored file";  // as long as kAlpha

struct OptimizeCase {
  const char* title;
  std::vector<OptimizeFile> files;
  bool crc_option;
  std::vector<std::string> records;     // by name
  std::vector<std::string> references;  // by key, the same in both databases
  std::vector<std::string> lines;
};

class OptimizeFilesLive : public test_support::OptimizeFilesLiveBase {};

TEST_F(OptimizeFilesLive, GroupsEndAsTheirRecordsAndReferencesSay) {
  const std::vector<OptimizeCase> cases = {
      {"two identical files: the second points to the first and goes",
       {{kA, kAlpha}, {kB, kAlpha}},
       false,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kAlpha, "true", true, false)},
       {kA, kA},
       {"2083800: Optimize files", "2083801: 1"}},
      {"equal records, other content: both stay as optimized candidates",
       {{kA, kAlpha}, {kB, kBravo, kAlpha}},
       false,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kAlpha, "true", false, false)},
       {kA, kB},
       {"2083800: Optimize files", "2083801: 0"}},
      {"content changed since recorded: re-recorded, not compared",
       {{kA, kAlpha}, {kB, kAlpha + " grown", kAlpha}},
       false,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kAlpha + " grown", "false", false, false)},
       {kA, kB},
       {"2083800: Optimize files", "2083801: 0"}},
      {"three identical and an odd one of the same record",
       {{kA, kAlpha}, {kB, kAlpha}, {kC, kAlpha}, {kD, kBravo, kAlpha}},
       false,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kAlpha, "true", true, false),
        Record(kC, kAlpha, "true", true, false), Record(kD, kAlpha, "true", false, false)},
       {kA, kA, kA, kD},
       {"2083800: Optimize files", "2083801: 2"}},
      {"every CRC checked: a stale record leaves its group, its twin still merges",
       {{kA, kAlpha}, {kB, kBravo, kAlpha}, {kC, kAlpha}},
       true,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kBravo, "false", false, false),
        Record(kC, kAlpha, "true", true, false)},
       {kA, kB, kA},
       {"2083800: Optimize files", "2083801: 1"}},
      {"without the CRC check the same stale record is compared and kept",
       {{kA, kAlpha}, {kB, kBravo, kAlpha}, {kC, kAlpha}},
       false,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kAlpha, "true", false, false),
        Record(kC, kAlpha, "true", true, false)},
       {kA, kB, kA},
       {"2083800: Optimize files", "2083801: 1"}},
      {"the group's first file is missing: recorded as prevented, the second waits",
       {{kA, kAlpha, "", false, true}, {kB, kAlpha}},
       false,
       {Record(kA, kAlpha, "false", false, true), Record(kB, kAlpha, "-", false, false)},
       {kA, kB},
       {"2083800: Optimize files", "2083853: " + kA, "2083801: 0"}},
      {"the group's first file is a folder: reported, nothing recorded",
       {{kA, kAlpha, "", false, false, true}, {kB, kAlpha}},
       false,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kAlpha, "-", false, false)},
       {kA, kB},
       {"2083800: Optimize files", "2083855: " + kA, "2083801: 0"}},
      {"an already optimized first file is the one kept",
       {{kA, kAlpha, "", true}, {kB, kAlpha}},
       false,
       {Record(kA, kAlpha, "true", false, false), Record(kB, kAlpha, "true", true, false)},
       {kA, kA},
       {"2083800: Optimize files", "2083801: 1"}},
  };
  for (const OptimizeCase& c : cases) {
    SCOPED_TRACE(c.title);
    Run(db_, u"DELETE FROM tblfilestat");
    Run(db_, u"DELETE FROM rt_invoice_files");
    Run(archive_, u"DELETE FROM rt_invoice_files");
    std::filesystem::remove_all(Root(0) + "000000000");
    job_host_.instance_log.Clear();
    job_host_.MutableSettings().file_crc_behaviour = c.crc_option ? kFileCrcOpt : 0;
    StoreAll(c.files);
    const auto job = MakeJob({});
    ASSERT_FALSE(job->IsInvalid());
    EXPECT_TRUE(job->Execute()) << job_host_.instance_log.Text();
    EXPECT_EQ(Records(), c.records);
    std::vector<std::string> references;
    for (const std::string& name : c.references) references.push_back("files/" + name);
    EXPECT_EQ(References(db_), references);
    EXPECT_EQ(References(archive_), references);
    EXPECT_EQ(RunLines(), c.lines) << job_host_.instance_log.Text();
    EXPECT_EQ(stores_host_.cache_clears.exchange(0), 1);
  }
}

}  // namespace
}  // namespace vantorel
