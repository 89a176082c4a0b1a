/*
 * Holds the attribute names, the logging and the unlinking that change application shares;
 * UnlinkAttachedRecord adjusts the links of both items before it drops the record.
 */
#include "documents/change/change_steps.h"

#include "definitions/nodes/node_definition.h"
#include "documents/document.h"
#include "documents/node_record.h"
#include "foundation/text/utf.h"

namespace vantorel {

const QString& ChangedAttribute() {
  // Built on the first call and kept, so the returned reference stays valid for later callers.
  static const QString name = QStringLiteral("changed");
  return name;
}
const QString& ChangeKeyAttribute() {
  static const QString name = QStringLiteral("change-key");
  return name;
}
const QString& SourceAttribute() {
  static const QString name = QStringLiteral("source");
  return name;
}
const QString& OrderChangedAttribute() {
  static const QString name = QStringLiteral("order-changed");
  return name;
}
const QString& DeletedAttribute() {
  static const QString name = QStringLiteral("deleted");
  return name;
}
const QString& SkeyAttribute() {
  static const QString name = QStringLiteral("skey");
  return name;
}

void LogChange(const ChangeArguments& arguments, std::uint32_t id, const std::string& detail) {
  if (arguments.log != nullptr) (void)arguments.log->LogText(id, detail.c_str());
}

std::string TableArrow(const NodeDefinition& node, const QString& text) {
  return NSquemot::ToUtf8(node.TableName()) + "->" + text.toStdString();
}

void UnlinkAttachedRecord(NodeRecord& parent, AttachedRecord& record, ChildSet& set, ChangeTransaction& transaction) {
  // The target and both items are read while the record is still in the set; after Take it is not
  // touched again.
  NodeRecord* target = record.target();
  DocumentItem* from = parent.item();
  DocumentItem* to = target != nullptr ? target->item() : nullptr;
  // A record without a target item, or whose target lies in the parent's own item, skips the link
  // counting and is only dropped from the set.
  if (to != nullptr && from != nullptr && to != from) {
    from->UnlinkTo(to, 1);
    to->UnlinkFrom(from, 1);
    transaction.NoteUnlinked(to);
  }
  (void)set.Take(&record);
}

}  // namespace vantorel
