/*
 * Reads one array element and, by recursion, the arrays below it. The tree comes from attributes,
 * not from nesting: ReadChildren searches the whole document text for arrays whose previous=
 * equals the id just read and hands each one back to ReadArray. In the master pass an element
 * creates its node; in the other passes it looks up the node with its id and records the role
 * there; with select="false" it only binds its id to a table name. The first false result ends the
 * whole read.
 */
#include <algorithm>
#include <memory>
#include <utility>

#include "definitions/definition_context.h"
#include "definitions/format/node_attribute_rules.h"
#include "definitions/format/text_cut.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/reader/definition_reader.h"
#include "definitions/reader/reader_messages.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Keeps an array element on the branch for as long as it is read.
class BranchEntry {
 public:
  BranchEntry(std::vector<const char*>& branch, const char* element) : branch_(branch) { branch_.push_back(element); }
  // Runs on every way out of ReadArray, so branch_ holds just the elements from the root down to
  // the one being read.
  ~BranchEntry() { branch_.pop_back(); }
  // A copy would pop the same entry a second time.
  BranchEntry(const BranchEntry&) = delete;
  BranchEntry& operator=(const BranchEntry&) = delete;

 private:
  std::vector<const char*>& branch_;
};

}  // namespace

// The node has to exist before the fields and children, which are attached to it. parent is null
// for a root and also for an array whose parent element has select="false".
bool DefinitionReader::ReadArray(DocumentType& type, char* array_start, char* array_end, char* document_text,
                                 NodeDefinition* parent) {
  // Entered before anything can fail, and by address: WarnUnreachedArrays compares the same
  // pointers, so both walks must run over the same buffer.
  reached_.insert(array_start);
  const BranchEntry on_branch(branch_, array_start);
  StartTag tag(ElementName::kArray);
  if (!tag.Open(array_start, array_end)) {
    Fail(kMsgUnreadableDefinition, std::u16string_view());
    return false;
  }
  std::string_view value;
  if (!Value(tag, "id", value)) return false;
  const std::optional<std::uint32_t> id = ArrayIdFromAttribute(value);
  if (!id) {
    Fail(kMsgInvalidArrayId, tag.text());
    return false;
  }
  // select= also matches inside admin-select=; whichever stands first counts.
  if (!Value(tag, "select", value)) return false;
  NodeDefinition* node = nullptr;
  // node stays null in this branch: the fields are skipped, but the children are still read, with
  // a null parent. In the master pass a basic child is then placed as the root: array 1 with
  // select="false" and array 2 with previous="1" make array 2 the type's root_array.
  if (value == "false") {
    if (!ReadInitialBinding(tag, *id)) return false;
  } else if (pass_ == DefinitionPass::kMaster) {
    if (!CreateMasterNode(type, tag, *id, parent, node)) return false;
  } else {
    if (!FindRoleNode(type, tag, *id, parent, node)) return false;
  }
  // Closed before the walks below, which search the same bytes for fields and arrays.
  tag.Close();

  // The check of this count must come before ReadChildren, because reading a child sets the same
  // member back to 0.
  builtin_field_count_ = 0;
  if (node != nullptr && !ReadFields(*node, array_start, array_end)) return false;
  if (pass_ == DefinitionPass::kMaster && node != nullptr && !builtins_.CheckFieldCount(*node, builtin_field_count_)) {
    return false;
  }
  return ReadChildren(type, *id, document_text, node);
}

bool DefinitionReader::ReadTableName(StartTag& tag, std::u16string& table_name) {
  std::u16string table;
  if (!Name(tag, "table", table)) return false;
  if (table.empty()) {
    Fail(kMsgTableMissing, tag.text());
    return false;
  }
  table_name = std::u16string(kArrayTablePrefix) + table;
  return true;
}

