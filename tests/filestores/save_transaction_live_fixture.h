#pragma once
// A save with three uploads against the store procedures on the private
// PostgreSQL cluster: a default store whose root is a test folder, the type
// "orders" with its row routines (a row per upload holding the stored file's
// name), and a run of the whole save (uploads stored, the document saved
// through DocumentItem::Save, committed through the save transaction) on
// connections of its own, so that a forked child can run it too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "arrays/array_model.h"
#include "database/statements/transaction_scope.h"
#include "definitions/fields/key_sequence.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/history/history_stamp.h"
#include "documents/node_record.h"
#include "documents/save/save_caller.h"
#include "documents/save/save_outputs.h"
#include "filestores/file_checksum.h"
#include "filestores/file_move_finisher.h"
#include "filestores/save_transaction.h"
#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "live_schema_steps.h"
#include "save_journal_world.h"
#include "support/array_install.h"
#include "support/history_table_statements.h"
#include "system_procedure_live_fixture.h"

namespace vantorel::test_support {

// What goes wrong around the databases' commits.
enum class CommitFault { kNone, kMainFails, kArchiveFails, kKillBeforeMain, kKillAfterMain, kKillAfterArchive };

class FaultyCommit final : public SaveCommitDatabases {
 public:
  FaultyCommit(SaveCommitDatabases& real, CommitFault fault, std::function<void()> before_main = {})
      : real_(real), fault_(fault), before_main_(std::move(before_main)) {}
  bool WriteStoreRecords(const std::vector<PendingStoreFile>& files,
                         const std::vector<ConsumedUserFile>& consumed) override {
    return real_.WriteStoreRecords(files, consumed);
  }
  bool CommitMain() override {
    if (before_main_) before_main_();
    if (fault_ == CommitFault::kKillBeforeMain) ::raise(SIGKILL);
    if (fault_ == CommitFault::kMainFails) return false;
    const bool done = real_.CommitMain();
    if (fault_ == CommitFault::kKillAfterMain) ::raise(SIGKILL);
    return done;
  }
  bool HasArchive() const override { return real_.HasArchive(); }
  bool CommitArchive() override {
    if (fault_ == CommitFault::kArchiveFails) return false;
    const bool done = real_.CommitArchive();
    if (fault_ == CommitFault::kKillAfterArchive) ::raise(SIGKILL);
    return done;
  }

