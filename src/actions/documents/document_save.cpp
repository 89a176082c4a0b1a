#include "actions/documents/document_save.h"

#include <QDomElement>
#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "actions/attribute_values.h"
#include "actions/reply_text.h"
#include "actions/request_state.h"
#include "database/server_database.h"
#include "database/statements/transaction_scope.h"
#include "definitions/attached_document_save.h"
#include "definitions/attached_file_registration.h"
#include "definitions/definition_context.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/rights_bitmap.h"
#include "definitions/xml/save_result_reply.h"
#include "documents/change/change_transaction.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/history/history_stamp.h"
#include "documents/save/save_caller.h"
#include "documents/save/save_outputs.h"
#include "documents/save_lock_set.h"
#include "documents/visited_items.h"
#include "filestores/save_transaction_uploads.h"
#include "filestores/store_manager.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "foundation/log/message_collector.h"
#include "foundation/text/utf.h"
#include "foundation/thread/current_thread.h"
#include "foundation/time/date_time_fields.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// The longest document-type name a request may give.
constexpr int kTypeNameLimit = 256;

constexpr std::string_view kNotDone = "Neprovaden z duvodu vraceni transakce.";
constexpr std::string_view kUnknownType = "Neplatny typ dokumentu.";
constexpr std::string_view kNoRight = "Uzivatel nema opravneni k pristupu k dokumentu";
constexpr std::string_view kBadKey = "Nepodarilo se rozpoznat dkey.";
constexpr std::string_view kLoadFailed = "Pri nacitani doslo k chybam.";
constexpr std::string_view kMissing = "Dokument neexistuje.";
constexpr std::string_view kApplyRevoked = "Zmena dokumentu byla odvolana z duvodu vraceni transakce.";
constexpr std::string_view kApplyFailed = "Pri provadeni zmen doslo k chybe.";
constexpr std::string_view kSaveRevoked = "Ulozeni dokumentu bylo odvolano z duvodu vraceni transakce.";
constexpr std::string_view kSaveFailed = "Pri ukladani doslo k chybe.";
// Main committed, the archive did not: the document is stored, its history
// is not.
constexpr std::string_view kSavedWithoutHistory = "Dokument byl ulozen, jeho historie nikoli.";

std::atomic<uint64_t> lock_pass_restarts{0};

// The option bits of a save entry.

