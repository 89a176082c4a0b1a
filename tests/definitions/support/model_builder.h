#pragma once
// Hand-built definition models for the tests: a context with its settings
// and a recording log, and a builder that constructs nodes and fields the way
// the definition reader does (construct, then enter into the parent's maps).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "definitions/definition_context.h"
#include "definitions/fields/attached_field_definition.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/nodes/document_type.h"
#include "foundation/log/general_log.h"
#include "server_core/settings/server_settings.h"

namespace vantorel::test_support {

class DefinitionLog : public NSquemot::GeneralLog {
 public:
  struct Entry {
    uint32_t id;
    std::string detail;
    bool operator==(const Entry&) const = default;
  };

  uint32_t LogText(uint32_t id, const char* text) override {
    entries.push_back({id, text != nullptr ? text : ""});
    return 0;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return entries.size(); }

  std::vector<Entry> entries;
};

// A definition context over default settings (no configuration file).
class TestContext {
 public:
  explicit TestContext(uint16_t role_count = 1)
      : settings_(SettingsSource{&settings_log_, "/nonexistent-vantorel-test/", "absent", false}),
        context_(settings_, log_) {
    context_.set_role_count(role_count);
  }

  DefinitionContext& context() { return context_; }
  DefinitionLog& log() { return log_; }
  ServerSettings& settings() { return settings_; }

 private:
  DefinitionLog settings_log_;
  DefinitionLog log_;
  ServerSettings settings_;
  DefinitionContext context_;
};

// Builds one document type. The type is owned by the builder until it is
// handed to the context (Register) or taken (Take).
class ModelBuilder {
 public:
  ModelBuilder(TestContext& test, std::u16string name)
      : test_(test), type_(std::make_unique<DocumentType>(test.context(), std::move(name), 0, false, false)) {
    raw_ = type_.get();
  }

  DocumentType& type() { return *raw_; }

  ArrayDefinition& Root(uint32_t id, std::u16string table) {
    raw_->root_array = std::make_unique<ArrayDefinition>(test_.log(), id, *raw_, std::move(table), nullptr);
    return *raw_->root_array;
  }

  // Constructs an array without entering it into its parent.
  std::unique_ptr<ArrayDefinition> MakeArray(NodeDefinition& parent, uint32_t id, std::u16string table) {
    return std::make_unique<ArrayDefinition>(test_.log(), id, *raw_, std::move(table), &parent);
  }

  ArrayDefinition& Array(NodeDefinition& parent, uint32_t id, std::u16string table, bool current = true) {
    return Adopt(parent, MakeArray(parent, id, std::move(table)), current);
  }

  AttachedDocumentDefinition& Attached(NodeDefinition& parent, uint32_t id) {
    return Adopt(parent, std::make_unique<AttachedDocumentDefinition>(test_.log(), id, *raw_, &parent), true);
  }

  template <typename Node>
  Node& Adopt(NodeDefinition& parent, std::unique_ptr<Node> node, bool current) {
    Node& added = *node;
    if (current) parent.current_child_nodes[added.id] = &added;
    parent.child_nodes[added.id] = std::move(node);
    return added;
  }

  // A data field entered into its node's maps by id and by name; `current`
  // says whether role 1's current definition has it.
  DataFieldDefinition& Field(NodeDefinition& node, uint32_t id, const std::u16string& name, bool current = true) {
    auto field = std::make_unique<DataFieldDefinition>(test_.log(), id, node, name);
    DataFieldDefinition& added = *field;
    EnterField(node, std::move(field), name, current);
    return added;
  }

  // A data field as the reader leaves it for validation: in its node's
  // fields (and current fields), with its settings name and role 1's current
  // presence, but in no name map, which linking fills.
  DataFieldDefinition& UnlinkedField(NodeDefinition& node, uint32_t id, const std::u16string& name,
                                     bool current = true) {
    auto field = std::make_unique<DataFieldDefinition>(test_.log(), id, node, name);
    DataFieldDefinition& added = *field;
    added.settings->name = name;
    if (current) {
      if (!added.settings->current_presence.empty()) added.settings->current_presence[0] = 1;
      node.current_fields[id] = &added;
    }
    node.fields[id] = std::move(field);
    return added;
  }

  AttachedFieldDefinition& AttachedField(NodeDefinition& node, uint32_t id, FieldDefinition& target) {
    auto field = std::make_unique<AttachedFieldDefinition>(test_.log(), id, node);
    AttachedFieldDefinition& added = *field;
    added.target = &target;
    EnterField(node, std::move(field), std::u16string(target.Name()), true);
    return added;
  }

  // Hands the type to the context; the builder keeps a plain pointer.
  DocumentType& Register() {
    DocumentType& type = *raw_;
    if (!test_.context().AddDocumentType(std::move(type_))) std::abort();
    return type;
  }
  std::unique_ptr<DocumentType> Take() { return std::move(type_); }

 private:
  void EnterField(NodeDefinition& node, std::unique_ptr<FieldDefinition> field, const std::u16string& name,
                  bool current) {
    FieldDefinition* raw = field.get();
    (void)node.fields_by_name.Insert(name, raw);  // a repeated name keeps the first, as the reader's Link does
    if (current) {
      node.current_fields[raw->id] = raw;
      (void)node.current_fields_by_name.Insert(name, raw);
    }
    node.fields[raw->id] = std::move(field);
  }

  TestContext& test_;
  std::unique_ptr<DocumentType> type_;
  DocumentType* raw_;
};

}  // namespace vantorel::test_support
