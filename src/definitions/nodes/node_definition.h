#pragma once
// A node of a document type's tree: an array with its own table or an
// attached node that shows rows of another type. Every node owns its child
// nodes and its fields; the "current" maps and the name maps borrow them.
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/fields/field_definition.h"
#include "definitions/nodes/name_index.h"
#include "definitions/rights/admin_filter_bits.h"
#include "definitions/rights/rights_bitmap.h"
#include "definitions/rights/role_settings.h"
#include "foundation/log/general_log.h"

class QDomDocument;
class QDomElement;

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

class AttachedFileRegistrar;
class Database;
class DocumentType;
class ExistingSchema;
class RequestContext;
class SaveKeyMap;
struct AttachedFileRequest;
struct EraseTexts;
struct SaveContext;

// nodeFlags.
inline constexpr uint8_t kNodeKeyOwner = 0x01;
inline constexpr uint8_t kNodeHasErasableFields = 0x02;
inline constexpr uint8_t kNodeAddOn = 0x04;
inline constexpr uint8_t kNodeMeta = 0x08;
inline constexpr uint8_t kNodeMetaTable = 0x10;
inline constexpr uint8_t kNodeMetaView = 0x20;

class NodeDefinition {
 public:
  NodeDefinition(const NodeDefinition&) = delete;
  NodeDefinition& operator=(const NodeDefinition&) = delete;
  virtual ~NodeDefinition();

  // Whether the rows are those of a root table (for an attached node: its
  // target's).
  virtual bool IsRoot() const = 0;
  virtual std::u16string_view TableName() const = 0;
  virtual bool HasTable() const = 0;
  // The last name of the element path, or null when there is none.
  virtual const QString* ElementName() const;
  virtual uint32_t Id() const { return id; }
  // The node that holds the rows: an array itself, an attached node's target.
  virtual NodeDefinition* DataNode() = 0;
  // The procedure= value, or null.
  virtual const std::u16string* ProcedureName() const = 0;
  virtual bool IsAddOn() const = 0;

  // The validation passes (src/definitions/validation/), each over the whole
  // tree below this node in ascending id order; false at the first failure,
  // which was logged. Link resolves the references between nodes,
  // InheritLocations derives the node's location names and links the fields,
  // Finish builds the fields' values, the element paths and the rights, and
  // CheckKeys checks that the key fields the tables need are there.
  [[nodiscard]] virtual bool Link(NSquemot::GeneralLog& log);
  [[nodiscard]] virtual bool InheritLocations(NSquemot::GeneralLog& log);
  [[nodiscard]] virtual bool Finish(NSquemot::GeneralLog& log);
  [[nodiscard]] virtual bool CheckKeys(NSquemot::GeneralLog& log);

  // The XML of a document (src/definitions/xml/), valid once validation has
  // built the element paths and the rights. `role_index` is the role number
  // - 1, `view` the rights kind of the view (current or history).
  //
  // Builds or completes the empty skeleton of this node for the role: with
  // no `element` given, the node's own element below `parent` (for the root
  // the document element, appended to `document`); an array whose element
  // path is empty has no element of its own and uses `parent`. Then the
  // wrapping elements of the visible children (and, with `with_tables`, their
  // skeletons) and the visible fields. Answers the node's element.
  QDomElement LocateXmlElement(QDomDocument& document, const QDomElement& parent, uint32_t role_index, uint8_t view,
                               bool with_tables, QDomElement element);
  // Registers with the instance every attached file that the save request's
  // `element` of this node (and the rows of its visible children) changes
  // and the request's transaction does not hold yet.
  void PrepareSaveXml(const QDomElement& element, AttachedFileRegistrar& instance, const AttachedFileRequest& request);
  // Acquires the documents that the save request's `element` attaches
  // through attached nodes below this node and enters them into `key_map`.
  // 0 when done; 2 when the save must stop, the error reply already written.
  // A node with a table only visits its visible children.
  virtual uint8_t PrepareAttachedSave(const QDomElement& element, SaveKeyMap& key_map, const SaveContext& save,
                                      NSquemot::Buffer& reply, RequestContext* request, uint32_t role_index);

