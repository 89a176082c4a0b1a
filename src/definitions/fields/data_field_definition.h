#pragma once
// A field with its own column in its array's table.
#include <cstdint>
#include <string>
#include <string_view>

#include "definitions/fields/field_definition.h"
#include "definitions/values/data_type_normalisation.h"

namespace vantorel {

class Database;

class DataFieldDefinition : public FieldDefinition {
 public:
  DataFieldDefinition(NSquemot::GeneralLog& log, uint32_t field_id, NodeDefinition& owner_node, std::u16string name);

  // Records a time field, enters the name, sets the type's special fields,
  // resolves the join target and normalises the data type.
  [[nodiscard]] bool Link(NSquemot::GeneralLog& log) override;
  // A foreign key without join target first resolves its initial binding.
  [[nodiscard]] bool Finish(NSquemot::GeneralLog& log) override;

  uint8_t DataType() const override { return data_type; }
  std::u16string_view Name() const override { return name_; }
  std::u16string_view JoinTargetName() const override;
  uint32_t Length() const override { return length; }
  uint16_t Scale() const override { return scale; }
  bool HasDefault() const override;
  bool IsStored() const override { return true; }
  bool IsDocumentForeignKey() const override { return IsForeignKey() && SecondCharacterIs(u'd'); }
  bool IsRowForeignKey() const override { return IsForeignKey() && SecondCharacterIs(u's'); }
  bool IsPrimaryKey() const override { return (key_flags & key_flag::kPrimaryKey) != 0; }
  bool IsForeignKey() const override { return (role_flags & role_flag::kForeignKey) != 0; }
  bool IsOwnerKey() const override { return (role_flags & role_flag::kOwnerKey) != 0; }
  bool IsTopKey() const override { return IsOwnerKey() && SecondCharacterIs(u'd'); }
  bool IsRowOwnerKey() const override { return IsOwnerKey() && SecondCharacterIs(u'a'); }
  bool IsKeyOrJoin() const override;
  bool IsIdentity() const override { return (option_flags & option_flag::kIdentity) != 0; }
  bool IsConditionalIdentity() const override { return (option_flags & option_flag::kConditionalIdentity) != 0; }
  bool IsJoinField() const override { return (key_flags & key_flag::kJoin) != 0; }
  bool IsJoinSizeField() const override { return (key_flags & key_flag::kJoinSize) != 0; }
  bool IsLabelField() const override { return (role_flags & role_flag::kLabel) != 0; }
  bool IsRequired() const override { return (option_flags & option_flag::kRequired) != 0; }
  bool IsNullable() const override { return (option_flags & option_flag::kNullable) != 0; }
  bool IsUnique() const override { return (option_flags & option_flag::kUnique) != 0; }
  bool IsAuthorField() const override { return (option_flags & option_flag::kAuthor) != 0; }
  bool IsReaderAuthField() const override { return (system_flags & system_flag::kReaderAuth) != 0; }
  bool IsLastAuthorField() const override { return (system_flags & system_flag::kLastAuthor) != 0; }
  bool IsBuiltinChecked() const override { return (role_flags & role_flag::kBuiltinChecked) != 0; }
  bool IsIndexed() const override { return (option_flags & option_flag::kIndexed) != 0; }
  bool IsIndexRequested() const override { return (option_flags & option_flag::kIndexRequested) != 0; }
  bool IsTimestampField() const override { return (key_flags & key_flag::kTimestampMask) != 0; }
  bool IsDivisionField() const override { return (role_flags & role_flag::kDivision) != 0; }
  bool IsDeletedFlag() const override { return (system_flags & system_flag::kDeleted) != 0; }
  bool IsArchivedFlag() const override { return (system_flags & system_flag::kArchived) != 0; }
  bool IsDeletedAt() const override { return (system_flags & system_flag::kDeletedAt) != 0; }
  bool IsArchivedAt() const override { return (system_flags & system_flag::kArchivedAt) != 0; }
  bool IsMetaField() const override { return (system_flags & system_flag::kMeta) != 0; }
  bool IsCreationDateField() const override { return (key_flags & key_flag::kCreationDate) != 0; }
  bool IsCreationTimeField() const override { return (key_flags & key_flag::kCreationTime) != 0; }
  bool IsChangeDateField() const override { return (key_flags & key_flag::kChangeDate) != 0; }
  bool IsChangeTimeField() const override { return (key_flags & key_flag::kChangeTime) != 0; }
  uint8_t EraseMode() const override { return OwnEraseMode(); }
  bool IsInitialJoin() const override { return (role_flags & role_flag::kInitialBinding) != 0; }
  bool IsServerFilled() const override;
  FieldDefinition* DataField() override { return this; }

  // Queues the field's numbering procedure pp_<n> into its node's main
  // procedures, or the drop of one the field no longer needs (not on a
  // forced rebuild). Always true.
  [[nodiscard]] bool GenerateNumbering(NSquemot::GeneralLog& log, ExistingSchema& main_snapshot,
                                       ExistingSchema& archive_snapshot, bool& changed, bool forced_rebuild) override;
  // Reloads the counter and the free numbers of the field's allocator from
  // the main database with pp_<n>; false, logged, when the database failed.
  // What was read before a failure is kept.
  [[nodiscard]] bool LoadFreeNumbers(NSquemot::GeneralLog& log, Database& database);

  // Fits the type, length and scale to the instance's database settings;
  // linking calls it once.
  void NormaliseDataType(const DataTypeSettings& settings);

  uint8_t option_flags = 0;
  uint8_t key_flags = 0;
  uint8_t role_flags = 0;
  uint8_t system_flags = 0;
  uint8_t data_type = 0;
  uint32_t length = 0;  // characters or bytes; the precision of numb and curr
  uint16_t scale = 0;   // digits after the point of numb and curr

 private:
  void ResolveJoinTarget();
  [[nodiscard]] bool ResolveInitialBinding(NSquemot::GeneralLog& log);
  bool SecondCharacterIs(char16_t character) const { return name_.size() > 1 && name_[1] == character; }

  const std::u16string name_;  // also the column name
};

}  // namespace vantorel
