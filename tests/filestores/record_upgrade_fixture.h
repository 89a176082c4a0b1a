#pragma once
// The record upgrade on the private PostgreSQL cluster: a main and an
// archive database with the tables of the canonical definitions, the system
// tables and every system procedure; two stores, one on tmpfs and one in the
// build tree (two file systems); a host that opens new connections to the
// same databases and tells when the instance stops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "canonical_tables.h"
#include "database/routines/routine_buffers.h"
#include "database/schema/existing_schema.h"
#include "database/sync/schema_statement_lists.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/system_procedures/system_procedure_generation.h"
#include "definitions/system_tables/system_table_generation.h"
#include "definitions/system_tables/system_table_set.h"
#include "filestores/store_manager.h"
#include "foundation/crypto/crc64.h"
#include "foundation/text/utf.h"
#include "live_schema_steps.h"
#include "read_file.h"
#include "scratch_database.h"
#include "support/canonical_variant.h"
#include "temporary_directory.h"

namespace vantorel::test_support {

// The instance as a pass sees it.
class RecordUpgradeTestHost final : public StoreUpgradeHost {
 public:
  RecordUpgradeTestHost(DbConnectParams& params, std::u16string main_name, std::u16string archive_name,
                        uint32_t helper_threads)
      : params_(params),
        main_name_(std::move(main_name)),
        archive_name_(std::move(archive_name)),
        helper_threads_(helper_threads) {}

  bool OpenInstanceDatabases(GeneralLog* /*log*/) override { return true; }
  bool OpenMainConnection(std::unique_ptr<Database>& slot, GeneralLog* log) override {
    return Open(slot, main_name_, log);
  }
  bool OpenArchiveConnection(std::unique_ptr<Database>& slot, GeneralLog* log) override {
    return Open(slot, archive_name_, log);
  }
  bool IsStopping() const override { return stopping.load(); }
  uint32_t HelperThreadCount() const override { return helper_threads_; }
  bool SameDatabaseServer() const override { return false; }

  std::atomic<bool> stopping{false};
  std::atomic<int> connections_opened{0};

 private:
  bool Open(std::unique_ptr<Database>& slot, const std::u16string& name, GeneralLog* log) {
    slot = std::make_unique<Database>();
    if (!slot->Connect(params_, name.c_str())) {
      (void)slot->ReportError(log, nullptr);
      slot.reset();
      return false;
    }
    connections_opened.fetch_add(1);
    return true;
  }

