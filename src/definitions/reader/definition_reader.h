#pragma once
// The reader of one document element of a definition text and of its array
// tree. It works on the definition side of the application context: the
// master pass (history.dad of role 1) builds the model objects, the current
// pass (role.dad) and the history pass (history.dad of roles 2 and higher)
// record one role's view on them. Every byte it cuts off while it reads is
// put back before it returns.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "definitions/builtins/builtin_definitions.h"
#include "definitions/format/definition_markup.h"
#include "definitions/format/reserved_field_names.h"
#include "foundation/log/general_log.h"

namespace vantorel {

class DataFieldDefinition;
class DefinitionContext;
class DocumentType;
class FieldDefinition;
class NodeDefinition;

enum class DefinitionPass : std::uint8_t {
  kMaster,   // history.dad of role 1: creates the objects
  kCurrent,  // role.dad of any role
  kHistory,  // history.dad of roles 2 and higher
};

DefinitionPass PassOf(bool is_history_file, std::uint16_t role);

class DefinitionReader {
 public:
  DefinitionReader(DefinitionContext& context, NSquemot::GeneralLog& log, bool is_history_file, std::uint16_t role);
  DefinitionReader(const DefinitionReader&) = delete;
  DefinitionReader& operator=(const DefinitionReader&) = delete;

  [[nodiscard]] bool ReadDocument(char* document_start, char* document_end);
  [[nodiscard]] bool ReadArray(DocumentType& type, char* array_start, char* array_end, char* document_text,
                               NodeDefinition* parent);

 private:
  // Document elements (document_reader.cpp).
  [[nodiscard]] bool ReadMasterDocument(StartTag& tag, const std::u16string& name, char* document_start);
  [[nodiscard]] bool ReadRoleDocument(StartTag& tag, const std::u16string& name, char* document_start);
  [[nodiscard]] bool WalkRootArrays(DocumentType& type, char* document_start);
  void WarnUnreachedArrays(char* document_start);
  [[nodiscard]] bool CheckBuiltInTables(const DocumentType& type);

  // Array elements (array_reader.cpp).
  // table= of an array tag as its "rt_" table name; 1000044 when missing or
  // empty.
  [[nodiscard]] bool ReadTableName(StartTag& tag, std::u16string& table_name);
  [[nodiscard]] bool ReadInitialBinding(StartTag& tag, std::uint32_t id);
  [[nodiscard]] bool CreateMasterNode(DocumentType& type, StartTag& tag, std::uint32_t id, NodeDefinition* parent,
                                      NodeDefinition*& node);
  [[nodiscard]] bool FindRoleNode(DocumentType& type, StartTag& tag, std::uint32_t id, NodeDefinition* parent,
                                  NodeDefinition*& node);
  [[nodiscard]] bool ReadFields(NodeDefinition& node, char* array_start, char* array_end);
  [[nodiscard]] bool ReadChildren(DocumentType& type, std::uint32_t own_id, char* document_text, NodeDefinition* node);

  // Field elements (master_field_reader.cpp, role_field_reader.cpp).
  [[nodiscard]] bool ReadMasterField(NodeDefinition& node, StartTag& tag, CounterFieldIds& counter);
  [[nodiscard]] bool ReadDataFieldAttributes(DataFieldDefinition& field, StartTag& tag,
                                             const std::optional<ReservedFieldKind>& kind, bool default_present,
                                             std::string_view default_text, bool marked_meta);
  [[nodiscard]] bool ReadEraseAttributes(FieldDefinition& field, StartTag& tag, bool is_attached);
  [[nodiscard]] bool ReadRoleField(NodeDefinition& node, StartTag& tag);

  // Attribute reads that report an over-long value (1000043 with the tag)
  // and answer false; `present` tells kPresent from kAbsent.
  [[nodiscard]] bool Value(StartTag& tag, std::string_view name, std::string_view& value, bool* present = nullptr);
  [[nodiscard]] bool Flag(StartTag& tag, std::string_view name, bool& value);
  [[nodiscard]] bool Number(StartTag& tag, std::string_view name, std::int64_t& value);
  [[nodiscard]] bool Name(StartTag& tag, std::string_view name, std::u16string& value);

  // Messages.
  void Fail(std::uint32_t message_id, std::string_view utf8_detail);
  void Fail(std::uint32_t message_id, std::u16string_view detail);
  void FailWithNumber(std::uint32_t message_id, std::uint64_t detail);
  void Warn(std::uint32_t message_id, std::u16string_view detail);

  // Sets role_'s entry of a per-role array.
  void MarkRole(std::vector<std::uint8_t>& entries, std::uint8_t value = 1) const;
  std::size_t RoleIndex() const { return static_cast<std::size_t>(role_) - 1; }

  DefinitionContext& context_;
  NSquemot::GeneralLog& log_;
  const DefinitionPass pass_;
  const std::uint16_t role_;
  // The array elements the walk reached, for the warning about the others.
  std::unordered_set<const char*> reached_;
  // The array elements on the branch being read; a per-role file whose
  // previous= attributes form a cycle would otherwise be read without end.
  std::vector<const char*> branch_;
  // The built-in definitions and user mappings of the master pass.
  BuiltInDefinitions builtins_;
  // The listed built-in fields counted in the array being read.
  std::size_t builtin_field_count_ = 0;
  // Where the field being read is to be recorded once it stays in its node.
  PendingFieldRecords pending_records_;
};

}  // namespace vantorel
