/*
 * Holds the state of one import run: the pause of the instance, a transaction on each database,
 * the map from file keys to new keys, and the files to clean up. Begin pauses the service, opens
 * both connections and starts both transactions; Commit ends them in order and lets the instance
 * continue. If the run ends earlier, the destructor rolls back what is still active and then
 * continues the instance. A test run skips the pause and the databases, but its keys are mapped
 * the same way.
 */
#include "scheduler/force_import_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "database/server_database.h"
#include "database/statements/transaction_scope.h"
#include "documents/typed_field_value.h"
#include "foundation/text/utf.h"
#include "scheduler/force_import_job_host.h"
#include "scheduler/job_host.h"
#include "scheduler/model/job.h"
#include "server_core/service/service.h"
#include "server_core/settings/server_settings.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

HistoryAttributes StampAttributes(const Job& job) {
  HistoryAttributes attributes;
  // The label holds at most the first 200 UTF-16 units of the name.
  if (!job.name.empty()) attributes.label = job.name.substr(0, 200);
  attributes.history_key = job.id;
  return attributes;
}

// A whole cell as a signed 64-bit number.
bool ReadKeyCell(std::u16string_view cell, int64_t& value) {
  // The size limit matches the buffer below.
  if (cell.empty() || cell.size() > 24) return false;
  char digits[24];
  for (size_t i = 0; i < cell.size(); ++i) {
    // Checked before narrowing, which would otherwise turn U+0131 into 0x31, the digit "1".
    if (cell[i] > 0x7f) return false;
    digits[i] = static_cast<char>(cell[i]);
  }
  const auto [end, error] = std::from_chars(digits, digits + cell.size(), value);
  // The number must fill the cell: "-5" passes, while "12a", "+5", "<12" and values beyond 64 bits
  // fail.
  return error == std::errc() && end == digits + cell.size();
}

}  // namespace

ForceImportRun::ForceImportRun(Job& job, ForceImportJobHost& host, const ForceImportRunSetup& setup)
    : job_(job),
      host_(host),
      test_(setup.test),
      keep_temp_(setup.keep_temp),
      stamp_(job.host != nullptr && job.host->Settings().Flag(flag::usesmalldatetime), setup.caller,
             StampAttributes(job), false),
      user_key_(setup.user_key),
      impersonator_(setup.impersonator) {}

ForceImportRun::~ForceImportRun() {
  // Rolls back before the instance continues below, so that it does not resume while this run's
  // transactions are open.
  Release();
  if (keep_temp_) {
    for (const std::u16string& name : files_) {
      if (!name.empty() && name.front() == u'_') (void)DeleteFile(name);
    }
  }
  if (started_ && !test_) ContinueInstance();
}

void ForceImportRun::SetFolder(int folder, std::u16string folder_path) {
  folder_ = folder;
  folder_path_ = std::move(folder_path);
}

Database* ForceImportRun::main() { return main_.get(); }
Database* ForceImportRun::archive() { return archive_.get(); }

bool ForceImportRun::Begin() {
  started_ = true;
  // No connection is opened here, so main() and archive() stay null throughout a test run.
  if (test_) {
    begun_ = true;
    return true;
  }
  const std::shared_ptr<NSquemot::Service> service = host_.MainService();
  if (service != nullptr) {
    // An acknowledgement left from an earlier pause must not answer ours.
    service->acknowledgement(NSquemot::kRequestPause)->Reset();
    service->Pause();
    paused_ = true;
  }
  if (job_.host == nullptr || !job_.host->OpenMainDatabase(main_) || !host_.OpenArchiveDatabase(archive_) ||
      !main_->IsConnected() || !archive_->IsConnected()) {
    // Only the connections go here; the pause lasts until the destructor continues the instance.
    Release();
    return false;
  }
  main_scope_ = std::make_unique<TransactionScope>(*main_, &job_, false);
  archive_scope_ = std::make_unique<TransactionScope>(*archive_, &job_, false);
  // If the second Begin fails, Release also rolls back the first transaction.
  if (!main_scope_->Begin() || !archive_scope_->Begin()) {
    Release();
    return false;
  }
  if (service != nullptr) {
    const uint32_t state = service->status().current_state.load(std::memory_order_acquire);
    // Something continued the instance meanwhile: ask again. A pause that
    // is pending or done is answered by the acknowledgement already asked
    // for.
    if (state != NSquemot::kServicePausePending && state != NSquemot::kServicePaused) {
      // The first pause may have been acknowledged already, and that old answer would end the wait
      // below too early.
      service->acknowledgement(NSquemot::kRequestPause)->Reset();
      service->Pause();
    }
    (void)service->acknowledgement(NSquemot::kRequestPause)->Wait();
  }
  begun_ = true;
  return true;
}

