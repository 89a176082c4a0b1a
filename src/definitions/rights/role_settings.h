#pragma once
// The per-role settings of the definition objects: what every role sees of a
// type, a node and a field and what it may change. The definition reader
// fills them one role file after the other; validation condenses them into
// the rights bitmaps; at the end of the instance start-up they are destroyed,
// so that the long-lived model keeps only the bitmaps. Every per-role array
// has one entry per role, role r at index r - 1.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "definitions/arrays/node_schema_lists.h"
#include "definitions/document_procedures/document_schema_lists.h"

namespace vantorel {

class DocumentType;
class FieldDefinition;
class NodeDefinition;

// The base of every settings object; each subclass keeps its owner first.
class RoleSettings {
 public:
  RoleSettings() = default;
  RoleSettings(const RoleSettings&) = delete;
  RoleSettings& operator=(const RoleSettings&) = delete;
  virtual ~RoleSettings() = default;
};

// Role 1 (index 0) is the role whose master definition creates the objects,
// so its history entry is set from the start.
std::vector<uint8_t> InitialHistoryPresence(uint16_t role_count);

class FieldRoleSettings : public RoleSettings {
 public:
  FieldRoleSettings(FieldDefinition* owner_field, uint16_t role_count);

  FieldDefinition* owner;
  std::vector<uint8_t> history_presence;  // role 1 set
  std::vector<uint8_t> current_presence;  // all clear
  std::vector<uint8_t> writable;          // all set; access="read-only" clears
  uint32_t join = 0;                      // join= or the number of an itb_ name
  uint32_t xjoin = 0;
  std::u16string name;
  std::u16string default_text;  // case kept
  std::u16string identity_condition;
  std::vector<std::u16string> location_names;
};

class NodeRoleSettings : public RoleSettings {
 public:
  NodeRoleSettings(NodeDefinition* owner_node, uint16_t role_count);

  NodeDefinition* owner;
  std::vector<uint8_t> history_presence;                      // role 1 set
  std::vector<uint8_t> current_presence;                      // all clear
  std::u16string join_key;                                    // join-key= of an attached node
  std::u16string name;                                        // the table name with its "rt_" prefix
  int32_t key_prev = 0;                                       // key-prev= of an attached node
  std::unordered_map<uint16_t, std::u16string> admin_select;  // by role number
  std::vector<FieldDefinition*> time_fields;
  std::vector<std::u16string> location_names;
  NodeSchemaLists schema_lists;  // the statements of the schema check under way
};

class DocumentTypeRoleSettings : public RoleSettings {
 public:
  DocumentTypeRoleSettings(DocumentType* owner_type, uint16_t role_count);

  DocumentType* owner;
  std::u16string short_name;
  std::vector<uint8_t> history_presence;                            // role 1 set
  std::vector<uint8_t> current_presence;                            // all clear
  std::vector<std::optional<std::u16string>> history_admin_filter;  // none per role
  std::vector<std::optional<std::u16string>> current_admin_filter;  // none per role
  DocumentSchemaLists schema_lists;  // the type's statements of the schema check under way

  // Empties the type's statement lists after a schema check.
  void ClearLists() { schema_lists.Clear(); }
};

}  // namespace vantorel
