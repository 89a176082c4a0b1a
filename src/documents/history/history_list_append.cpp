// The <history-list> of a document appended to a reply: the version map read
// on first use, the role's right and admin filter checked, the cached text
// copied.
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "definitions/definition_context.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/rights_bitmap.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "documents/key_row_filter.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "foundation/thread/current_thread.h"

namespace vantorel {
namespace {

constexpr std::uint32_t kMsgHistoryHiddenByAdminFilter = 1002004;
constexpr char kEmptyHistoryList[] = "<history-list></history-list>";

// A lister that could not take the write hold waits 1 to 50 ms, a different
// time per thread, before it tries again.
void SleepBeforeHistoryListRetry() {
  thread_local std::minstd_rand engine(NSquemot::CurrentThreadId() | 1U);
  std::this_thread::sleep_for(std::chrono::milliseconds(engine() % 50 + 1));
}

// The caller's hold from GetOrAddDocument: one write level, or the read hold.
void ReleaseHistoryListHold(Document& document) {
  if (document.IsWriteLockedByMe()) {
    (void)document.UnlockWrite();
  } else {
    document.UnlockRead();
  }
}

// The use of the archive connection, ended on every way out.
class HistoryListConnection {
 public:
  HistoryListConnection(DocumentLoader* loader, std::unique_ptr<ServerDatabase>* holder, NSquemot::GeneralLog* sink)
      : loader_(loader), connection_(loader != nullptr ? loader->ReadConnection(holder, true, sink) : nullptr) {}
  ~HistoryListConnection() {
    if (connection_ != nullptr) loader_->EndRead(*connection_);
  }
  HistoryListConnection(const HistoryListConnection&) = delete;
  HistoryListConnection& operator=(const HistoryListConnection&) = delete;
  Database* get() const { return connection_; }

 private:
  DocumentLoader* loader_;
  Database* connection_;
};

}  // namespace

bool DocumentCache::AppendHistoryList(NSquemot::GeneralLog* sink, NSquemot::Buffer& buffer,
                                      std::unique_ptr<ServerDatabase>* holder, std::int64_t dkey, KeyRowFilter* filter,
                                      std::uint16_t role) {
  Document* document = nullptr;
  bool created = false;
  for (;;) {
    const Document* present = Find(dkey);
    const bool held_before = present != nullptr && present->IsWriteLockedByMe();
    document = GetOrAddDocument(dkey);
    if (document == nullptr) {
      SleepBeforeHistoryListRetry();
      continue;
    }
    created = !held_before && document->IsWriteLockedByMe();
    if (!document->versions().empty()) break;
    bool upgraded = false;
    if (!document->IsWriteLockedByMe()) {
      if (!document->TryUpgradeToWrite()) {
        // Never wait for the write hold while holding a read hold.
        document->UnlockRead();
        SleepBeforeHistoryListRetry();
        continue;
      }
      upgraded = true;
    }
    if (document->versions().empty()) {
      const HistoryListConnection connection(loader_, holder, sink);
      if (connection.get() == nullptr || !loader_->ReadVersions(*document, *connection.get(), sink)) {
        if (created) (void)Remove(dkey);
        ReleaseHistoryListHold(*document);
        return false;
      }
    }
    if (upgraded) (void)document->DowngradeToRead();
    break;
  }
  const auto release = [&]() {
    // A document made here for nothing leaves the cache again.
    if (created && document->versions().empty()) (void)Remove(dkey);
    ReleaseHistoryListHold(*document);
  };
  if (document->versions().empty() || role == 0 || role > type_.context().role_count() ||
      !type_.RoleBit(static_cast<std::uint32_t>(role) - 1, kRightHistoryView)) {
    release();
    (void)buffer.AppendText(kEmptyHistoryList);
    return true;
  }
  if (filter != nullptr) {
    const RowVisibility visibility = filter->CountKeyRows(*type_.root_array, dkey, role, sink);
    if (visibility == RowVisibility::kFailed) {
      release();
      return false;
    }
    if (visibility == RowVisibility::kHidden) {
      const std::string text = NSquemot::ToUtf8(type_.name()) + "(" + std::to_string(dkey) + ")[" +
                               std::to_string(filter->UserKey()) + "]hlist";
      NSquemot::GeneralLog* instance_log = loader_ != nullptr ? loader_->InstanceLog() : nullptr;
      if (instance_log != nullptr) (void)instance_log->LogText(kMsgHistoryHiddenByAdminFilter, text.c_str());
      release();
      (void)buffer.AppendText(kEmptyHistoryList);
      return true;
    }
  }
  document->BuildHistoryListText();
  const std::string* text = document->HistoryListText();
  if (text != nullptr) (void)buffer.AppendCopy(text->data(), static_cast<std::int64_t>(text->size()));
  release();
  return true;
}

}  // namespace vantorel
