#pragma once
// The pieces that applying a record's change XML and resolving its child
// elements share.
#include <QDomElement>
#include <QString>
#include <cstdint>
#include <string>

#include "documents/change/change_transaction.h"

namespace vantorel {

class AttachedRecord;
class ChildSet;
class FieldDefinition;
class NodeDefinition;
class NodeRecord;

// The attribute names of change XML.
const QString& ChangedAttribute();
const QString& ChangeKeyAttribute();
const QString& SourceAttribute();
const QString& OrderChangedAttribute();
const QString& DeletedAttribute();
const QString& SkeyAttribute();

// Logs message `id` with a UTF-8 detail into the request's log.
void LogChange(const ChangeArguments& arguments, std::uint32_t id, const std::string& detail);
// "table->text", the detail of 1002103 and 1002104.
std::string TableArrow(const NodeDefinition& node, const QString& text);

// Takes one reference off the link between the parent's item and the
// record's target item both ways, notes the target item in the save, and
// drops the record from `set`.
void UnlinkAttachedRecord(NodeRecord& parent, AttachedRecord& record, ChildSet& set, ChangeTransaction& transaction);

}  // namespace vantorel
