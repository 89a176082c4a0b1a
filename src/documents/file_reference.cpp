// The access check of a link into a document's file field, and the search
// of a loaded document for the field that holds the file.
#include "documents/file_reference.h"

#include <QString>
#include <string>

#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/rights_bitmap.h"
#include "definitions/values/data_type.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/key_row_filter.h"
#include "documents/node_record.h"
#include "documents/visited_items.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

constexpr std::uint32_t kMsgFileSourceMissing = 1002109;

// Ends the hold that Acquire left on the item: the write branch when this thread has the item
// write-locked, else the read branch. CheckFileReference must call it once on every way out after
// an item was found, also when the row filter fails.
void ReleaseReferencedItem(DocumentItem& item) {
  if (item.IsWriteLockedByMe()) {
    ThreadVisitedItems visited;
    item.ReleaseWriteLevelTree(*visited);
  } else {
    item.ReleaseReadLockTree();
  }
}

// The file name of a path: what follows its last '/' or '\'.
std::u16string_view ReferenceFileName(std::u16string_view path) {
  // A path without a separator comes back whole; one that ends in a separator gives an empty name.
  const std::size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// The name to show for `path`: the caption field's text with the file's
// extension in place of its own, or the file name when the caption is
// missing or empty.
std::u16string ReferenceDisplayName(std::u16string_view path, const FieldValue* caption) {
  // For the path "a/b/scan.pdf" and the caption "Plan.old" the result is "Plan.pdf".
  const std::u16string_view file = ReferenceFileName(path);
  QString caption_text;
  if (caption != nullptr && !caption->IsNull()) caption->ToText(caption_text);
  if (caption_text.isEmpty()) return std::u16string(file);
  std::u16string name = caption_text.toStdU16String();
  const std::size_t own_dot = name.rfind(u'.');
  // A dot in first place does not count as the start of an extension, so the caption ".plan" stays
  // whole instead of shrinking to nothing.
  if (own_dot != std::u16string::npos && own_dot > 0) name.resize(own_dot);
  const std::size_t dot = file.rfind(u'.');
  // A file without a dot adds nothing, yet the caption has already lost its own ending: "Plan.old"
  // with the file "scan" gives "Plan".
  if (dot != std::u16string_view::npos) name.append(file.substr(dot));
  return name;
}

// The table name without its "rt_" prefix.
std::u16string_view ReferenceTableStem(const NodeDefinition& node) {
  std::u16string_view table = node.TableName();
  // "rt_xiusr" gives "xiusr"; a name without the prefix is returned unchanged.
  if (table.starts_with(u"rt_")) table.remove_prefix(3);
  return table;
}

}  // namespace

// Searches depth first from this record for the one the link names and stops at the first match.
// `info` may be null; it is written only once the right and the text have been checked.
bool NodeRecord::MatchFileReference(std::uint16_t role_index, std::u16string_view text, std::uint32_t node_id,
                                    std::uint32_t field_id, std::int64_t row_key, FileReferenceInfo* info) {
  const NodeDefinition& own = node();
  const std::optional<std::int64_t> key = Key();
  // A record is passed over when its node differs or, below the root, when a row key is given and
  // is not its own. A `row_key` of -1 accepts any row, and the root's key is not compared. A
  // record without a key fails against any given one.
  if (own.Id() != node_id || (own.parent != nullptr && row_key != -1 && key != row_key)) {
    for (const auto& [child_node, set] : child_sets()) {
      for (const std::unique_ptr<NodeRecord>& record : set->records()) {
        // A deleted row of a node with a table is skipped together with everything below it; nodes
        // without a table are still searched.
        if (child_node->HasTable() && record->IsDeleted()) continue;
        if (record->MatchFileReference(role_index, text, node_id, field_id, row_key, info)) return true;
      }
    }
    return false;
  }
  // The kind of item picks both the field map searched here and the right tested below, so a
  // history version needs the history right and a current document the current one.
  const bool history = item() != nullptr && item()->IsHistory();
  FieldDefinition* field = nullptr;
  if (history) {
    const auto it = own.fields.find(field_id);
    if (it != own.fields.end()) field = it->second.get();
  } else {
    const auto it = own.current_fields.find(field_id);
    if (it != own.current_fields.end()) field = it->second;
  }
  if (field == nullptr) return false;
  FieldValue* value = Value(*field);
  if (value == nullptr || !field->RoleBit(role_index, history ? kRightHistoryView : kRightCurrentView)) return false;
  // The link must carry the text the field holds now; once the field names another file, the old
  // link no longer matches.
  if (!value->EqualsText(text)) return false;
  const std::u16string_view name = field->Name();
  const auto caption_of = [this, &own](std::u16string_view caption_name) -> const FieldValue* {
    const FieldDefinition* caption = own.FieldByName(caption_name);
    return caption != nullptr ? Value(*caption) : nullptr;
  };
  // The field's name is tested before its data type, so these named fields match whatever type
  // they have.
  if (name == u"ref") {
    if (info != nullptr) info->display_name = ReferenceDisplayName(text, caption_of(u"capt"));
    return true;
  }
  const std::u16string_view stem = ReferenceTableStem(own);
  if (name == u"bkmprp_rfrn" && (stem == u"xiusr" || stem == u"xishd")) {
    if (info != nullptr) info->display_name = ReferenceDisplayName(text, caption_of(u"gnrl_dsplbl"));
    return true;
  }
  // Equal text alone is not enough: a field of any other type is no file reference. An image
  // leaves the display name as the caller set it.
  switch (field->DataType()) {
    case data_type::kImag:
      if (info != nullptr) info->flags &= static_cast<std::uint8_t>(~kFileReferenceNotImage);
      return true;
    case data_type::kFile:
      if (info != nullptr) info->display_name = std::u16string(ReferenceFileName(text));
      return true;
    default:
      return false;
  }
}