  // The schema of one check (src/definitions/arrays/), queued into the
  // schema lists of the node's settings. `main_snapshot` and
  // `archive_snapshot` are what the two databases hold; `changed` is set when
  // anything was queued, never cleared. With `forced_rebuild` no default is
  // dropped, every default is set again and keys and indexes are queued as
  // for new tables. This base form asks every field, in id order, for its
  // numbering procedures and stops at the first false; an array first
  // generates its tables. False when the generation failed (a name was
  // logged, or a stored table lacks its key columns); the caller reports it.
  [[nodiscard]] virtual bool GenerateSchema(NSquemot::GeneralLog& log, ExistingSchema& main_snapshot,
                                            ExistingSchema& archive_snapshot, bool& changed, bool forced_rebuild);
  // Runs the node's statements of install phase `phase` (1 to 10) on their
  // databases, then the same phase for every child in ascending id order.
  // The first statement that fails (reported by Database::ExecDirect) ends
  // the phase with false; what ran before stays.
  [[nodiscard]] bool RunSchemaPhase(NSquemot::GeneralLog& log, Database& main_database, Database& archive_database,
                                    int phase);
  // Empties the schema lists of this node, then of every child in ascending
  // id order.
  void ClearRoleSettingsTree();
  // Appends the node's part of its type's erase procedure and of the
  // archive's listing of values erased by hash (src/definitions/
  // document_procedures/), and sets the node's has-erasable-fields bit.
  // False, with nothing appended, when no field of the node is erased.
  bool AppendEraseStatements(EraseTexts& texts);

  // This node is the root of its type (it has no parent).
  bool IsTypeRoot() const { return parent == nullptr; }
  bool IsMetaNode() const { return (node_flags & (kNodeMeta | kNodeMetaTable | kNodeMetaView)) != 0; }
  bool IsMetaTable() const { return (node_flags & kNodeMetaTable) != 0; }
  bool IsMetaView() const { return (node_flags & kNodeMetaView) != 0; }
  // Whether the rows of the nearest node with a table at or above this one
  // are keyed by psk (that node has a parent).
  bool HasRowKey() const;
  // The field of role 1's current definition / of the master definition with
  // that name, or null.
  FieldDefinition* FieldByName(std::u16string_view name) const { return current_fields_by_name.Find(name); }
  FieldDefinition* LookupField(std::u16string_view name) const { return fields_by_name.Find(name); }
  // The first node, depth-first from this one in ascending id order, whose
  // key field is `field`; null when none.
  NodeDefinition* FindKeyNode(const FieldDefinition* field);

  // Builds the rights bitmap and the admin filter from the settings;
  // nothing without settings.
  void BuildRights();
  bool RoleBit(uint32_t role_index, uint8_t kind) const { return rights.Bit(role_index, kind); }
  // Destroys the settings of this node, of its fields and of every node
  // below it, in ascending id order.
  void FreeRoleSettingsTree();

  std::size_t PathDepth() const { return element_path.size(); }
  DocumentType& document_type() const { return document_type_; }

  NodeDefinition* parent;
  std::map<uint32_t, std::unique_ptr<NodeDefinition>> child_nodes;
  std::map<uint32_t, NodeDefinition*> current_child_nodes;
  std::map<uint32_t, std::unique_ptr<FieldDefinition>> fields;
  std::map<uint32_t, FieldDefinition*> current_fields;
  NameIndex<FieldDefinition> fields_by_name;
  NameIndex<FieldDefinition> current_fields_by_name;
  uint8_t node_flags = 0;
  uint32_t id;
  std::unique_ptr<NodeRoleSettings> settings;
  std::vector<QString> element_path;
  NodeRights rights;
  // The roles with an admin select for this node (the row visibility check
  // counts their rows; the others see every row).
  AdminFilterBits admin_filter;
  FieldDefinition* key_field = nullptr;

 protected:
  // PrepareAttachedSave of every visible child on each of its rows below
  // `element`: the first result above 1, else the largest.
  uint8_t PrepareAttachedSaveOfChildren(const QDomElement& element, SaveKeyMap& key_map, const SaveContext& save,
                                        NSquemot::Buffer& reply, RequestContext* request, uint32_t role_index);

  // The node whose location names the element path starts after: the
  // parent for an array.
  virtual const NodeDefinition* PathReferenceNode() const { return parent; }

  // Creates the settings and registers the node in the type's nodes by id; a
  // taken id reports 1000027 and leaves the node unregistered. The caller
  // enters the node into its parent's children.
  NodeDefinition(NSquemot::GeneralLog& log, uint32_t node_id, DocumentType& type, NodeDefinition* parent_node);

 private:
  DocumentType& document_type_;
};

}  // namespace vantorel
