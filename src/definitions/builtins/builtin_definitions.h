#pragma once
// Recognises the built-in definitions while the master definition is read:
// the registration and web-authentication tables with their required
// parents, the roots and counted, type-checked fields of the mail-profile and
// OAuth-registration types, and the user mappings of the users-register type
// with their placement rules. What it finds is recorded in the role catalogue
// and in the context's references; what breaks a rule is a definition error.
//
// A field is recorded only once it stays in its node: the reader collects
// the slots in a PendingFieldRecords and applies them after it has entered
// the field, so that a field it drops again leaves no pointer behind.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "definitions/builtins/builtin_tables.h"
#include "definitions/builtins/builtin_types.h"
#include "definitions/builtins/user_mappings.h"
#include "foundation/log/general_log.h"

namespace vantorel {

class ArrayDefinition;
class DataFieldDefinition;
class DefinitionContext;
class DocumentType;
class FieldDefinition;
class NodeDefinition;

class PendingFieldRecords {
 public:
  void Add(BuiltInFieldSlot slot) { slots_.push_back(slot); }
  void Clear() { slots_.clear(); }
  bool empty() const { return slots_.empty(); }
  // Points every collected slot at `field` and clears the list.
  void Apply(DefinitionContext& context, FieldDefinition& field);

 private:
  std::vector<BuiltInFieldSlot> slots_;
};

class BuiltInDefinitions {
 public:
  BuiltInDefinitions(DefinitionContext& context, NSquemot::GeneralLog& log);

  // Called when an array with its own table has been created under `parent`
  // (null for a root): a registration or web-authentication table must stand
  // under the recorded table its list names (1000124, 1000156 with the tag).
  [[nodiscard]] bool CheckTableParent(const ArrayDefinition& array, const NodeDefinition* parent, std::string_view tag);
  // Called once the array is in its type's tree: records the root of a
  // built-in type and the built-in tables.
  void RecordArray(ArrayDefinition& array);

  // Called after the data-type and system-column checks of a field of an
  // array that is not meta: a listed field of a built-in type's table is
  // counted into `counted`, type-checked (1000066 with the tag) and marked as
  // checked; listed fields of recorded tables are collected for recording.
  [[nodiscard]] bool CheckField(DataFieldDefinition& field, std::string_view tag, std::size_t& counted,
                                PendingFieldRecords& pending);
  // Called after the fields of a node: a table of a built-in type must have
  // counted exactly its listed fields (1000069 with the table stem).
  [[nodiscard]] bool CheckFieldCount(const NodeDefinition& node, std::size_t counted);

  // Whether `type` is the users register, whose fields take mapp-to-user=.
  bool IsUsersRegister(const DocumentType& type) const;
  // Applies a non-empty mapp-to-user= value: the type rule (1000057 with the
  // field name), the placement rules (1000032, 1000087 with the tag), the
  // password's length (warning 1000140 with the new length); an unknown name
  // is a warning (1000058 with the field name) and is ignored, but fixes the
  // users area while it is unset.
  [[nodiscard]] bool ApplyUserMapping(DataFieldDefinition& field, std::string_view mapping, std::string_view tag,
                                      PendingFieldRecords& pending);

  // Called after the arrays of a type: a built-in type must hold both its
  // tables (1000067 with "Mail" or "OAuth").
  [[nodiscard]] bool CheckTypeTables(const DocumentType& type);

  // The built-in kind the role catalogue gives `type`.
  BuiltInType KindOf(const DocumentType& type) const;

 private:
  [[nodiscard]] bool PlaceMappedField(ArrayDefinition& array, UserMappingArea area, std::string_view tag);
  void Fail(std::uint32_t message_id, std::string_view utf8_detail);
  void Fail(std::uint32_t message_id, std::u16string_view detail);

  DefinitionContext& context_;
  NSquemot::GeneralLog& log_;
};

}  // namespace vantorel
