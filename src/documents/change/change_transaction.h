#pragma once
// What applying the change XML of one save request writes besides the
// records: the save's outputs (notices, password changes, flags, the stamp
// time), the items whose links the change dropped, the items the new links
// acquired, the stored files through the file stores, and the refreshes the
// request asks for at its end. One of each serves every document of the
// request; it belongs to the request's thread.
#include <QString>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "documents/save/save_outputs.h"
#include "foundation/log/general_log.h"
#include "foundation/time/date_time_fields.h"

namespace vantorel {

class Database;
class DocumentItem;
class ServerDatabase;
class UserDocumentMirror;
class UserEntry;
class UserManager;

// The file stores' part of the save: stores the upload named by `link` for
// the file value `file_value` (replaced by the stored file's reference) with
// its size text `size_value` (null when the row has none). False fails the
// document; the store has logged why into `request_log`.
class UploadedFileStore {
 public:
  UploadedFileStore() = default;
  UploadedFileStore(const UploadedFileStore&) = delete;
  UploadedFileStore& operator=(const UploadedFileStore&) = delete;

  [[nodiscard]] virtual bool StoreUploadedFile(const QString& link, QString& file_value, QString* size_value,
                                               NSquemot::GeneralLog* request_log) = 0;

 protected:
  ~UploadedFileStore() = default;
};

// The effects at the end of the request that a change asks for.
struct ChangeRequestEffects {
  bool reload_users = false;
  bool reload_profiles = false;
  // Mail profiles whose synchronisation workers are to stop.
  std::unordered_set<std::int64_t> profile_keys;
};

class ChangeTransaction {
 public:
  using Clock = std::int64_t (*)();

  ChangeTransaction(SaveOutputs& outputs, UploadedFileStore* files, Clock clock = &SystemClock)
      : outputs_(outputs), files_(files), clock_(clock) {}
  ChangeTransaction(const ChangeTransaction&) = delete;
  ChangeTransaction& operator=(const ChangeTransaction&) = delete;

  // The local time, in whole seconds, at the first stamp of the save; every
  // later stamp of the same save gets the same time.
  const NSquemot::DateTimeFields& StampTime();
  // Notes an item whose link the change dropped.
  void NoteUnlinked(DocumentItem* item) { unlinked_items_.insert(item); }

  SaveOutputs& outputs() { return outputs_; }
  UploadedFileStore* files() const { return files_; }
  const std::unordered_set<DocumentItem*>& unlinked_items() const { return unlinked_items_; }
  // The items new links acquired, write-held, for the caller to release.
  std::vector<DocumentItem*>& acquired_items() { return acquired_items_; }

 private:
  static std::int64_t SystemClock() { return static_cast<std::int64_t>(std::time(nullptr)); }

  SaveOutputs& outputs_;
  UploadedFileStore* files_;
  Clock clock_;
  bool stamp_time_read_ = false;
  std::unordered_set<DocumentItem*> unlinked_items_;
  std::vector<DocumentItem*> acquired_items_;
};

// The arguments that every level of one document's application shares.
struct ChangeArguments {
  ChangeTransaction& transaction;
  ChangeRequestEffects& request;
  // The caller's role number (1 and up).
  std::uint16_t role = 0;
  // The caller's user key, the sender of the notices.
  std::int64_t user_key = 0;
  Database* main = nullptr;
  Database* archive = nullptr;
  // The request's message collector, whose messages become the reply.
  NSquemot::GeneralLog* log = nullptr;
  // The instance's log.
  NSquemot::GeneralLog* instance_log = nullptr;
  // The connection holder that loads attached documents.
  std::unique_ptr<ServerDatabase>* attach_connection = nullptr;
  // The users cache whose entries a saved users document mirrors into;
  // null: saved users are reloaded instead.
  UserManager* users = nullptr;
  // The caller's own entry, read-held by the request; null without one.
  UserEntry* caller_entry = nullptr;
  // The users mirror of the record whose children are being resolved.
  UserDocumentMirror* mirror = nullptr;
  // The setting virtuals_in_db.
  bool virtuals_in_db = false;
  // The keys of the rows this document's change made, by the "#" text that
  // asked for each: an attached row whose skey names one waits for the
  // deferred passes and then finds its row here.
  std::map<QString, std::int64_t>* new_rows = nullptr;
  // Set while the deferred passes resolve their entries.
  bool resolving_deferred = false;
};

}  // namespace vantorel