 private:
  SaveCommitDatabases& real_;
  CommitFault fault_;
  std::function<void()> before_main_;
};

class LiveSaveTransaction : public LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    InstallDocumentType();
  }

  // The type the uploads are saved in: its tables, history table and row
  // routines on both databases.
  void InstallDocumentType() {
    documents_.root->key_field->value_spec = KeySequence{};
    documents_.items->key_field->value_spec = KeySequence{};
    scan_ = &documents_.Add(*documents_.items, u"scan", data_type::kFile, data_type::kReferenceLength);
    // The first role sees every table and field: the row routines take them.
    for (ArrayDefinition* array : {documents_.root, documents_.items}) {
      array->settings->current_presence.assign(1, 1);
      for (auto& [id, field] : array->fields) field->settings->current_presence.assign(1, 1);
    }
    for (const std::u16string& text : HistoryTableStatements(u"orders")) Run(archive_, text.c_str());
    ExistingSchema main;
    ExistingSchema archive;
    ASSERT_TRUE(ReadSnapshot(db_, log_, main)) << Joined(log_);
    ASSERT_TRUE(ReadSnapshot(archive_, log_, archive)) << Joined(log_);
    bool changed = false;
    for (auto& [id, node] : documents_.root->document_type().nodes_by_id) {
      ASSERT_TRUE(node->GenerateSchema(log_, main, archive, changed, false)) << Joined(log_);
    }
    ASSERT_TRUE(InstallGeneratedPass(documents_.test.context(), log_, db_, archive_)) << Joined(log_);
    cache_ = std::make_unique<DocumentCache>(documents_.root->document_type());
  }

  void UseStore(const std::string& root) {
    Run(db_, u"DELETE FROM tblstores");
    Run(db_, (u"INSERT INTO tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (0, 'S0', '" +
              NSquemot::ToUtf16(root) + u"/', LOCALTIMESTAMP, LOCALTIMESTAMP, (-9223372036854775807 - 1), 0)")
                 .c_str());
  }

  struct SaveRun {
    bool use_file_tran = false;
    bool with_archive = true;
    CommitFault fault = CommitFault::kNone;
    const NSquemot::FileMoveCalls* calls = &NSquemot::SystemFileMoveCalls();
    FileMoveFinisher* finisher = nullptr;
  };

  // The whole save on `main` and `archive`: the uploads stored, a new
  // document with a row naming each stored file saved, and the commit. The
  // outcome, or none when a step before the commit failed. Without an
  // archive transaction the archive's rows are written as they come.
  std::optional<SaveCommitOutcome> SaveThreeUploads(Database& main, Database& archive, const SaveJournalWorld& world,
                                                    const SaveRun& run, NSquemot::GeneralLog* log) {
    NumberedStoreManager stores(u"files/", log);
    std::string path = "files/";
    if (!stores.LoadStores(main, path, log)) return std::nullopt;
    TransactionScope main_scope(main, log, true);
    TransactionScope archive_scope(archive, log, run.with_archive);
    SaveTransactionSetup setup;
    setup.stores = &stores;
    setup.upload_root = world.uploads();
    setup.use_file_tran = run.use_file_tran;
    setup.instance_log = log;
    setup.calls = run.calls;
    setup.finisher = run.finisher;
    StoreSaveTransaction transaction(setup);
    vantorel::Document& document = vantorel::Document::CreateNew(*cache_);
    DocumentItem& item = *document.current_item();
    const auto release = [&] {
      (void)item.UnlockWrite();
      (void)document.UnlockWrite();
      document.Unpin();
    };
    ItemRecord& root = item.root_record();
    root.Value(*documents_.title)->SetString(u"uploads");
    for (const UploadFile& file : world.files()) {
      const QString link = QString::fromStdString("-" + file.source);
      transaction.AddAttachedFileLink(link, QStringLiteral("value"), 0).flags = kAttachedLinkAccepted;
      QString value = QStringLiteral("value");
      QString size;
      if (!transaction.StoreUploadedFile(link, value, &size, UploadCaller{1, true}, main, log)) {
        release();
        return std::nullopt;
      }
      auto row = std::make_unique<ItemRecord>(&item, *documents_.items, &root, ItemRecord::WithValues{});
      ItemRecord& added = *row;
      root.ChildSetOf(*documents_.items).Add(*added.Key(), std::move(row));
      added.Value(FieldNamed(*documents_.items, u"tdk"))->SetInt64(document.dkey());
      added.Value(FieldNamed(*documents_.items, u"tak"))->SetInt64(document.dkey());
      added.Value(*scan_)->SetString(value.toStdU16String());
    }
    SaveOutputs outputs;
    if (!item.Save(main, archive, log, SaveCaller{1, 0, std::nullopt, nullptr}, outputs, {}, false)) {
      release();
      return std::nullopt;
    }
    ConnectionSaveCommit real(stores, main, main_scope, run.with_archive ? &archive_scope : nullptr, log);
    FaultyCommit faulty(real, run.fault, before_main_commit_);
    const SaveCommitOutcome outcome = transaction.Commit(faulty);
    release();
    return outcome;
  }

  static FieldDefinition& FieldNamed(ArrayDefinition& array, std::u16string_view name) {
    for (auto& [id, field] : array.fields) {
      if (field->Name() == name) return *field;
    }
    std::abort();
  }

  // Empties the document's tables and the stored files' records.
  void ForgetSaves() {
    for (Database* database : {&db_, &archive_}) {
      Run(*database, u"DELETE FROM rt_orders_items");
      Run(*database, u"DELETE FROM rt_orders");
    }
    Run(archive_, u"DELETE FROM ht_orders");
    Run(db_, u"DELETE FROM tblfilestat");
  }

  // The document's rows and the stored files' records and files as the
  // databases and the store hold them; "" when all agree with `world`
  // saved (`saved`) or not saved. `archived` none: a save that died between
  // its two commits may have its archive rows or not.
  std::string Disagreement(const SaveJournalWorld& world, const std::string& store_root, bool saved,
                           std::optional<bool> archived) {
    std::string problems;
    const auto count = [&](Database& database, const char16_t* table) {
      if (!database.ExecDirect(&log_, (std::u16string(u"SELECT count(*) FROM ") + table).c_str())) return -1;
      const RowSet rows = ReadRows(database);
      (void)database.ResetStatement(&log_, false);
      return rows.empty() || !rows[0][0] ? -1 : std::stoi(*rows[0][0]);
    };
    if (count(db_, u"rt_orders") != (saved ? 1 : 0)) problems += "document rows on main; ";
    const int history = count(archive_, u"rt_orders");
    if (archived ? history != (*archived ? 1 : 0) : history < 0) problems += "document rows on archive; ";
    if (!db_.ExecDirect(&log_, u"SELECT name, size, crc FROM tblfilestat ORDER BY name")) return "no tblfilestat";
    const RowSet records = ReadRows(db_);
    (void)db_.ResetStatement(&log_, false);
    // The document's rows name the stored files, with the prefix.
    if (!db_.ExecDirect(&log_, u"SELECT scan FROM rt_orders_items ORDER BY scan")) return "no rows";
    const RowSet rows = ReadRows(db_);
    (void)db_.ResetStatement(&log_, false);
    if (rows.size() != (saved ? records.size() : 0)) problems += "rows and records differ in number; ";
    for (std::size_t i = 0; i < rows.size() && i < records.size(); ++i) {
      if (rows[i][0].value_or("") != "files/" + records[i][0].value_or("")) problems += "a row names another file; ";
    }
    std::multiset<std::string> stored_contents;
    for (const Row& record : records) {
      const std::string file = store_root + "/" + record[0].value_or("");
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      uint64_t size = 0;
      uint64_t crc = 0;
      if (fd < 0 || ReadSizeAndCrc(fd, size, crc) != 0) {
        problems += "recorded file missing " + file + "; ";
      } else if (std::to_string(size) != record[1].value_or("") ||
                 std::to_string(static_cast<int64_t>(crc)) != record[2].value_or("")) {
        problems += "size or CRC-64 differ for " + file + "; ";
      }
      if (fd >= 0) ::close(fd);
      stored_contents.insert(SaveJournalWorld::Digest(ReadFile(file)));
    }
    std::multiset<std::string> expected_contents;
    for (const UploadFile& file : world.files()) expected_contents.insert(SaveJournalWorld::Digest(file.content));
    if (saved && stored_contents != expected_contents) problems += "stored contents differ; ";
    if (!saved && !records.empty()) problems += "records of an unsaved save; ";
    // Every file in the store is recorded; the uploads are gone or whole.
    std::size_t store_files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store_root)) {
      if (entry.path().parent_path().filename() == kJournalFolder) {
        // A finisher keeps the journals it emptied for the next saves.
        if (std::filesystem::file_size(entry.path()) != 0) problems += "journal left; ";
        continue;
      }
      if (entry.is_regular_file()) ++store_files;
      if (entry.path().filename().string().find(".part") != std::string::npos) problems += "partial copy; ";
    }
    if (store_files != records.size()) problems += "unrecorded or missing files in the store; ";
    const auto snapshot = world.Snapshot();
    for (const UploadFile& file : world.files()) {
      const auto found = snapshot.find("uploads/" + file.source);
      if (saved && found != snapshot.end()) problems += "upload left " + file.source + "; ";
      if (!saved && (found == snapshot.end() || found->second != SaveJournalWorld::Digest(file.content))) {
        problems += "upload not whole " + file.source + "; ";
      }
    }
    return problems;
  }

  ArrayModel documents_;
  DataFieldDefinition* scan_ = nullptr;
  std::unique_ptr<DocumentCache> cache_;
  // Called by SaveThreeUploads just before the main commit, when set.
  std::function<void()> before_main_commit_;
};

}  // namespace vantorel::test_support