bool DefinitionReader::ReadInitialBinding(StartTag& tag, std::uint32_t id) {
  std::u16string table_name;
  if (!ReadTableName(tag, table_name)) return false;
  // The bindings belong to the role catalog, so they outlast this reader. Naming the same id again
  // with the same table is accepted; id 7 bound first to one table and then to another is a
  // conflict.
  auto& bindings = context_.role_catalog().initial_bindings();
  auto [entry, inserted] = bindings.try_emplace(id, table_name);
  if (!inserted && entry->second != table_name) {
    FailWithNumber(kMsgInitialBindingConflict, id);
    return false;
  }
  return true;
}

// Builds an array for basic= and an attached node otherwise. node is set only once the root or the
// parent owns the object; on an earlier failure owned destroys it.
bool DefinitionReader::CreateMasterNode(DocumentType& type, StartTag& tag, std::uint32_t id, NodeDefinition* parent,
                                        NodeDefinition*& node) {
  std::u16string table_name;
  if (!ReadTableName(tag, table_name)) return false;
  bool basic = false;
  if (!Flag(tag, "basic", basic)) return false;

  std::unique_ptr<NodeDefinition> owned;
  if (basic) {
    auto array = std::make_unique<ArrayDefinition>(log_, id, type, table_name, parent);
    if (array->HasAddOnTableName()) array->node_flags |= kNodeAddOn;
    if (!builtins_.CheckTableParent(*array, parent, tag.text())) return false;
    std::string_view value;
    if (!Value(tag, "meta", value)) return false;
    const ArrayMetaMode meta = ArrayMetaFromAttribute(value);
    if (meta.meta) array->node_flags |= kNodeMeta;
    if (meta.table) array->node_flags |= kNodeMetaTable;
    if (meta.view) array->node_flags |= kNodeMetaView;
    std::u16string procedure;
    if (!Name(tag, "procedure", procedure)) return false;
    if (!procedure.empty()) array->procedure_name = std::move(procedure);
    // IsMetaNode is true for any one of the three meta bits, so under a meta parent a child marked
    // only as table or only as view passes as well.
    if (parent != nullptr && parent->IsMetaNode() && !array->IsMetaNode()) {
      Fail(kMsgPlainArrayUnderMeta, tag.text());
      return false;
    }
    // Only a warning, and the procedure name stays set. The prefix is cut off so that the message
    // shows the name as table= gave it.
    if (array->IsMetaNode() && array->procedure_name)
      Warn(kMsgProcedureOnMetaArray, std::u16string_view(table_name).substr(kArrayTablePrefix.size()));
    owned = std::move(array);
  } else {
    auto attached = std::make_unique<AttachedDocumentDefinition>(log_, id, type, parent);
    std::int64_t key_prev = 0;
    if (!Number(tag, "key-prev", key_prev)) return false;
    attached->settings->key_prev = static_cast<std::int32_t>(key_prev);
    if (!Name(tag, "join-key", attached->settings->join_key)) return false;
    owned = std::move(attached);
  }
  // A node id the type holds already was reported by the node itself.
  if (context_.HasDefinitionError()) return false;

  // table_name may be moved from here, as its last reader was the warning above.
  owned->settings->name = std::move(table_name);
  if (parent == nullptr) {
    if (type.root_array != nullptr) {
      Fail(kMsgDuplicateArrayId, tag.text());
      return false;
    }
    if (!basic) {
      // The root holds the document's own rows; a node that only shows
      // another type's rows cannot be it, so the type has no root array.
      Fail(kMsgTypeWithoutRoot, std::u16string_view(type.name()));
      return false;
    }
    // The cast holds because only basic elements get this far, and those were built as
    // ArrayDefinition.
    type.root_array.reset(static_cast<ArrayDefinition*>(owned.release()));
    node = type.root_array.get();
    // Recorded only once the root is in place: a dropped node leaves no
    // reference behind.
    builtins_.RecordArray(*type.root_array);
    return true;
  }
  if (parent->child_nodes.contains(id)) {
    Fail(kMsgDuplicateArrayId, tag.text());
    return false;
  }
  // Taken before the move; the object keeps its address when the map takes over ownership.
  node = owned.get();
  parent->child_nodes.emplace(id, std::move(owned));
  if (basic) builtins_.RecordArray(static_cast<ArrayDefinition&>(*node));
  return true;
}