  DbConnectParams& params_;
  std::u16string main_name_;
  std::u16string archive_name_;
  uint32_t helper_threads_;
};

class RecordUpgradeLiveBase : public ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    OpenArchive();
    if (HasFatalFailure()) return;
    canonical_ = std::make_unique<CanonicalVariant>();
    ASSERT_TRUE(canonical_->LoadAndValidate());
    for (const std::u16string& ddl : DefinitionTableDdl(canonical_->context())) {
      Run(db_, ddl.c_str());
      Run(archive_, ddl.c_str());
    }
    InstallSystemObjects();
    if (HasFatalFailure()) return;
    // Store 0 on tmpfs, store 1 in the build tree.
    tmpfs_ = std::make_unique<TemporaryDirectory>("/dev/shm");
    build_tree_ = std::make_unique<TemporaryDirectory>(std::filesystem::current_path().string());
    outside_ = std::make_unique<TemporaryDirectory>();
    InsertStore(0, tmpfs_->path() + "/");
    InsertStore(1, build_tree_->path() + "/");
  }

  void TearDown() override {
    manager_.reset();
    ScratchDatabase::TearDown();
  }

  void InstallSystemObjects() {
    ExistingSchema main;
    ExistingSchema archive;
    ASSERT_TRUE(ReadSnapshot(db_, log_, main)) << Joined(log_);
    ASSERT_TRUE(ReadSnapshot(archive_, log_, archive)) << Joined(log_);
    SystemTableOptions options;
    options.memory_optimized_ready = true;
    set_ = BuildSystemTableSet(main, archive, options, UsersTableName{u"rt_users", u"pdk", false});
    RoleCatalog& catalog = canonical_->context().role_catalog();
    catalog.Clear();
    bool changed = false;
    ASSERT_TRUE(GenerateSystemTables(&log_, *set_, main, archive, catalog, changed)) << Joined(log_);
    ASSERT_TRUE(GenerateSystemProcedures(catalog, *set_, main, changed)) << Joined(log_);
    ASSERT_TRUE(GenerateArchiveProcedures(catalog, *set_, archive, changed)) << Joined(log_);
    // The document tables here are a short form of the definitions' (no
    // deleted column on nested arrays), which no test of these stores reads
    // through the system procedures: a SQL function's body is checked
    // against them on its first call instead, as on a restore.
    Run(db_, u"SET check_function_bodies = off");
    ASSERT_TRUE(RunSchemaStatements(db_, &log_, catalog.main_lists().statements)) << Joined(log_);
    ASSERT_TRUE(RunSchemaStatements(archive_, &log_, catalog.archive_lists().statements)) << Joined(log_);
  }

  void InsertStore(int64_t id, const std::string& root) {
    Run(db_, (u"INSERT INTO tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (" +
              NSquemot::ToUtf16(std::to_string(id)) + u", 'S" + NSquemot::ToUtf16(std::to_string(id)) + u"', '" +
              NSquemot::ToUtf16(root) + u"', LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 0)")
                 .c_str());
  }

  // A manager with the stores loaded, its passes run with `helper_threads`.
  NumberedStoreManager& Manager(uint32_t helper_threads) {
    manager_ = std::make_unique<NumberedStoreManager>(u"files/", &log_);
    auto host = std::make_unique<RecordUpgradeTestHost>(scratch_params_, name_, archive_name_, helper_threads);
    host_ = host.get();
    manager_->set_upgrade_host(std::move(host));
    std::string path = "files/";
    EXPECT_TRUE(manager_->LoadStores(db_, path, &log_)) << Joined(log_);
    return *manager_;
  }
  // The passes log into the pass log, which ClearPassLog empties.
  bool RegisterPass(const std::string& start) {
    std::string path = start;
    return manager_->UpgradeFileRecords(db_, archive_, &path, pass_log_.get(), false);
  }
  bool RestPass() { return manager_->UpgradeFileRecords(db_, archive_, nullptr, pass_log_.get(), false); }
  bool DuplicatesPass() { return manager_->UpgradeFileRecords(db_, archive_, nullptr, pass_log_.get(), true); }
  CapturedLog& PassLog() { return *pass_log_; }
  void ClearPassLog() { pass_log_ = std::make_unique<CapturedLog>(); }

  std::string Root(int64_t store) const { return (store == 0 ? tmpfs_ : build_tree_)->path() + "/"; }
  // A file of the store with `content`, its folders made.
  void PutFile(int64_t store, const std::string& relative, const std::string& content) {
    const std::filesystem::path path = Root(store) + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // An invoice file row that references `reference` (NULL-free SQL text).
  void AddReference(Database& database, int64_t key, const std::string& reference) {
    Run(database, DefinitionRowInsert(canonical_->context(), u"rt_invoice_files",
                                      {{u"psk", NSquemot::ToUtf16(std::to_string(key))},
                                       {u"document", u"'" + NSquemot::ToUtf16(reference) + u"'"}})
                      .c_str());
  }
  // `count` rows with keys 1..count whose references are `folder` (SQL
  // text) followed by the key in nine digits.
  void AddNumberedReferences(Database& database, int count, const std::string& folder) {
    std::u16string insert = DefinitionRowInsert(
        canonical_->context(), u"rt_invoice_files",
        {{u"psk", u"i"}, {u"document", u"'" + NSquemot::ToUtf16(folder) + u"' || lpad(i::text, 9, '0')"}});
    const std::size_t values = insert.find(u" VALUES (");
    ASSERT_NE(values, std::u16string::npos);
    insert = insert.substr(0, values) + u" SELECT " + insert.substr(values + 9, insert.size() - values - 10) +
             u" FROM generate_series(1, " + NSquemot::ToUtf16(std::to_string(count)) + u") i";
    Run(database, insert.c_str());
  }
  void AddStoredRecord(const std::string& name, int64_t store) {
    Run(db_,
        (u"INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod) VALUES ('" + NSquemot::ToUtf16(name) +
         u"', 1, 1, LOCALTIMESTAMP, LOCALTIMESTAMP, 0, " + NSquemot::ToUtf16(std::to_string(store)) + u", 0)")
            .c_str());
  }
  // Every text of column 1 of `sql`, in order.
  static std::vector<std::string> Texts(Database& database, const std::u16string& sql) {
    std::vector<std::string> texts;
    EXPECT_TRUE(database.ExecDirect(nullptr, sql.c_str()));
    RoutineTextBuffer cell(1024);
    EXPECT_TRUE(cell.Bind(database, nullptr, 1));
    while (database.Fetch(nullptr)) texts.push_back(NSquemot::ToUtf8(cell.Text().value_or(u"NULL")));
    EXPECT_TRUE(database.ResetStatement(nullptr, false));
    return texts;
  }
  std::vector<std::string> References(Database& database) {
    return Texts(database, u"SELECT document FROM rt_invoice_files ORDER BY psk");
  }
  // tblfilestat as "name size crc sid" lines, by name.
  std::vector<std::string> StoredRecords() {
    return Texts(
        db_, u"SELECT name || ' ' || size || ' ' || crc || ' ' || sid FROM tblfilestat ORDER BY name COLLATE \"C\"");
  }
  static std::string RecordLine(const std::string& name, const std::string& content, int64_t store) {
    const auto crc =
        static_cast<int64_t>(NSquemot::Crc64OfText(content.data(), static_cast<std::ptrdiff_t>(content.size())));
    return name + " " + std::to_string(content.size()) + " " + std::to_string(crc) + " " + std::to_string(store);
  }
  // Every regular file of the stores, relative to its root, with its store.
  std::map<std::string, int64_t> StoredFiles() const {
    std::map<std::string, int64_t> files;
    for (const int64_t store : {0, 1}) {
      const std::string root = Root(store);
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        files[entry.path().string().substr(root.size())] = store;
      }
    }
    return files;
  }

  std::unique_ptr<CanonicalVariant> canonical_;
  std::unique_ptr<SystemTableSet> set_;
  std::unique_ptr<TemporaryDirectory> tmpfs_;
  std::unique_ptr<TemporaryDirectory> build_tree_;
  std::unique_ptr<TemporaryDirectory> outside_;
  std::unique_ptr<NumberedStoreManager> manager_;
  RecordUpgradeTestHost* host_ = nullptr;
  std::unique_ptr<CapturedLog> pass_log_ = std::make_unique<CapturedLog>();
};

}  // namespace vantorel::test_support