bool ForceImportRun::Commit() {
  if (!test_) {
    // Main commits first: if it fails, the archive transaction is still open and is rolled back on
    // release. Without scopes, as before Begin or after a finished Commit, a real run gets false.
    if (main_scope_ == nullptr || archive_scope_ == nullptr || !main_scope_->Commit()) return false;
    // Main holds the run now; a failing archive commit still fails the run.
    if (!archive_scope_->Commit()) return false;
    // Caches are emptied and the user reload is requested before the instance continues, so that
    // resumed requests do not find the old cache entries.
    host_.ClearCaches();
    if (users_touched_ && job_.host != nullptr) {
      if (UserManager* users = job_.host->Users()) users->RequestReload();
    }
    ContinueInstance();
    for (const std::u16string& name : files_) (void)DeleteFile(name);
    // Leaves the destructor no names to go through.
    files_.clear();
    Release();
  }
  begun_ = false;
  return true;
}

void ForceImportRun::AddFile(std::u16string_view name) { files_.emplace_back(name); }

// Keys are kept per table, since file-local numbers may repeat: key 1 of two tables can map to two
// different records. Tables are told apart by address, so a definition must stay in place during
// the run. Mapping the same old key again replaces its new key.
void ForceImportRun::MapKey(const NodeDefinition& table, int64_t old_key, int64_t new_key) {
  key_map_[&table][old_key] = new_key;
}

// False covers both a cell that is no number and a key not mapped so far; new_key is then left
// unchanged.
bool ForceImportRun::LookupKey(int64_t& new_key, const NodeDefinition& table, std::u16string_view cell) const {
  int64_t old_key = 0;
  if (!ReadKeyCell(cell, old_key)) return false;
  const auto keys = key_map_.find(&table);
  if (keys == key_map_.end()) return false;
  const auto found = keys->second.find(old_key);
  if (found == keys->second.end()) return false;
  new_key = found->second;
  return true;
}

bool ForceImportRun::SetTranslatedKey(TypedFieldValue& value, const NodeDefinition& table,
                                      std::u16string_view cell) const {
  // An empty cell is a null reference and succeeds, whereas an unknown key returns false and
  // leaves the value as it was.
  if (cell.empty()) {
    value.SetNull();
    return true;
  }
  int64_t new_key = 0;
  if (!LookupKey(new_key, table, cell)) return false;
  value.SetInt64(new_key);
  return true;
}

// Each type has one entry, in order of first touch, and its set drops repeated keys.
void ForceImportRun::Touch(const DocumentType& type, int64_t key) {
  for (auto& [touched_type, keys] : touched_) {
    if (touched_type == &type) {
      keys.insert(key);
      return;
    }
  }
  touched_.emplace_back(&type, std::set<int64_t>{key});
}

void ForceImportRun::ContinueInstance() {
  if (!paused_) return;
  // Cleared first, so that the destructor does not continue the instance again after Commit has
  // done so.
  paused_ = false;
  if (const std::shared_ptr<NSquemot::Service> service = host_.MainService()) service->Continue();
}

bool ForceImportRun::DeleteFile(const std::u16string& name) const {
  if (folder_ < 0) return false;
  const std::string path = NSquemot::ToUtf8(name);
  // A file that is already gone counts as deleted.
  return ::unlinkat(folder_, path.c_str(), 0) == 0 || errno == ENOENT;
}

// The scopes go before the connections, because a rollback still needs its connection. A repeated
// call finds null pointers and does nothing.
void ForceImportRun::Release() {
  // A scope still active rolls its transaction back as it goes.
  main_scope_.reset();
  archive_scope_.reset();
  main_.reset();
  archive_.reset();
}

}  // namespace vantorel