std::u16string_view View(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// One document of the call.
struct SaveEntry {
  QueuedSaveDocument* reply = nullptr;
  QDomElement element;
  DocumentType* type = nullptr;
  DocumentCache* cache = nullptr;
  SaveContext names;   // as the replies name the document
  bool fresh = false;  // a new document ("#" key)
  int64_t dkey = 0;
  bool applied = false;
  HistoryAttributes history;
  // The write levels the lock pass took on the document's tree.
  std::vector<DocumentItem*> levels;
};

void AppendClosed(NSquemot::Buffer& out, const SaveContext& names, std::string_view detail) {
  out.AppendStdString(SaveResultErrorStart(names, detail) + "/>");
}

// The failure form followed by the collected messages.
void AppendWithMessages(NSquemot::Buffer& out, const SaveContext& names, std::string_view detail,
                        NSquemot::MessageCollector& messages) {
  out.AppendStdString(SaveResultErrorStart(names, detail) + ">");
  (void)messages.Flush();
  (void)out.AppendText("</save-result>");
}

void ReplaceFailure(SaveEntry& entry, std::string_view detail) {
  entry.reply->failure_text.Clear();
  AppendClosed(entry.reply->failure_text, entry.names, detail);
}

// The form of an unknown type and of a document not read: no key, the
// request's key text, then the lower-cased element name.
void AppendUnread(NSquemot::Buffer& out, const QString& orig_dkey, const QString& type_name, std::string_view detail) {
  (void)out.AppendText("<save-result type=\"error\" dkey=\"\" orig-dkey=\"");
  AppendEscaped(out, orig_dkey);
  (void)out.AppendText("\" doc-type=\"");
  AppendEscaped(out, type_name);
  (void)out.AppendText("\" detail=\"");
  AppendEscaped(out, detail);
  (void)out.AppendText("\"/>");
}

void AppendOk(NSquemot::Buffer& out, const SaveEntry& entry) {
  (void)out.AppendText("<save-result type=\"ok\" doc-type=\"");
  AppendEscaped(out, std::u16string_view(entry.names.type_name));
  (void)out.AppendText("\" dkey=\"");
  (void)out.AppendInteger(entry.dkey);
  (void)out.AppendText("\" orig-dkey=\"");
  AppendEscaped(out, std::u16string_view(entry.names.orig_dkey));
  (void)out.AppendText("\"/>");
}

// At most 200 UTF-16 units, never ending inside a surrogate pair.
std::u16string CutLabel(const QString& text) {
  std::u16string label(View(text));
  if (label.size() <= kHistoryLabelMaximum) return label;
  std::size_t keep = kHistoryLabelMaximum;
  const char16_t last = label[keep - 1];
  if (last >= 0xD800 && last <= 0xDBFF) --keep;
  label.resize(keep);
  return label;
}

// The history attributes of a document element. The options keep their
// inverted meaning: "true" in any case leaves an option off, any other
// value switches it on.
void ReadHistory(const QDomElement& element, SaveEntry& entry) {
  const auto has = [&](const char* name) { return element.hasAttribute(QLatin1String(name)); };
  const auto value = [&](const char* name) { return element.attribute(QLatin1String(name)); };
  if (has("hist-label")) {
    entry.history.label = CutLabel(value("hist-label"));
  }
  if (has("hist-key")) {
    if (const std::optional<int64_t> key = ReadNumber<int64_t>(value("hist-key"))) {
      entry.history.history_key = *key;
    }
  }
  if (has("hist-date")) {
    const std::u16string text(View(value("hist-date")));
    NSquemot::DateTimeFields date{};
    if (NSquemot::ParseIsoTimestampW(text.c_str(), date)) {
      entry.history.history_date = date;
    }
  }
  const auto option = [&](const char* name, std::optional<uint8_t>& out) {
    if (has(name)) out = value(name).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ? 0 : 1;
  };
  option("hist-optionA", entry.history.option_a);
  option("hist-optionB", entry.history.option_b);
  // hist-recurse is read by nobody: the recurse switch stays off.
}

// The pause before a lock pass starts again: 1 to 50 ms, a different
// sequence per thread so that two savers do not meet again.
void PauseBeforeNextPass() {
  thread_local std::minstd_rand engine(NSquemot::CurrentThreadId() | 1U);
  std::this_thread::sleep_for(std::chrono::milliseconds(engine() % 50 + 1));
}

// Lets go of the hold an acquisition gave, keeping the pin the caller took.
void ReleaseAcquireHold(DocumentItem& item) {
  ThreadVisitedItems visited;
  if (item.IsWriteLockedByMe()) {
    item.ReleaseWriteLevelTree(*visited);
  } else {
    item.ReleaseReadLockTree(*visited);
  }
}

void ReleaseLevels(std::vector<DocumentItem*>& levels) {
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) (void)(*it)->ReleaseWriteLock();
  levels.clear();
}

// The holds Document::CreateNew gave: the item's write hold, the
// document's and the creator's pin of it (which the item's hold counts).
void ReleaseCreated(DocumentItem& item) {
  Document& document = item.document();
  (void)item.UnlockWrite();

  (void)document.UnlockWrite();
  document.Unpin();
}

// Removes the document of `item` from its cache, so that its next reader
// loads what the databases hold.
void DropDocument(DocumentItem& item) {
  Document& document = item.document();
  (void)document.cache().Remove(document.dkey());
}

