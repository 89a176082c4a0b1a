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

  // Resolves the key owner, the target and the mirror, then links the
  // children.
  [[nodiscard]] bool Link(NSquemot::GeneralLog& log) override;
  // The children's, then the key field the join key names in the key owner,
  // and the key fields of the target's kind on this node.
  [[nodiscard]] bool CheckKeys(NSquemot::GeneralLog& log) override;

  // When the target is a root array and the request changes the key
  // (change-key="true" beside a key that is not a "#" placeholder): acquires
  // the attached document through the target type's cache and enters it into
  // the key map; a key that is not a decimal 64-bit number, a failed load or
  // a missing document writes a save-result error and answers 2. Then the
  // children's.
  uint8_t PrepareAttachedSave(const QDomElement& element, SaveKeyMap& key_map, const SaveContext& save,
                              NSquemot::Buffer& reply, RequestContext* request, uint32_t role_index) override;

  // Queues the change-stamp procedures pi_<id> of the main and the archive
  // database (nothing without a join key), then the base generation of the
  // fields. False, with 1000079, when the root array has no stamp field.
  [[nodiscard]] bool GenerateSchema(NSquemot::GeneralLog& log, ExistingSchema& main_snapshot,
                                    ExistingSchema& archive_snapshot, bool& changed, bool forced_rebuild) override;

  // The node id in decimal, for the names of the change-stamp procedures.
  const std::u16string& id_text() const { return id_text_; }

  NodeDefinition* mirror = nullptr;     // the matching node of the attached structure
  ArrayDefinition* target = nullptr;    // the array whose table name is ours
  NodeDefinition* key_owner = nullptr;  // the node of our type named by key-prev

 protected:
  // The key owner when it has a parent and is neither our parent nor a node
  // without a table, else the parent.
  const NodeDefinition* PathReferenceNode() const override;

 private:
  const std::u16string id_text_;
};

}  // namespace vantorel
