#pragma once
// The scan-files job on the private PostgreSQL cluster: the optimize-files
// world (a main and an archive database with every system procedure, two
// stores, a fake instance) with stored files and their records, invoice
// rows referring to them in both databases, temporary file records, and
// the scan table read back after each run.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "optimize_files_fixture.h"
#include "scheduler/job_scheduler.h"
#include "scheduler/scan_files_job.h"

namespace vantorel::test_support {

// The stored names of the cases: all in the first counter folder, the
// bound just after kLastBefore.
inline std::string ScanName(int low) {
  std::string digits = std::to_string(low);
  return "000000000/000000000/" + std::string(9 - digits.size(), '0') + digits;
}

class ScanFilesLiveBase : public OptimizeFilesLiveBase {
 protected:
  void SetUp() override {
    OptimizeFilesLiveBase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Temporary records are stamped by the cluster's clock: the job's clock
    // is the real one.
    job_host_.now = static_cast<int64_t>(std::time(nullptr));
    std::map<uint32_t, std::string> texts;
    for (uint32_t id = 2043400; id <= 2043472; ++id) texts[id] = "";
    for (uint32_t id = 2083800; id <= 2083857; ++id) texts[id] = "";
    job_host_.SetMessages(texts);
    // Names up to 000000000/000000000/000000099 were handed out.
    ASSERT_TRUE(manager_->SetNextCounters(u"000000000/000000000/000000099"));
  }

  // The file `name` in `store` with `content`; with `recorded`, its record
  // in that store (made a day ago, `deleted_days` ago marked deleted when
  // not 0).
  void PutStored(int64_t store, const std::string& name, const std::string& content, bool recorded = true,
                 int deleted_days = 0) {
    PutFile(store, name, content);
    if (recorded) Record(name, content, store, deleted_days);
  }
  void Record(const std::string& name, const std::string& content, int64_t store, int deleted_days = 0) {
    const std::string deleted =
        deleted_days == 0 ? "NULL" : "LOCALTIMESTAMP - interval '" + std::to_string(deleted_days) + " days'";
    Run(db_, NSquemot::ToUtf16("INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod, deleted) "
                               "VALUES ('" +
                               name + "', " + std::to_string(content.size()) + ", " +
                               std::to_string(OptimizeCrc(content)) + ", LOCALTIMESTAMP - interval '1 day', " +
                               "LOCALTIMESTAMP, 0, " + std::to_string(store) + ", 0, " + deleted + ")")
                 .c_str());
  }
  // A temporary file record of user 7 for `name`, `age_seconds` old.
  void Temporary(const std::string& name, int64_t age_seconds, bool system) {
    Run(db_, NSquemot::ToUtf16("INSERT INTO tblfiles (name, uid, dt, filename, sys) VALUES ('" + name + "', 7, " +
                               "LOCALTIMESTAMP - interval '" + std::to_string(age_seconds) + " seconds', NULL, " +
                               (system ? "true" : "false") + ")")
                 .c_str());
  }
  // Invoice row `key` referring to `name` in both databases.
  void Refer(int64_t key, const std::string& name) {
    AddReference(db_, key, "files/" + name);
    AddReference(archive_, key, "files/" + name);
  }

  // tblscanfile as "name type" lines ("-" for the status row), by name.
  std::vector<std::string> ScanRows() {
    return Texts(
        archive_,
        u"SELECT r FROM (SELECT DISTINCT coalesce(name, '-') || ' ' || type AS r FROM tblscanfile) s ORDER BY r "
        u"COLLATE \"C\"");
  }
  std::vector<std::string> TemporaryRecords() {
    return Texts(db_, u"SELECT name FROM tblfiles ORDER BY name COLLATE \"C\"");
  }
  // tblfilestat as "name sid deleted" lines, by name.
  std::vector<std::string> FileRecords() {
    return Texts(db_,
                 u"SELECT name || ' ' || sid || ' ' || (deleted IS NOT NULL)::text FROM tblfilestat ORDER BY name "
                 u"COLLATE \"C\"");
  }

  // A loaded job (id 6, no row written) of the attributes, run by the
  // administrator, on the scheduler of the test.
  std::unique_ptr<ScanFilesJob> MakeScanJob(const std::vector<std::pair<const char*, const char*>>& attributes,
                                            int64_t user = kJobUserKey) {
    QDomDocument document;
    JobArguments arguments;
    arguments.host = &job_host_;
    arguments.scheduler = &scheduler_;
    arguments.element = JobElement(document, attributes);
    arguments.user = user;
    arguments.id = 6;
    arguments.name = u"Scan";
    arguments.type = kJobTypeScanFiles;
    return std::make_unique<ScanFilesJob>(arguments);
  }
  // Runs a job of the attributes; the lines of the run (ids from 2043400)
  // as "id: text".
  bool RunScan(const std::vector<std::pair<const char*, const char*>>& attributes) {
    job_host_.instance_log.Clear();
    const std::unique_ptr<ScanFilesJob> job = MakeScanJob(attributes);
    EXPECT_FALSE(job->IsInvalid());
    return job->Execute();
  }
  std::vector<std::string> ScanLines() const {
    std::vector<std::string> lines;
    for (const JobLoggedLine& line : job_host_.instance_log.Lines()) {
      if (line.id >= 2043400 && line.id <= 2043472) lines.push_back(std::to_string(line.id) + ": " + line.text);
    }
    return lines;
  }
  // The stored files of both stores as "store:name" texts.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const int64_t store : {0, 1}) {
      const std::string root = Root(store);
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        files.push_back(std::to_string(store) + ":" + entry.path().string().substr(root.size()));
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  JobScheduler scheduler_{job_host_};
};

}  // namespace vantorel::test_support