class DocumentSaveCall {
 public:
  DocumentSaveCall(const SaveDocumentRequest& request, DocumentSaveServices& services)
      : request_(request),
        services_(services),
        setup_(services.TransactionSetup(&request.caller)),
        files_(setup_),
        caller_entry_(dynamic_cast<UserEntry*>(request.caller.user_entry)) {}
  DocumentSaveCall(const DocumentSaveCall&) = delete;
  DocumentSaveCall& operator=(const DocumentSaveCall&) = delete;

  bool Run() {
    if (!Read()) {
      ReleaseRead();
      CollectPendingEntries(locks_.queued(), request_.reply, PendingText::kFailure);
      return false;
    }
    if (!Lock()) {
      ReleaseAll(false);
      CollectPendingEntries(locks_.queued(), request_.reply, PendingText::kFailure);
      return false;
    }
    return SaveLocked();
  }

 private:
  // Every document read into an entry, its error reply prepared.
  bool Read() {
    bool failed = false;
    const auto read_one = [&](const QDomElement& element) {
      std::unique_ptr<QueuedSaveDocument>& slot = locks_.queued().emplace_back(std::make_unique<QueuedSaveDocument>());
      SaveEntry& entry = entries_.emplace_back();
      entry.reply = slot.get();
      entry.element = element;
      if (!ReadDocument(entry)) failed = true;
    };
    if (request_.single_document) {
      read_one(request_.element);
    } else {
      for (QDomElement child = request_.element.firstChildElement(); !child.isNull();
           child = child.nextSiblingElement()) {
        read_one(child);
      }
    }
    return !failed;
  }

  // False when the document fails the call; its error reply is written.
  bool ReadDocument(SaveEntry& entry) {
    const QDomElement& element = entry.element;
    const QString name = element.tagName().toLower();
    const QString dkey_text = element.attribute(QStringLiteral("dkey"));
    NSquemot::Buffer& failure = entry.reply->failure_text;
    if (!entries_failed_.empty()) {
      AppendUnread(failure, dkey_text, name, kNotDone);
      return false;
    }
    DocumentType* type = name.size() <= kTypeNameLimit ? services_.Definitions().FindDocumentType(View(name)) : nullptr;
    DocumentCache* cache = type != nullptr ? dynamic_cast<DocumentCache*>(type->documents.get()) : nullptr;
    if (cache == nullptr || type->root_array == nullptr) {
      AppendUnread(failure, dkey_text, name, kUnknownType);
      entries_failed_.push_back(&entry);
      return false;
    }
    entry.type = type;
    entry.cache = cache;
    entry.names.type_name = type->name();
    entry.names.dkey = View(dkey_text);
    entry.names.orig_dkey = View(dkey_text);
    entry.names.message_language = services_.MessageLanguage();
    ReadHistory(element, entry);
    if (request_.role == 0 || !type->RoleBit(request_.role - 1U, kRightCurrentView)) {
      return Refuse(entry, kNoRight);
    }
    AttachedFileRequest files{
        files_, failure, request_.role, &request_.state, &request_.main_database, &request_.archive_database};
    type->root_array->PrepareSaveXml(element, services_.AttachedFiles(), files);
    if (dkey_text.startsWith(QLatin1Char('#'))) {
      Document& document = Document::CreateNew(*cache);
      entry.fresh = true;
      entry.dkey = document.dkey();
      entry.reply->item = document.current_item();
      entry.reply->write_locked = true;
    } else {
      const std::optional<int64_t> key = ReadNumber<int64_t>(dkey_text);
      if (!key) return Refuse(entry, kBadKey);
      entry.dkey = *key;
      entry.names.dkey = std::u16string(View(QString::number(*key)));
      if (!Fetch(entry)) {
        entries_failed_.push_back(&entry);
        return false;
      }
    }
    ReplaceFailure(entry, kNotDone);
    return true;
  }

