#pragma once
// A node with its own table ("rt_" + the table= value).
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "definitions/nodes/node_definition.h"

namespace vantorel {

// The suffix of the table of a type's add-on array.
inline constexpr std::u16string_view kAddOnSuffix = u"_xc_add";
// The prefix of every array table.
inline constexpr std::u16string_view kArrayTablePrefix = u"rt_";

// A table name without its "rt_" prefix.
inline std::u16string_view ArrayTableStem(std::u16string_view table_name) {
  return table_name.substr(std::min(table_name.size(), kArrayTablePrefix.size()));
}

class ArrayDefinition : public NodeDefinition {
 public:
  // Registers the array in its type's tables and, under the table name
  // without its prefix, in the context's arrays (first one wins). A table name
  // the type holds already reports 1000047 and registers the array nowhere. A
  // registered child of the root whose table name is longer than the suffix
  // and ends with it becomes the type's add-on array unless it has one.
  ArrayDefinition(NSquemot::GeneralLog& log, uint32_t node_id, DocumentType& type, std::u16string table_name,
                  NodeDefinition* parent_node);
  ~ArrayDefinition() override;

  bool IsRoot() const override { return parent == nullptr; }
  std::u16string_view TableName() const override { return table_name_; }
  // The table name after its "rt_" prefix: the stem the array's procedure and
  // view names are made of.
  std::u16string_view TableStem() const { return ArrayTableStem(table_name_); }
  bool HasTable() const override { return true; }
  NodeDefinition* DataNode() override { return this; }
  const std::u16string* ProcedureName() const override { return procedure_name ? &*procedure_name : nullptr; }
  bool IsAddOn() const override { return (node_flags & kNodeAddOn) != 0; }

  // Completes the conditional identities of the current fields, then the
  // node's Finish, then, with auto_index on, marks the fields every admin
  // select of the array names for indexing.
  [[nodiscard]] bool Finish(NSquemot::GeneralLog& log) override;
  // The children's, then the key fields of the table: pdk in a root, psk,
  // tak and tdk in any other array (1000056 with the table name).
  [[nodiscard]] bool CheckKeys(NSquemot::GeneralLog& log) override;

  // Generates the main and the archive table of the array against the
  // snapshots (src/definitions/arrays/array_schema.cpp), then the base form.
  [[nodiscard]] bool GenerateSchema(NSquemot::GeneralLog& log, ExistingSchema& main_snapshot,
                                    ExistingSchema& archive_snapshot, bool& changed, bool forced_rebuild) override;

  // The reader's add-on mark: a child of the root whose table name is exactly
  // the suffix's length longer than the root's and ends with the suffix (the
  // leading characters are not compared with the root's).
  bool HasAddOnTableName() const;

  std::optional<std::u16string> procedure_name;

 private:
  [[nodiscard]] bool CompleteConditionalIdentities(NSquemot::GeneralLog& log);

  const std::u16string table_name_;
};

}  // namespace vantorel
