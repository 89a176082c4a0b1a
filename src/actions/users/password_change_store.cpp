// The store of a password change: the user's document, locked like any
// saved document, saved in transactions of its own, then the cached entry,
// which is never waited for.
#include <QString>
#include <array>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "actions/action_host.h"
#include "actions/request_state.h"
#include "actions/users/change_password_action.h"
#include "actions/users/get_user_handlers.h"
#include "definitions/definition_context.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/save/save_caller.h"
#include "documents/visited_items.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "foundation/thread/current_thread.h"
#include "users/password_digest.h"
#include "users/user_entry.h"

namespace vantorel {

namespace {

// Lock tries that only yield before the pauses grow to 1 to 50 ms.
constexpr int kYieldingTries = 3;

std::u16string_view StoredTextView(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

void LogPasswordMessage(NSquemot::GeneralLog& log, uint32_t id, int64_t key) {
  (void)log.LogText(id, std::to_string(key).c_str());
}

// After the first tries the pause is 1 to 50 ms, a different sequence per
// thread so that two writers do not meet again.
void PausePasswordRetry(int tries) {
  if (tries < kYieldingTries) {
    std::this_thread::yield();
    return;
  }
  thread_local std::minstd_rand engine(NSquemot::CurrentThreadId() | 1U);
  std::this_thread::sleep_for(std::chrono::milliseconds(engine() % 50 + 1));
}

void ReleasePasswordLevels(std::vector<DocumentItem*>& levels) {
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) (void)(*it)->ReleaseWriteLock();
  levels.clear();
}

// The user's current root item, only pinned; false when it did not load
// (reported into `log`); true with a null item when there is no document.
bool FetchPinnedUserItem(DocumentCache& cache, std::unique_ptr<ServerDatabase>& main_database, int64_t dkey,
                         DocumentItem*& item, NSquemot::GeneralLog& log) {
  item = nullptr;
  // Never waits for a tree another writer holds, as a save does not.
  uint8_t locked = 1;
  if (!cache.Acquire(&main_database, dkey, item, &log, 0, &locked)) return false;
  if (item == nullptr || locked == 0) return true;  // an unlocked item came back pinned
  item->AddRef();
  ThreadVisitedItems visited;
  if (item->IsWriteLockedByMe()) {
    item->ReleaseWriteLevelTree(*visited);
  } else {
    item->ReleaseReadLockTree(*visited);
  }
  return true;
}

}  // namespace

void CopyPasswordIntoEntry(ActionHost& actions, const NSquemot::RequestContext& context, RequestState& state,
                           int64_t user_key, std::u16string_view digest_hex) {
  UserEntry* entry = actions.FindActionUser(user_key);
  if (entry == nullptr) return;  // not cached: its next load reads the row
  const bool own = context.user_entry == static_cast<NSquemot::BoundUser*>(entry);
  const bool held =
      own ? entry->TryUpgradeToWrite(actions.ActionsWebServer(), actions.ActionsUserMailSync()) : entry->TryLockWrite();
  if (!held) {
    state.Set(kStateReloadUsers);
    return;
  }
  if (entry->WriteDigestHex(digest_hex)) {
    state.users_to_notify.insert(user_key);
  } else {
    state.Set(kStateReloadUsers);
  }
  if (own) {
    (void)entry->DowngradeToRead();
  } else {
    entry->UnlockWrite();
  }
}

bool StorePasswordChange(PasswordChangeHost& host, ActionHost& actions, NSquemot::GeneralLog& log,
                         std::unique_ptr<ServerDatabase>& main_database,
                         std::unique_ptr<ServerDatabase>& archive_database, int64_t user_key, std::u16string_view value,
                         const NSquemot::RequestContext& context, RequestState& state, bool is_digest) {
  DefinitionContext& definitions = actions.ActionDefinitions();
  const ArrayDefinition* area = definitions.references().Array(ReferencedArray::kUsersArea);
  const FieldDefinition* password = definitions.references().Field(ReferencedField::kPassword);
  DocumentType* type = area != nullptr ? &area->document_type() : nullptr;
  auto* cache = type != nullptr ? dynamic_cast<DocumentCache*>(type->documents.get()) : nullptr;
  if (cache == nullptr || password == nullptr) {
    (void)log.LogText(kMsgUserRecordKeyNull, type != nullptr ? NSquemot::ToUtf8(type->name()).c_str() : "");
    return false;
  }
  int64_t dkey = 0;
  if (!GetUserRecordKey(host.PasswordUserKeys(), log, user_key, main_database, dkey)) return false;

  // A client's digest must be exactly the digest's hexadecimal digits.
  const std::size_t digest_size = definitions.PasswordHashSize();
  std::array<uint8_t, kMaxPasswordDigest> decoded{};
  if (is_digest &&
      (digest_size > decoded.size() || !DecodeDigestHex(value, std::span<uint8_t>(decoded.data(), digest_size)))) {
    LogPasswordMessage(log, kMsgValueDoesNotFitField, user_key);
    return false;
  }

  DocumentItem* item = nullptr;
  std::vector<DocumentItem*> levels;
  for (int tries = 0;; ++tries) {
    if (item == nullptr || item->IsListed() || item->document().IsListed()) {
      // First fetch, or the cached item went stale meanwhile.
      if (item != nullptr) item->Release();
      if (!FetchPinnedUserItem(*cache, main_database, dkey, item, log)) return false;
      if (item == nullptr) {
        LogPasswordMessage(log, kMsgUserRecordMissing, user_key);
        return false;
      }
    }
    ThreadVisitedItems visited;
    const bool held = item->TryWriteLockTree(*visited);
    levels.assign(visited->items().begin(), visited->items().end());
    if (held) break;
    ReleasePasswordLevels(levels);
    PausePasswordRetry(tries);
  }
  const auto finish = [&](bool stored) {
    ReleasePasswordLevels(levels);
    item->Release();
    return stored;
  };

  FieldValue* field = item->root_record().Value(*password);
  if (field == nullptr) {
    (void)log.LogText(kMsgUserRecordKeyNull, NSquemot::ToUtf8(type->name()).c_str());
    return finish(false);
  }
  const QString text = QString::fromUtf16(value.data(), static_cast<int>(value.size()));
  if (!field->ParseQString(text, is_digest)) {
    LogPasswordMessage(log, kMsgValueDoesNotFitField, user_key);
    (void)item->document().UnloadCurrent();
    return finish(false);
  }
  QString stored;
  field->ToText(stored);
  stored = stored.trimmed();  // a fixed-width column pads it
  if (!item->SavePasswordChange(main_database, archive_database, host, &log, SaveCallerOf(context))) {
    // The cache must not keep a password the database does not have.
    (void)item->document().UnloadCurrent();
    return finish(false);
  }
  CopyPasswordIntoEntry(actions, context, state, user_key, StoredTextView(stored));
  return finish(true);
}

}  // namespace vantorel