  bool Refuse(SaveEntry& entry, std::string_view detail) {
    ReplaceFailure(entry, detail);
    entries_failed_.push_back(&entry);
    return false;
  }

  // Fetches an existing document's current root item, pinned and without a
  // lock. False with the error reply written.
  bool Fetch(SaveEntry& entry) {
    NSquemot::Buffer& failure = entry.reply->failure_text;
    failure.Clear();
    NSquemot::MessageCollector messages(services_.MessageLanguage(), &failure);
    DocumentItem* item = nullptr;
    // Never waits for a tree another saver holds: waiting with the
    // document's own hold taken could meet that saver filing its version.
    uint8_t locked = 1;
    if (!entry.cache->Acquire(request_.main_holder, entry.dkey, item, &messages, 0, &locked)) {
      AppendWithMessages(failure, entry.names, kLoadFailed, messages);
      return false;
    }
    if (item == nullptr) {
      AppendClosed(failure, entry.names, kMissing);
      return false;
    }
    if (locked != 0) {
      item->AddRef();
      ReleaseAcquireHold(*item);
    }  // else the item came back only pinned: that pin is the entry's
    entry.reply->item = item;
    return true;
  }

  // The lock passes, restarted until every document and attached
  // document is write-held with its linked items.
  bool Lock() {
    order_.reserve(entries_.size());
    for (SaveEntry& entry : entries_) order_.push_back(&entry);
    std::sort(order_.begin(), order_.end(),
              [](const SaveEntry* a, const SaveEntry* b) { return SaveLockSet::ItemOrder(*a->reply, *b->reply); });
    for (;;) {
      uint8_t pass = LockPass();
      if (pass == kPassDone) return true;
      if (pass == kPassFailed) return false;
      ReleasePassLevels();
      lock_pass_restarts.fetch_add(1, std::memory_order_relaxed);
      PauseBeforeNextPass();
    }
  }

  static constexpr uint8_t kPassDone = 0;
  static constexpr uint8_t kPassAgain = 1;
  static constexpr uint8_t kPassFailed = 2;

  uint8_t LockPass() {
    for (SaveEntry* entry : order_) {
      if (entry->fresh) continue;
      const uint8_t locked = LockDocument(*entry);
      if (locked != kPassDone) return locked;
    }
    // Once, in the first pass that holds every document: a pass restarted
    // before it got here has not filed the attached documents yet.
    if (!attached_prepared_) {
      attached_prepared_ = true;
      uint8_t again = kPassDone;
      for (SaveEntry* entry : order_) {
        NSquemot::Buffer reply;
        const uint8_t result = entry->type->root_array->PrepareAttachedSave(entry->element, locks_, entry->names, reply,
                                                                            nullptr, request_.role - 1U);
        if (result >= kPassFailed) {
          entry->reply->failure_text.Clear();
          entry->reply->failure_text.AppendBuffer(reply);
          entries_failed_.push_back(entry);
          return kPassFailed;
        }
        again = std::max(again, result);
      }
      if (again != kPassDone) return kPassAgain;
    }
    for (const auto& [address, referring] : locks_.key_map()) {
      auto* item = reinterpret_cast<DocumentItem*>(address);
      ThreadVisitedItems visited;
      const bool held = item->TryWriteLockTree(*visited);
      attached_levels_.insert(attached_levels_.end(), visited->items().begin(), visited->items().end());
      if (!held) return kPassAgain;
    }
    return kPassDone;
  }

  // Write-locks the tree of one existing document, fetching it again when
  // its cached item went stale.
  uint8_t LockDocument(SaveEntry& entry) {
    DocumentItem* item = entry.reply->item;
    std::unordered_set<const DocumentItem*> seen;
    if (DocumentItem::AnyLinkedDeleted(item, seen)) (void)item->document().UnloadCurrent();
    if (item->IsListed() || item->document().IsListed()) {
      item->Release();
      entry.reply->item = nullptr;
      if (!Fetch(entry)) {
        entries_failed_.push_back(&entry);
        return kPassFailed;
      }
      item = entry.reply->item;
      ReplaceFailure(entry, kNotDone);
    }
    ThreadVisitedItems visited;
    const bool held = item->TryWriteLockTree(*visited);
    entry.levels.assign(visited->items().begin(), visited->items().end());
    return held ? kPassDone : kPassAgain;
  }

