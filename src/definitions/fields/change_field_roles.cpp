/*
 * Answers questions about the special part a field plays, judging by its flags, its name and the
 * node or type it belongs to. The functions only read the definitions and keep no state. Names are
 * compared exactly, case included, so renaming a field in a definition silently changes the answer
 * here.
 */
#include "definitions/fields/change_field_roles.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/values/data_type.h"

namespace vantorel {
namespace {

// The table stem of a root array, empty for any other node.
std::u16string_view RootStem(const NodeDefinition& node) {
  // Both tests come before the cast, which is unchecked and needs a node that really is an array.
  if (!node.IsTypeRoot() || !node.HasTable()) return {};
  return static_cast<const ArrayDefinition&>(node).TableStem();
}

}  // namespace

bool IsCrossTypeLink(const FieldDefinition& field) {
  if (!field.IsForeignKey()) return false;
  const NodeDefinition& node = field.node();
  const DocumentType& own_type = node.document_type();
  // The attached node keyed by the link may hang on the field's node or,
  // for a link kept on an array row, anywhere in the type: search the type.
  for (const auto& [id, candidate] : own_type.nodes_by_id) {
    const auto* attached = dynamic_cast<const AttachedDocumentDefinition*>(candidate);
    // Attached nodes without a target are passed over, so before linking the answer is false.
    if (attached == nullptr || attached->key_field != &field || attached->target == nullptr) continue;
    // A target within the same type does not end the search, as another attached node may use the
    // same key.
    if (&attached->target->document_type() != &own_type) return true;
  }
  return false;
}

bool IsMessengerField(const FieldDefinition& field) { return (field.field_flags & field_flag::kMessenger) != 0; }

FileRowRole FileRowRoleOf(const FieldDefinition& field) {
  const NodeDefinition& node = field.node();
  const std::u16string_view name = field.Name();
  // The add-on array is decided here in full: its other fields return kNone without reaching the
  // stem test below.
  if (node.document_type().add_on_array == &node) {
    if (name == u"typ") return FileRowRole::kType;
    if (name == u"size") return FileRowRole::kSize;
    if (name == u"ref") return FileRowRole::kReference;
    return FileRowRole::kNone;
  }
  const std::u16string_view stem = RootStem(node);
  if (stem != u"xishd" && stem != u"xiusr") return FileRowRole::kNone;
  if (name == u"bkmprp_type") return FileRowRole::kType;
  if (name == u"bkmprp_size") return FileRowRole::kSize;
  if (name == u"bkmprp_rfrn") return FileRowRole::kReference;
  return FileRowRole::kNone;
}

bool IsVirtualDirectoryKind(const FieldDefinition& field) {
  return field.Name() == u"gnrl_itmtp" && RootStem(field.node()) == u"xishd";
}

bool IsProfileSetting(const FieldDefinition& field) {
  // Keep the 30 equal to the number of names: a larger size would pad the array with empty views,
  // which match a field with an empty name.
  static constexpr std::array<std::u16string_view, 30> kSettings = {
      u"hdr_prfnm",   u"hdr_sndnm",     u"hdr_frmadd",    u"smtp_srvr",     u"smtp_usrid",   u"smtp_pssw",
      u"smtp_scp",    u"imap_srvr",     u"imap_usrid",    u"imap_pssw",     u"imap_scp",     u"mthd_new",
      u"mthd_chng",   u"mthd_dlt",      u"smtp_sgnn",     u"imap_sgnn",     u"hdr_mlusr",    u"fdk1",
      u"fdk2",        u"smtp_port",     u"imap_port",     u"imap_mxnmoflg", u"imap_mlinpr",  u"imap_grnl",
      u"fldr_ngtlst", u"sntstt_psscnt", u"sntstt_pssfll", u"sntstt_pssatt", u"sntstt_avdfl", u"imap_avdund"};
  if (!field.node().document_type().IsMailProfiles()) return false;
  return std::find(kSettings.begin(), kSettings.end(), field.Name()) != kSettings.end();
}

}  // namespace vantorel