// False means the item could not be read or the filter failed, and `visible` then says nothing.
// True means the check was made and `visible` holds its answer. Without a filter the caller's
// starting value of `visible` is used, so it must be set before the call.
bool DocumentCache::CheckFileReference(std::unique_ptr<ServerDatabase>* holder, KeyRowFilter* filter, bool& visible,
                                       std::u16string_view file_text, std::int64_t dkey, std::uint32_t node_id,
                                       std::uint32_t field_id, std::int64_t row_key, std::int64_t version,
                                       std::uint16_t role, FileReferenceInfo* info, NSquemot::GeneralLog* sink) {
  DocumentItem* item = nullptr;
  if (!Acquire(holder, dkey, item, sink, version)) return false;
  // Acquire can succeed without yielding an item; there is then no hold to release.
  if (item == nullptr) {
    if (sink != nullptr) {
      const std::string text = NSquemot::ToUtf8(type_.name()) + "(" + std::to_string(dkey) + ")";
      (void)sink->LogText(kMsgFileSourceMissing, text.c_str());
    }
    return false;
  }
  if (filter != nullptr) {
    const RowVisibility visibility = filter->CountKeyRows(*type_.root_array, dkey, role, sink);
    if (visibility == RowVisibility::kFailed) {
      ReleaseReferencedItem(*item);
      return false;
    }
    visible = visibility == RowVisibility::kVisible;
  }
  if (visible) {
    // Roles count from 1 but rights bits from 0. Role 0 has to be ruled out first, since 0 - 1
    // would become index 65535.
    visible = role != 0 && item->root_record().MatchFileReference(static_cast<std::uint16_t>(role - 1), file_text,
                                                                  node_id, field_id, row_key, info);
  }
  ReleaseReferencedItem(*item);
  return true;
}

// Runs the full check without a filter, so `visible` must start as true for the field to be
// compared at all.
FileReferenceState DocumentCache::CheckFileReference(const DocumentLink& link, uint16_t role, const QString& field_text,
                                                     NSquemot::MessageCollector& messages) {
  bool visible = true;
  // The view borrows the characters of `field_text`, which lives until the check has returned.
  const std::u16string_view text(reinterpret_cast<const char16_t*>(field_text.utf16()),
                                 static_cast<std::size_t>(field_text.size()));
  if (!CheckFileReference(nullptr, nullptr, visible, text, link.key, link.array_id, link.field_id, link.array_key,
                          link.history_key, role, nullptr, &messages)) {
    return FileReferenceState::kUnreadable;
  }
  return visible ? FileReferenceState::kFieldHoldsText : FileReferenceState::kFieldLacksText;
}

}  // namespace vantorel