// Searches the nodes of the whole type, not just the children of parent, so a role's text can name
// only arrays that the master pass created.
bool DefinitionReader::FindRoleNode(DocumentType& type, StartTag& tag, std::uint32_t id, NodeDefinition* parent,
                                    NodeDefinition*& node) {
  auto found = type.nodes_by_id.find(id);
  if (found == type.nodes_by_id.end()) {
    Fail(kMsgUnknownRoleArray, tag.text());
    return false;
  }
  node = found->second;
  const bool current = pass_ == DefinitionPass::kCurrent;
  // The current maps describe role 1 alone and borrow the node, which its master parent goes on
  // owning.
  if (current && role_ == 1 && parent != nullptr) parent->current_child_nodes[id] = node;
  NodeRoleSettings& settings = *node->settings;
  MarkRole(current ? settings.current_presence : settings.history_presence);
  if (current) {
    std::string_view admin_select;
    if (!Value(tag, "admin-select", admin_select)) return false;
    // Keyed by the role number itself, whereas MarkRole uses the number less 1. An empty or absent
    // attribute makes no entry.
    if (!admin_select.empty()) settings.admin_select[role_] = NSquemot::ToUtf16(DecodeAdminSelect(admin_select));
  }
  return true;
}

bool DefinitionReader::ReadFields(NodeDefinition& node, char* array_start, char* array_end) {
  // The walk is given only a start, so this cut is what keeps it from running on into the fields
  // of later arrays.
  const TextCut end_cut(array_end);
  ElementWalk walk(array_start, ElementName::kField);
  ElementSpan span;
  // One object for all fields of this array; the role passes leave it unused.
  CounterFieldIds counter;
  for (;;) {
    const ElementStep step = walk.Next(span);
    if (step == ElementStep::kDone) return true;
    StartTag tag(ElementName::kField);
    if (step == ElementStep::kUnterminated || !tag.Open(span.start)) {
      Fail(kMsgUnreadableDefinition, std::u16string_view());
      return false;
    }
    const bool read = pass_ == DefinitionPass::kMaster ? ReadMasterField(node, tag, counter) : ReadRoleField(node, tag);
    if (!read) return false;
  }
}

bool DefinitionReader::ReadChildren(DocumentType& type, std::uint32_t own_id, char* document_text,
                                    NodeDefinition* node) {
  ElementWalk walk(document_text, ElementName::kArray);
  ElementSpan span;
  for (;;) {
    const ElementStep step = walk.Next(span);
    if (step == ElementStep::kDone) return true;
    if (step == ElementStep::kUnterminated) {
      Fail(kMsgUnreadableDefinition, std::u16string_view());
      return false;
    }
    StartTag tag(ElementName::kArray);
    // An array skipped here is not entered in reached_, so it turns up later among the unreached
    // arrays.
    if (!tag.Open(span.start, span.end)) continue;
    std::int64_t previous = 0;
    std::int64_t id = 0;
    if (!Number(tag, "previous", previous) || !Number(tag, "id", id)) return false;
    // ReadArray opens a tag of its own on the same bytes, so this one has to be closed first.
    tag.Close();
    if (previous != own_id) continue;
    // An array that names itself, or one already on the branch (previous=
    // attributes that form a cycle), would be read without end.
    if (id == own_id || std::find(branch_.begin(), branch_.end(), span.start) != branch_.end()) {
      // Example: array 1 is a root with previous="2" and array 2 has previous="1". The read goes
      // from 1 to 2, finds 1 again while it is still on the branch, and stops here.
      Fail(kMsgArrayIsOwnParent, std::string_view(span.start));
      return false;
    }
    if (!ReadArray(type, span.start, span.end, document_text, node)) return false;
  }
}

}  // namespace vantorel