  void ReleasePassLevels() {
    ReleaseLevels(attached_levels_);
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) ReleaseLevels((*it)->levels);
  }

  // Applying, saving, the trigger procedures and the commit.
  bool SaveLocked() {
    SaveOutputs& outputs = outputs_;
    const UploadCaller uploader{CallerKey(), caller_entry_ != nullptr && (caller_entry_->HasRight(kRightAdmin) ||
                                                                          caller_entry_->HasRight(kRightFiles))};
    SaveTransactionUploads uploads(files_, uploader, request_.main_database);
    ChangeTransaction change(outputs, &uploads);
    for (SaveEntry* entry : order_) {
      NSquemot::MessageCollector messages(services_.MessageLanguage(), &entry->reply->failure_text);
      ChangeArguments arguments{change, effects_};
      arguments.role = request_.role;
      arguments.user_key = CallerKey();
      arguments.main = &request_.main_database;
      arguments.archive = &request_.archive_database;
      arguments.log = &messages;
      arguments.instance_log = &services_.InstanceLog();
      arguments.attach_connection = request_.main_holder;
      arguments.users = services_.Users();
      arguments.caller_entry = caller_entry_;
      arguments.virtuals_in_db = services_.VirtualsInDb();
      entry->applied = true;  // a failed apply leaves values to drop too
      if (!entry->reply->item->root_record().ApplyChangeXml(entry->element, arguments, nullptr)) {
        entry->reply->failure_text.Clear();
        AppendWithMessages(entry->reply->failure_text, entry->names, kApplyFailed, messages);
        return Fail(change);
      }
      ReplaceFailure(*entry, kApplyRevoked);
    }
    TransactionScope main_scope(request_.main_database, &services_.InstanceLog(), false);
    TransactionScope archive_scope(request_.archive_database, &services_.InstanceLog(), false);
    // Rolled back before the documents are let go, so that no reader loads
    // them while the transactions are still open.
    const auto fail = [&] {
      if (main_scope.active()) (void)main_scope.Rollback();
      if (archive_scope.active()) (void)archive_scope.Rollback();
      return Fail(change);
    };
    if (!main_scope.Begin() || !archive_scope.Begin()) return fail();
    const SaveCaller caller = SaveCallerOf(request_.caller);
    for (SaveEntry* entry : order_) {
      NSquemot::MessageCollector messages(services_.MessageLanguage(), &entry->reply->failure_text);
      DocumentItem& item = *entry->reply->item;
      if (!item.Save(request_.main_database, request_.archive_database, &messages, caller, outputs, entry->history,
                     false)) {
        entry->reply->failure_text.Clear();
        AppendWithMessages(entry->reply->failure_text, entry->names, kSaveFailed, messages);
        return fail();
      }
      if (entry->fresh) entry->dkey = item.document().dkey();
      ReplaceFailure(*entry, kSaveRevoked);
    }
    services_.Reached(SaveStep::kTriggers);
    if (!services_.RunTriggerProcedures(request_.main_database, outputs.triggers, &services_.InstanceLog())) {
      return fail();
    }
    CommitDatabases databases(services_, setup_.stores, request_.main_database, main_scope, archive_scope,
                              &services_.InstanceLog());
    switch (files_.Commit(databases)) {
      case SaveCommitOutcome::kNothingCommitted:
        return fail();
      case SaveCommitOutcome::kMainCommitted:
        Committed(change, false);
        return false;
      case SaveCommitOutcome::kAllCommitted:
        break;
    }
    Committed(change, true);
    return true;
  }

  int64_t CallerKey() const { return caller_entry_ != nullptr ? caller_entry_->key() : 0; }

  // The commit of the save's databases: the stored files' records when the
  // instance has numbered stores, then main, then the archive.
  class CommitDatabases final : public SaveCommitDatabases {
   public:
    CommitDatabases(DocumentSaveServices& services, NumberedStoreManager* stores, Database& main,
                    TransactionScope& main_scope, TransactionScope& archive_scope, NSquemot::GeneralLog* log)
        : services_(services), main_scope_(main_scope), archive_scope_(archive_scope) {
      if (stores != nullptr) records_.emplace(*stores, main, main_scope, &archive_scope, log, nullptr);
    }
    bool WriteStoreRecords(const std::vector<PendingStoreFile>& files,
                           const std::vector<ConsumedUserFile>& consumed) override {
      if (files.empty() && consumed.empty()) return true;
      return records_.has_value() && records_->WriteStoreRecords(files, consumed);
    }
    bool CommitMain() override {
      services_.Reached(SaveStep::kMainCommit);
      return main_scope_.Commit();
    }
    bool HasArchive() const override { return true; }
    bool CommitArchive() override {
      services_.Reached(SaveStep::kArchiveCommit);
      return archive_scope_.Commit();
    }

   private:
    DocumentSaveServices& services_;
    TransactionScope& main_scope_;
    TransactionScope& archive_scope_;
    std::optional<ConnectionSaveCommit> records_;
  };

  // Main committed. With the archive too every document answers
  // its ok reply; without it, the error form with its saved key.
  void Committed(ChangeTransaction& change, bool archived) {
    NoteOAuthRegistrations();
    for (SaveEntry& entry : entries_) {
      entry.names.dkey = std::u16string(View(QString::number(entry.dkey)));
      if (archived) {
        AppendOk(entry.reply->success_text, entry);
      } else {
        ReplaceFailure(entry, kSavedWithoutHistory);
      }
    }
    if (!archived) {
      std::string keys;
      for (const SaveEntry& entry : entries_) {
        keys += (keys.empty() ? "" : ",") + NSquemot::ToUtf8(entry.names.type_name) + "(" + std::to_string(entry.dkey) +
                ")";
      }
      (void)services_.InstanceLog().LogText(kMsgSavedWithoutHistory, keys.c_str());
    }
    ReleaseAcquired(change, false);
    for (SaveEntry* entry : order_) {
      DocumentItem* item = entry->reply->item;
      ReleaseLevels(entry->levels);
      if (entry->fresh) {
        ReleaseCreated(*item);
      } else {
        item->Release();
      }
      entry->reply->item = nullptr;
    }
    ReleaseLevels(attached_levels_);
    // The queued items are let go: only the attached documents' pins remain.
    locks_.ReleaseItems();
    RequestState& state = request_.state;
    for (auto& [user, notices] : outputs_.notifications) {
      std::vector<ChangeNotification>& queue = state.user_messages[user];
      for (ChangeNotification& notice : notices) queue.push_back(std::move(notice));
    }
    if ((outputs_.flags & kSaveUserChanged) != 0) state.Set(kStateReloadMessageCaches);
    if ((outputs_.flags & kSaveLiveRightChanged) != 0 || outputs_.user_changes != 0) {
      state.NotifyLive(outputs_.user_changes);
    }
    if ((outputs_.flags & kSaveVirtualDirectoriesChanged) != 0) state.Set(kStateReloadVirtualDirs);
    for (const int64_t user : outputs_.password_changes) state.users_to_notify.insert(user);
    for (const auto& [user, mappings] : outputs_.user_mappings) state.users_to_notify.insert(user);
    if (effects_.reload_users) state.Set(kStateReloadUsers);
    if (effects_.reload_profiles) state.Set(kStateReloadMailProfiles);
    state.mail_profiles_to_remove.insert(effects_.profile_keys.begin(), effects_.profile_keys.end());
    for (const SaveEntry& entry : entries_) {
      state.run_action_documents[entry.type->root_array->Id()].push_back(
          RunActionDocument{entry.type->name(), entry.dkey});
    }
    CollectPendingEntries(locks_.queued(), request_.reply, archived ? PendingText::kSuccess : PendingText::kFailure);
  }

  // Once the transactions have ended: the registrations the token endpoint
  // cached go when a row of theirs was written.
  void NoteOAuthRegistrations() {
    if ((outputs_.flags & kSaveOAuthRegistrationsChanged) != 0) services_.OAuthRegistrationsChanged();
  }

  // A failure after the locks were taken: nothing of the call stays in the
  // caches.
  bool Fail(ChangeTransaction& change) {
    NoteOAuthRegistrations();
    ReleaseAcquired(change, true);
    ReleaseAll(true);
    const bool users_touched = !outputs_.password_changes.empty() || !outputs_.user_mappings.empty() ||
                               (outputs_.flags & (kSaveUserChanged | kSaveLiveRightChanged | kSaveRolesChanged)) != 0 ||
                               outputs_.user_changes != 0 || effects_.reload_users;
    if (users_touched) request_.state.Set(kStateReloadUsers);
    CollectPendingEntries(locks_.queued(), request_.reply, PendingText::kFailure);
    return false;
  }

  // The items new links acquired: one write level each; dropped from their
  // caches when the save failed.
  static void ReleaseAcquired(ChangeTransaction& change, bool drop) {
    std::vector<DocumentItem*>& acquired = change.acquired_items();
    for (auto it = acquired.rbegin(); it != acquired.rend(); ++it) {
      DocumentItem* item = *it;
      if (drop) DropDocument(*item);
      if (item->IsWriteLockedByMe()) {
        ThreadVisitedItems visited;
        item->ReleaseWriteLevelTree(*visited);
      }
    }
    acquired.clear();
  }

  // Lets go of every document of the call; with `drop`, the applied ones
  // leave their caches. New documents always leave theirs.
  void ReleaseAll(bool drop) {
    ReleaseLevels(attached_levels_);
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
      SaveEntry& entry = **it;
      DocumentItem* item = entry.reply->item;
      ReleaseLevels(entry.levels);
      if (item == nullptr) continue;
      if (entry.fresh) {
        DropDocument(*item);
        ReleaseCreated(*item);
      } else {
        if (drop && entry.applied) DropDocument(*item);
        item->Release();
      }
      entry.reply->item = nullptr;
    }
    // The queued items are let go: only the attached documents' pins remain.
    locks_.ReleaseItems();
  }

  // The reading failed: the documents read so far let go.
  void ReleaseRead() {
    for (SaveEntry& entry : entries_) order_.push_back(&entry);
    ReleaseAll(false);
  }

  const SaveDocumentRequest& request_;
  DocumentSaveServices& services_;
  SaveTransactionSetup setup_;
  StoreSaveTransaction files_;
  UserEntry* caller_entry_;
  SaveLockSet locks_;
  bool attached_prepared_ = false;  // the attached documents are filed in locks_
  // In request order; a deque, since entries are pointed at while more come.
  std::deque<SaveEntry> entries_;
  std::vector<SaveEntry*> order_;
  std::vector<SaveEntry*> entries_failed_;
  std::vector<DocumentItem*> attached_levels_;
  SaveOutputs outputs_;
  ChangeRequestEffects effects_;
};

}  // namespace

bool SaveDocuments(const SaveDocumentRequest& request, DocumentSaveServices& services) {
  DocumentSaveCall call(request, services);
  return call.Run();
}

uint64_t SaveLockPassRestarts() { return lock_pass_restarts.load(std::memory_order_relaxed); }

}  // namespace vantorel
