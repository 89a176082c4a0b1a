// A document's XML for one role, appended to a reply without copying.
#include <string>

#include "definitions/definition_context.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "documents/key_row_filter.h"
#include "documents/visited_items.h"
#include "foundation/buffer/buffer.h"
#include "foundation/buffer/buffer_segment.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

constexpr std::uint32_t kMsgXmlHiddenByAdminFilter = 1002004;

// Lets an acquired item go the way it was taken.
void ReleaseXmlItem(DocumentItem& item) {
  // The release must match how the item was taken: a write lock of this thread gives back one
  // level, anything else a read hold.
  if (item.IsWriteLockedByMe()) {
    ThreadVisitedItems visited;
    item.ReleaseWriteLevelTree(*visited);
  } else {
    item.ReleaseReadLockTree();
  }
}

}  // namespace

// False comes back only when acquiring the item or counting its key rows fails. A null item, a
// role out of range, a hidden document or empty XML gives true with nothing appended.
bool DocumentCache::AppendDocumentXml(NSquemot::GeneralLog* sink, NSquemot::Buffer& buffer,
                                      std::unique_ptr<ServerDatabase>* holder, std::int64_t dkey, KeyRowFilter* filter,
                                      std::uint16_t role, std::int64_t version) {
  DocumentItem* item = nullptr;
  if (!Acquire(holder, dkey, item, sink, version)) return false;
  if (item == nullptr) return true;
  // Roles count from 1: with three roles, 1 to 3 pass, while 0 and 4 add nothing.
  if (role == 0 || role > type_.context().role_count()) {
    ReleaseXmlItem(*item);
    return true;
  }
  if (filter != nullptr) {
    const RowVisibility visibility = filter->CountKeyRows(*type_.root_array, dkey, role, sink);
    if (visibility == RowVisibility::kFailed) {
      ReleaseXmlItem(*item);
      return false;
    }
    if (visibility == RowVisibility::kHidden) {
      // For type "order", document key 42 and user key 7 the text is "order(42)[7]gD".
      const std::string text = NSquemot::ToUtf8(type_.name()) + "(" + std::to_string(item->document().dkey()) + ")[" +
                               std::to_string(filter->UserKey()) + "]gD";
      NSquemot::GeneralLog* instance_log = loader_ != nullptr ? loader_->InstanceLog() : nullptr;
      if (instance_log != nullptr) (void)instance_log->LogText(kMsgXmlHiddenByAdminFilter, text.c_str());
      ReleaseXmlItem(*item);
      return true;
    }
  }
  // The entry carries its own hold, so its text stays usable after the item is released below.
  NSquemot::LookupResult<RoleXmlEntry> found = item->AcquireRoleXml(role);
  RoleXmlEntry& entry = *found.entry;
  const char* text = entry.Text();
  const std::uint64_t length = entry.TextLength();
  ReleaseXmlItem(*item);
  if (found.hold == NSquemot::LookupHold::kReentered) {
    // The caller writes the item and its XML: a copy, and the level goes.
    if (length > 0) (void)buffer.AppendCopy(text, static_cast<std::int64_t>(length));
    (void)entry.UnlockWrite();
    return true;
  }
  // A created entry is write-held; the downgrade leaves the read hold that the code below gives up
  // or passes on.
  if (found.hold == NSquemot::LookupHold::kCreated) (void)entry.DowngradeToRead();
  // No segment will take over the hold here, so it must be dropped at once.
  if (length == 0) {
    entry.UnlockRead();
    return true;
  }
  // The buffer points into the entry's text, so the read hold must last as long as the segment.
  NSquemot::BufferSegment* segment = buffer.AppendExternal(text, static_cast<std::int64_t>(length));
  segment->holder = &entry;  // the segment drops the read hold
  return true;
}

}  // namespace vantorel
