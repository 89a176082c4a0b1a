/*
 * Applies one role's field tag to a field that already exists; it creates none. ReadRoleField
 * looks the field up, marks it present for the role in the history or the current view, and in the
 * current pass also records a read-only access. The master fields must therefore have been read
 * first.
 */
#include <limits>
#include <map>

#include "definitions/definition_context.h"
#include "definitions/format/decimal_reading.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/reader/definition_reader.h"
#include "definitions/reader/reader_messages.h"
#include "foundation/text/utf.h"

namespace vantorel {

bool DefinitionReader::ReadRoleField(NodeDefinition& node, StartTag& tag) {
  std::string_view value;
  if (!Value(tag, "xds-id", value)) return false;
  const std::int64_t xds_id = value.empty() ? 0 : AtoiValue(value);
  std::u16string name;
  if (!Name(tag, "name", name)) return false;
  if (name.empty()) {
    Fail(kMsgFieldWithoutName, tag.text());
    return false;
  }
  // Ordinary fields are found by id anywhere in the type; the reserved ones,
  // which have no id of their own, by name within this array.
  FieldDefinition* field = nullptr;
  if (xds_id > 0) {
    const std::map<uint32_t, FieldDefinition*>& fields = node.document_type().fields_by_id;
    // Checked before the cast, since 4294967301 would otherwise be cut to 5 and find that field.
    auto found =
        xds_id <= std::numeric_limits<std::uint32_t>::max() ? fields.find(static_cast<uint32_t>(xds_id)) : fields.end();
    if (found != fields.end()) field = found->second;
  } else {
    for (const auto& [id, candidate] : node.fields) {
      if (candidate->settings != nullptr && candidate->settings->name == name) {
        field = candidate.get();
        break;
      }
    }
  }
  if (field == nullptr) {
    Fail(kMsgUnknownRoleField, tag.text());
    return false;
  }
  FieldRoleSettings& settings = *field->settings;
  // The history pass ends here, so access= cannot change the write setting.
  if (pass_ == DefinitionPass::kHistory) {
    MarkRole(settings.history_presence);
    return true;
  }
  // Only role 1 fills current_fields; other roles just mark their presence.
  if (role_ == 1) node.current_fields[field->id] = field;
  MarkRole(settings.current_presence);
  if (!Value(tag, "access", value)) return false;
  if (value == "read-only") MarkRole(settings.writable, 0);
  return true;
}

}  // namespace vantorel
