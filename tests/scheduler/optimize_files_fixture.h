#pragma once
// The optimize-files job on the private PostgreSQL cluster: the record
// upgrade's world (a main and an archive database with the canonical
// tables and every system procedure, two stores) with stored files whose
// records are old enough to be optimized, invoice rows referring to them in
// both databases, and a fake instance whose clock, state and caches the
// test controls.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/server_database.h"
#include "filestores/store_manager.h"
#include "foundation/crypto/crc64.h"
#include "model/job_world.h"
#include "record_upgrade_fixture.h"
#include "scheduler/file_store_job_host.h"
#include "scheduler/optimize_files_job.h"
#include "users/user_entry.h"

namespace vantorel::test_support {

class FakeFileStoreHost final : public FileStoreJobHost {
 public:
  bool HasAppContext() override { return has_context; }
  std::shared_mutex* StartupLock() override { return &startup; }
  NumberedStoreManager* Stores() override { return stores; }
  bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& slot) override {
    return open_archive ? open_archive(slot) : false;
  }
  // Asked after every row: the test's hook runs here.
  bool IsHalting() override {
    if (after_row) after_row();
    return halting.load();
  }
  bool IsRunning() override { return !halting.load(); }
  void ClearCaches() override {
    cache_clears.fetch_add(1);
    if (clear_caches) clear_caches();
  }

  bool has_context = true;
  std::shared_mutex startup;
  NumberedStoreManager* stores = nullptr;
  std::function<bool(std::unique_ptr<ServerDatabase>&)> open_archive;
  std::function<void()> after_row;
  // What the instance's clearing reaches, when a test gives it one.
  std::function<void()> clear_caches;
  std::atomic<bool> halting{false};
  std::atomic<int> cache_clears{0};
};

// A stored file of a case: its content on disk (none: missing; a folder in
// its place with `folder`), and the content its record describes.
struct OptimizeFile {
  OptimizeFile(std::string file_name, std::string file_content, std::string recorded_content = {},
               bool is_optimized = false, bool is_missing = false, bool is_folder = false)
      : name(std::move(file_name)),
        content(std::move(file_content)),
        recorded(std::move(recorded_content)),
        optimized(is_optimized),
        missing(is_missing),
        folder(is_folder) {}
  std::string name;
  std::string content;
  std::string recorded;  // empty: the content
  bool optimized = false;
  bool missing = false;
  bool folder = false;
};

inline int64_t OptimizeCrc(const std::string& content) {
  return static_cast<int64_t>(NSquemot::Crc64OfText(content.data(), static_cast<std::ptrdiff_t>(content.size())));
}

class OptimizeFilesLiveBase : public RecordUpgradeLiveBase {
 protected:
  void SetUp() override {
    RecordUpgradeLiveBase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Manager(1);
    stores_host_.stores = manager_.get();
    stores_host_.open_archive = [this](std::unique_ptr<ServerDatabase>& slot) { return Open(slot, archive_name_); };
    job_host_.open_slot = [this](std::unique_ptr<ServerDatabase>& slot) { return Open(slot, name_); };
    job_host_.file_stores = &stores_host_;
    job_host_.now = 1773000000;
    job_host_.SetUsers({{kJobUserKey, u"anna", {kRightAdmin}}});
    std::map<uint32_t, std::string> texts;
    for (const uint32_t id : {2083800, 2083801, 2083802, 2083850, 2083851, 2083852, 2083853, 2083854, 2083855, 2083856,
                              2083857, 1000144, 1000909}) {
      texts[id] = "";
    }
    job_host_.SetMessages(texts);
  }

  bool Open(std::unique_ptr<ServerDatabase>& slot, const std::u16string& database) {
    if (slot != nullptr) return true;
    slot = std::make_unique<ServerDatabase>(scratch_params_, database.c_str(), nullptr);
    if (slot->IsConnected()) return true;
    slot.reset();
    return false;
  }

  // The file in store 0, its record two days old and invoice row `key`
  // referring to it in both databases.
  void Store(const OptimizeFile& file, int64_t key) {
    if (file.folder) {
      std::filesystem::create_directories(Root(0) + file.name);
    } else if (!file.missing) {
      PutFile(0, file.name, file.content);
    }
    const std::string& recorded = file.recorded.empty() ? file.content : file.recorded;
    Run(db_, NSquemot::ToUtf16("INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod, opt) VALUES ('" +
                               file.name + "', " + std::to_string(recorded.size()) + ", " +
                               std::to_string(OptimizeCrc(recorded)) +
                               ", LOCALTIMESTAMP - interval '2 days', LOCALTIMESTAMP, 0, 0, 0, " +
                               (file.optimized ? "true" : "NULL") + ")")
                 .c_str());
    AddReference(db_, key, "files/" + file.name);
    AddReference(archive_, key, "files/" + file.name);
  }
  void StoreAll(const std::vector<OptimizeFile>& files) {
    int64_t key = 1;
    for (const OptimizeFile& file : files) Store(file, key++);
  }

  // tblfilestat as "name size crc opt deleted prevent" lines ("-" for NULL
  // opt; deleted and prevent as set or not), by name.
  std::vector<std::string> Records() {
    return Texts(db_,
                 u"SELECT name || ' ' || size || ' ' || crc || ' ' || coalesce(opt::text, '-') || ' ' || "
                 u"(deleted IS NOT NULL)::text || ' ' || (prevent IS NOT NULL)::text FROM tblfilestat ORDER BY name "
                 u"COLLATE \"C\"");
  }
  static std::string Record(const std::string& name, const std::string& content, const char* opt, bool deleted,
                            bool prevent) {
    return name + " " + std::to_string(content.size()) + " " + std::to_string(OptimizeCrc(content)) + " " + opt + " " +
           (deleted ? "true" : "false") + " " + (prevent ? "true" : "false");
  }

  // A loaded job (id 5, no row written) from the attributes, run by the
  // administrator.
  std::unique_ptr<OptimizeFilesJob> MakeJob(const std::vector<std::pair<const char*, const char*>>& attributes,
                                            int64_t user = kJobUserKey) {
    QDomDocument document;
    JobArguments arguments;
    arguments.host = &job_host_;
    arguments.element = JobElement(document, attributes);
    arguments.user = user;
    arguments.id = 5;
    arguments.name = u"Optimize files";
    arguments.type = kJobTypeOptimizeFiles;
    return std::make_unique<OptimizeFilesJob>(arguments);
  }
  // The run's lines (ids from 2083800 and 1000144, 1000909) as "id: text".
  std::vector<std::string> RunLines() const {
    std::vector<std::string> lines;
    for (const JobLoggedLine& line : job_host_.instance_log.Lines()) {
      if (line.id >= 2083800 || line.id == 1000144 || line.id == 1000909) {
        lines.push_back(std::to_string(line.id) + ": " + line.text);
      }
    }
    return lines;
  }

  // Whether nobody holds the maintenance lock now.
  bool MaintenanceLockFree() {
    if (!manager_->maintenance_lock().TryLock()) return false;
    manager_->maintenance_lock().Unlock();
    return true;
  }
  // Waits (bounded) until the instance log holds a line of `id`.
  bool Eventually(uint32_t id) {
    for (int step = 0; step < 6000; ++step) {
      for (const JobLoggedLine& line : job_host_.instance_log.Lines()) {
        if (line.id == id) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static constexpr int64_t kJobUserKey = 7;
  FakeJobHost job_host_;
  FakeFileStoreHost stores_host_;
};

}  // namespace vantorel::test_support
