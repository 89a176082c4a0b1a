// The finish of an array: its conditional identities, the node's finish, and
// the index marks its admin selects ask for.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/definition_context.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/validation/validation_messages.h"
#include "definitions/values/parse_value.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {
namespace {

bool IsBlank(char16_t character) {
  return character == u' ' || character == u'\t' || character == u'\n' || character == u'\v' || character == u'\f' ||
         character == u'\r';
}

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The types whose parsed value is a text the sequence keeps.
}  // namespace

bool ArrayDefinition::Finish(NSquemot::GeneralLog& log) {
  if (!CompleteConditionalIdentities(log) || !NodeDefinition::Finish(log)) return false;
  DefinitionContext& context = document_type().context();
  if (settings == nullptr || !context.settings().Flag(flag::auto_index)) return true;
  // Role by role, so that the marks do not depend on the map's order.
  std::vector<uint16_t> roles;
  roles.reserve(settings->admin_select.size());
  for (const auto& [role, text] : settings->admin_select) roles.push_back(role);
  std::sort(roles.begin(), roles.end());
  for (uint16_t role : roles) (void)context.FindSqlTables(settings->admin_select.at(role), true);  // marks only
  return true;
}

bool ArrayDefinition::CompleteConditionalIdentities(NSquemot::GeneralLog& log) {
  DefinitionContext& context = document_type().context();
  for (const auto& [field_id, field] : current_fields) {
    if (!field->IsStored() || !field->IsConditionalIdentity() || field->settings == nullptr) continue;
    auto* sequence = std::get_if<KeySequence>(&field->value_spec);
    if (sequence == nullptr) continue;
    const std::u16string_view condition = field->settings->identity_condition;
    const std::size_t equals = condition.find(u'=');
    if (equals == std::u16string_view::npos) {
      context.ReportDefinitionError(log, kMsgUnreadableIdentityCondition, condition);
      return false;
    }
    const std::u16string_view name = Trimmed(condition.substr(0, equals));
    if (name.size() > kMaxConditionFieldName) {
      context.ReportDefinitionError(log, kMsgInvalidIdentityConditionField, condition);
      return false;
    }
    FieldDefinition* condition_field = FieldByName(name);
    if (condition_field == nullptr) {
      context.ReportDefinitionError(log, kMsgInvalidIdentityConditionField, name);
      return false;
    }
    sequence->condition_field = condition_field;
    ParsedValue value;
    bool is_null = false;
    // The parsed text belongs to the sequence, not to the condition field's
    // default, so the field's own flags stay as they are.
    uint8_t ownership_flags = 0;
    if (!ParseValue(log, condition_field->id, condition_field->DataType(), condition_field->Scale(),
                    Trimmed(condition.substr(equals + 1)), false, value, is_null, ownership_flags)) {
      context.ReportDefinitionError(log, kMsgInvalidIdentityConditionValue, name);
      return false;
    }
    if (is_null) {
      sequence->condition_value.reset();
    } else {
      sequence->condition_value = std::move(value);
    }
    sequence->owns_condition_text = data_type::IsTextType(condition_field->DataType());
  }
  return true;
}

}  // namespace vantorel
