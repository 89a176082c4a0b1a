#pragma once
// A node without a table of its own that shows rows of another document
// type's array: it answers the questions about rows from that array (its
// target), which linking sets.
#include <string>
#include <string_view>

#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/node_definition.h"

namespace vantorel {

class AttachedDocumentDefinition : public NodeDefinition {
 public:
  AttachedDocumentDefinition(NSquemot::GeneralLog& log, uint32_t node_id, DocumentType& type,
                             NodeDefinition* parent_node);

  // The answers below are the target's; valid once linking has set it.
  bool IsRoot() const override { return target->IsRoot(); }
  std::u16string_view TableName() const override { return target->TableName(); }
  bool HasTable() const override { return false; }
  const QString* ElementName() const override { return target->ElementName(); }
  uint32_t Id() const override { return target->Id(); }
  NodeDefinition* DataNode() override { return target; }
  const std::u16string* ProcedureName() const override { return target->ProcedureName(); }
  bool IsAddOn() const override { return target->IsAddOn(); }

  // The node id in decimal, for the names of the change-stamp procedures.
  const std::u16string& id_text() const { return id_text_; }

  NodeDefinition* mirror = nullptr;     // the matching node of the attached structure
  ArrayDefinition* target = nullptr;    // the array whose table name is ours
  NodeDefinition* key_owner = nullptr;  // the node of our type named by key-prev

 private:
  const std::u16string id_text_;
};

}  // namespace vantorel
