#pragma once
// A field of an attached node: it shows the field of the same name of the
// attached document's array (its target, set by linking) and answers nearly
// every query with the target's answer. It has no column of its own, so it
// is never stored, never a meta field and never an initial join.
#include <cstdint>
#include <string_view>

#include "definitions/fields/field_definition.h"

namespace vantorel {

class AttachedFieldDefinition : public FieldDefinition {
 public:
  AttachedFieldDefinition(NSquemot::GeneralLog& log, uint32_t field_id, NodeDefinition& owner_node);

  // Finds the field of the same name in the node's mirror (the join target)
  // and in its target, and enters the field under the target's name.
  [[nodiscard]] bool Link(NSquemot::GeneralLog& log) override;

  // The forwarding answers are valid once linking has set the target.
  uint8_t DataType() const override { return target->DataType(); }
  std::u16string_view Name() const override { return target->Name(); }
  std::u16string_view JoinTargetName() const override { return target->JoinTargetName(); }
  uint32_t Length() const override { return target->Length(); }
  uint16_t Scale() const override { return target->Scale(); }
  int64_t TakeNumber() override { return target->TakeNumber(); }
  int64_t LastNumber() override { return target->LastNumber(); }
  bool RegisterNumber(int64_t old_value, int64_t value) override { return target->RegisterNumber(old_value, value); }
  bool IsStored() const override { return false; }
  bool IsDocumentForeignKey() const override { return target->IsDocumentForeignKey(); }
  bool IsRowForeignKey() const override { return target->IsRowForeignKey(); }
  bool IsPrimaryKey() const override { return target->IsPrimaryKey(); }
  bool IsForeignKey() const override { return target->IsForeignKey(); }
  bool IsOwnerKey() const override { return target->IsOwnerKey(); }
  bool IsTopKey() const override { return target->IsTopKey(); }
  bool IsRowOwnerKey() const override { return target->IsRowOwnerKey(); }
  bool IsKeyOrJoin() const override { return target->IsKeyOrJoin(); }
  bool IsIdentity() const override { return target->IsIdentity(); }
  bool IsConditionalIdentity() const override { return target->IsConditionalIdentity(); }
  bool IsJoinField() const override { return target->IsJoinField(); }
  bool IsJoinSizeField() const override { return target->IsJoinSizeField(); }
  bool IsLabelField() const override { return target->IsLabelField(); }
  bool IsRequired() const override { return target->IsRequired(); }
  bool IsNullable() const override { return target->IsNullable(); }
  bool IsUnique() const override { return target->IsUnique(); }
  bool IsAuthorField() const override { return target->IsAuthorField(); }
  bool IsReaderAuthField() const override { return target->IsReaderAuthField(); }
  bool IsLastAuthorField() const override { return target->IsLastAuthorField(); }
  bool IsBuiltinChecked() const override { return target->IsBuiltinChecked(); }
  bool IsIndexed() const override { return target->IsIndexed(); }
  bool IsIndexRequested() const override { return target->IsIndexRequested(); }
  bool IsTimestampField() const override { return target->IsTimestampField(); }
  bool IsDivisionField() const override { return target->IsDivisionField(); }
  bool IsDeletedFlag() const override { return target->IsDeletedFlag(); }
  bool IsArchivedFlag() const override { return target->IsArchivedFlag(); }
  bool IsDeletedAt() const override { return target->IsDeletedAt(); }
  bool IsArchivedAt() const override { return target->IsArchivedAt(); }
  // Its own mode; "inherit" takes the join target's.
  uint8_t EraseMode() const override;
  bool IsServerFilled() const override { return target->IsServerFilled(); }
  const QString* ElementName() const override { return target->ElementName(); }
  uint32_t Id() const override { return target->Id(); }
  FieldDefinition* DataField() override { return target; }

  FieldDefinition* target = nullptr;
};

}  // namespace vantorel
