// Matching a child element of change XML to its record: an existing row by
// key, a new row for a "#" key, an attached document found, made or
// re-linked through the row that holds its link.
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "definitions/fields/field_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/xml/element_walk.h"
#include "documents/change/change_attributes.h"
#include "documents/change/change_messages.h"
#include "documents/change/change_steps.h"
#include "documents/change/change_transaction.h"
#include "documents/change/deferred_child_entry.h"
#include "documents/change/user_document_mirror.h"
#include "documents/field_value.h"
#include "documents/node_record.h"

namespace vantorel {
namespace {

// Only kApplied comes with a record or link to use. kSkip means there is no record to go on with,
// without an error; kDefer asks for a later retry; kFailed follows a logged message.
constexpr int kApplied = 0;
constexpr int kSkip = 1;
constexpr int kDefer = 2;
constexpr int kFailed = -1;

// The node whose rows hold an attached node's link value.
const NodeDefinition* OwnerOf(const AttachedDocumentDefinition& node) {
  return node.key_owner != nullptr ? node.key_owner : node.parent;
}

// The nearest element above `element` that carries skey.
QDomElement SkeyElement(const QDomElement& element) {
  // Starts at the parent, so a skey on the element itself does not count.
  for (QDomNode up = element.parentNode(); !up.isNull(); up = up.parentNode()) {
    if (up.isElement() && up.toElement().hasAttribute(SkeyAttribute())) return up.toElement();
  }
  return {};
}

// Finds the value that holds the link of a new or re-linked attached
// document, walking up from `parent` to the link's owner. On reaching the
// owner an attached record already in `set` is unlinked and dropped, and
// with `clear_existing` its link value cleared so that a new document is
// attached. kApplied with `link` set, kDefer, or kFailed (logged).
int FindLinkValue(NodeRecord& parent, const AttachedDocumentDefinition& node, const QDomElement& element, ChildSet& set,
                  bool clear_existing, ChangeArguments& arguments, FieldValue*& link) {
  const NodeDefinition* owner = OwnerOf(node);
  const FieldDefinition* link_field = node.key_field;
  // Records whose nodes have no table are passed over. With an owner known, the walk ends at the
  // owner or at the first record with a table of its own, whichever comes first.
  for (NodeRecord* at = &parent; at != nullptr; at = at->parent()) {
    if (&at->node() == owner) {
      if (auto* existing = dynamic_cast<AttachedRecord*>(set.First())) {
        // Fetched first, because UnlinkAttachedRecord drops the record that is asked for it.
        FieldValue* old_link = existing->key_value();
        UnlinkAttachedRecord(parent, *existing, set, arguments.transaction);
        if (old_link != nullptr && clear_existing) {
          old_link->SetNull();
          old_link->MarkChanged();
        }
        if (old_link != nullptr) {
          link = old_link;
          return kApplied;
        }
      }
      link = link_field != nullptr ? at->Value(*link_field) : nullptr;
      if (link == nullptr) break;
      return kApplied;
    }
    // The owner was not met on the way up, so its row has to be found by key from this record: the
    // nearest skey above the element names it. Each outcome in here ends the walk.
    if (at->node().HasTable() && owner != nullptr) {
      const QDomElement holder = SkeyElement(element);
      if (holder.isNull()) {
        LogChange(arguments, kMsgChangeNoParentKey, std::to_string(node.id));
        return kFailed;
      }
      const QString skey = holder.attribute(SkeyAttribute());
      std::optional<std::int64_t> row_key;
      if (skey.startsWith(u'#')) {
        // A row the same change makes: looked up only once the rest of the
        // document is applied.
        if (!arguments.resolving_deferred || arguments.new_rows == nullptr) return kDefer;
        const auto made = arguments.new_rows->find(skey);
        if (made == arguments.new_rows->end()) return kDefer;
        row_key = made->second;
      } else {
        row_key = ParseChangeKey(skey);
      }
      if (!row_key) {
        LogChange(arguments, kMsgChangeKeyUnreadable, skey.toStdString());
        return kFailed;
      }
      NodeRecord* row = at->FindRecordInTree(*owner, *row_key);
      if (row == nullptr) {
        LogChange(arguments, kMsgChangeNoRowForKey, skey.toStdString());
        return kFailed;
      }
      link = link_field != nullptr ? row->Value(*link_field) : nullptr;
      if (link == nullptr) break;
      return kApplied;
    }
  }
  // Reached when no owner is known or met, or when the row has no value for the link field.
  LogChange(arguments, kMsgChangeIntegrity, std::to_string(node.id));
  return kFailed;
}

// Makes the attached record on `link`, files it under its key and writes
// that key back into the element.
int AttachOnLink(NodeRecord& parent, const AttachedDocumentDefinition& node, QDomElement key_element,
                 const QString& key_name, const QString& key_text, ChildSet& set, FieldValue* link,
                 ChangeArguments& arguments, NodeRecord*& out) {
  // A link that still holds a key, say 40, may have its record filed under 40 already; that one is
  // unlinked and dropped first, so that the new record does not meet it in the set.
  if (link != nullptr && !link->IsNull()) {
    if (auto* filed = dynamic_cast<AttachedRecord*>(set.Find(link->GetInt64()))) {
      UnlinkAttachedRecord(parent, *filed, set, arguments.transaction);
    }
  }
  auto record =
      std::make_unique<AttachedRecord>(parent.item(), node, &parent, link, arguments.attach_connection,
                                       arguments.transaction.acquired_items(), arguments.log, nullptr, arguments.role);
  if (!record->HasRecord()) {
    LogChange(arguments, kMsgChangeNoDocument, TableArrow(node, key_text));
    return kFailed;
  }
  const std::int64_t key = record->Key().value_or(set.NextTemporaryKey());
  // QDomElement is a shared handle, so this changes the request's own document: a "#" key is
  // replaced by the record's number or a temporary one.
  if (!key_element.isNull()) key_element.setAttribute(key_name, QString::number(key));
  out = record.get();
  set.Add(key, std::move(record));
  return kApplied;
}

// A child node without a key field: the one record its set holds, or the
// document the owning record's link names.
int ResolveKeyless(NodeRecord& parent, const NodeDefinition& child, ChildSet& set, ChangeArguments& arguments,
                   NodeRecord*& out) {
  if (NodeRecord* first = set.First()) {
    out = first;
    return kApplied;
  }
  const auto* attached = dynamic_cast<const AttachedDocumentDefinition*>(&child);
  if (attached == nullptr) return kSkip;
  FieldValue* link = attached->key_field != nullptr ? parent.Value(*attached->key_field) : nullptr;
  // An empty link names no document, and without a "#" key nothing asks for a new one.
  if (link == nullptr || link->IsNull()) return kSkip;
  auto record =
      std::make_unique<AttachedRecord>(parent.item(), *attached, &parent, link, arguments.attach_connection,
                                       arguments.transaction.acquired_items(), arguments.log, nullptr, arguments.role);
  if (!record->HasRecord()) {
    LogChange(arguments, kMsgChangeNoDocument, TableArrow(child, QString::number(parent.Key().value_or(0))));
    return kFailed;
  }
  out = record.get();
  const std::int64_t key = record->Key().value_or(set.NextTemporaryKey());
  set.Add(key, std::move(record));
  return kApplied;
}

}  // namespace

// Tries the key in stages: a node without a key path goes to ResolveKeyless, a "#" key makes a row
// or attaches a document, a number is looked up in `set`, and what is left may re-link an attached
// document if change-key is set. `out` is non-null only with kApplied.
int ItemRecord::ResolveChildRecord(NodeRecord& parent, const NodeDefinition& child, const QDomElement& element,
                                   ChildSet& set, NodeRecord*& out, std::vector<DeferredChildEntry>* /*deferred*/,
                                   ChangeArguments& arguments) {
  out = nullptr;
  const FieldDefinition* key_field = child.key_field;
  if (key_field == nullptr || key_field->element_path.empty()) {
    return ResolveKeyless(parent, child, set, arguments, out);
  }
  const auto* attached = dynamic_cast<const AttachedDocumentDefinition*>(&child);
  const std::size_t depth = key_field->element_path.size();
  // The last path step names an attribute, the ones before it elements: for the path a, b, id two
  // elements are walked and id is read from b.
  QDomElement key_element = WalkElementPath(element, key_field->element_path, depth - 1);
  if (key_element.isNull()) return kSkip;
  const QString& key_name = key_field->element_path.back();
  const bool has_key = key_element.hasAttribute(key_name);
  const QString key_text = key_element.attribute(key_name);
  if (has_key && key_text.startsWith(u'#')) {
    if (attached == nullptr) {
      auto row = std::make_unique<ItemRecord>(parent.item(), child, &parent, ItemRecord::WithValues{});
      const std::int64_t key = row->Key().value_or(set.NextTemporaryKey());
      // emplace keeps the first entry if the same "#" text comes twice. Deferred attached
      // documents look their row up here by that text.
      if (arguments.new_rows != nullptr) arguments.new_rows->emplace(key_text, key);
      key_element.setAttribute(key_name, QString::number(key));
      out = row.get();
      set.Add(key, std::move(row));
      return kApplied;
    }
    FieldValue* link = nullptr;
    const int found = FindLinkValue(parent, *attached, element, set, true, arguments, link);
    // A deferred element still has its "#" key, because only AttachOnLink rewrites it on this
    // branch; the retry therefore comes through here again.
    if (found != kApplied) return found;
    const int attached_answer =
        AttachOnLink(parent, *attached, key_element, key_name, key_text, set, link, arguments, out);
    // The link is read after the attach, so the mirror gets the value the attach left in it, and a
    // failed attach mirrors nothing.
    if (attached_answer == kApplied && arguments.mirror != nullptr && attached->key_field != nullptr) {
      arguments.mirror->MirrorLinkChange(*attached->key_field, link != nullptr ? link->GetInt64() : 0);
    }
    return attached_answer;
  }
  std::optional<std::int64_t> key;
  // An empty key attribute counts as no key, which is what lets change-key clear a link further
  // down.
  if (has_key && !key_text.isEmpty()) {
    key = ParseChangeKey(key_text);
    if (!key) {
      LogChange(arguments, kMsgChangeKeyUnreadable, key_text.toStdString());
      return kFailed;
    }
    if (NodeRecord* existing = set.Find(*key)) {
      out = existing;
      return kApplied;
    }
  }
  // No record in the set matches. Unless change-key is "true" on an attached node, a missing key
  // is skipped and a key such as 57 fails with the detail "table->57".
  if (attached == nullptr || !IsChangeFlagSet(element, ChangeKeyAttribute())) {
    if (!key) return kSkip;
    LogChange(arguments, kMsgChangeNoRow, TableArrow(child, key_text));
    return kFailed;
  }
  FieldValue* link = nullptr;
  // clear_existing is false because both outcomes below write the link themselves.
  const int found = FindLinkValue(parent, *attached, element, set, false, arguments, link);
  if (found != kApplied) return found;
  // An attached record met at the owner is already unlinked; with no new key the link is emptied
  // too, and there is no record left to apply the element to.
  if (!key) {
    link->SetNull();
    link->MarkChanged();
    if (arguments.mirror != nullptr && attached->key_field != nullptr) {
      arguments.mirror->MirrorLinkChange(*attached->key_field, 0);
    }
    return kSkip;
  }
  // The new key has to be in the link before AttachOnLink, which builds the record from the link
  // and not from `key`.
  link->SetInt64(*key);
  if (arguments.mirror != nullptr && attached->key_field != nullptr) {
    arguments.mirror->MirrorLinkChange(*attached->key_field, *key);
  }
  return AttachOnLink(parent, *attached, key_element, key_name, key_text, set, link, arguments, out);
}

}  // namespace vantorel
