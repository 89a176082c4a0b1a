// get-key and max-key: the numbers of numbered fields.
#include <QDomElement>
#include <variant>

#include "actions/action_host.h"
#include "actions/attribute_values.h"
#include "actions/reply_text.h"
#include "actions/utility/utility_actions.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "users/user_entry.h"

namespace vantorel {

namespace {

// The view borrows the string's own storage, so it holds only while that QString lives unchanged;
// a temporary may be passed only where the view is used up within the same full expression.
std::u16string_view ViewOf(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// Roles count from 1 and right bits from 0, so role 3 tests bit 2. Role 0 means no role and has no
// right; without that test the subtraction would wrap to a huge index.
template <typename Definition>
bool RoleHas(const Definition& definition, uint16_t role, uint8_t kind) {
  return role != 0 && definition.RoleBit(static_cast<uint32_t>(role) - 1, kind);
}

// The field of the type with that id, or with exactly that name.
FieldDefinition* FieldById(const DocumentType& type, uint32_t id) {
  // The type's own index answers first; an id missing there is still looked for among each node's
  // fields. Null when neither has it.
  if (auto found = type.fields_by_id.find(id); found != type.fields_by_id.end()) return found->second;
  for (const auto& [node_id, node] : type.nodes_by_id) {
    if (auto found = node->fields.find(id); found != node->fields.end()) return found->second.get();
  }
  return nullptr;
}

// Compares case-sensitively and returns the first match in the order of the node map, or null.
FieldDefinition* FieldByName(const DocumentType& type, std::u16string_view name) {
  for (const auto& [node_id, node] : type.nodes_by_id) {
    for (const auto& [field_id, field] : node->fields) {
      if (field->Name() == name) return field.get();
    }
  }
  return nullptr;
}

// Holds references to the reply and the document name, so both must outlive it.
class KeyReply {
 public:
  KeyReply(NSquemot::Buffer& reply, const char* name, const QString& doc) : reply_(reply), name_(name), doc_(doc) {}

  // <NAME doc="D"
  void Begin() {
    // Leaves the tag open: the caller has to add the remaining attributes and close it. The name
    // comes from the request, hence the escaping.
    reply_.AppendText("<");
    reply_.AppendText(name_);
    reply_.AppendText(" doc=\"");
    AppendEscaped(reply_, doc_);
    reply_.AppendText("\"");
  }
  void Refuse() {
    Begin();
    reply_.AppendText(" status=\"error\" detail=\"Nemate patricna opravneni\"/>");
  }
  void Value(int64_t value) {
    Begin();
    reply_.AppendText(" status=\"ok\" value=\"");
    reply_.AppendInteger(value);
    reply_.AppendText("\"/>");
  }

 private:
  NSquemot::Buffer& reply_;
  const char* name_;
  const QString& doc_;
};

// Shared by both actions: with `take` a new number is drawn from a chosen field, without it the
// last number of the root array's key field is only read. A missing or unknown document fails the
// request, while a refusal for lack of rights is just answered.
void RunKeyAction(ActionCall& call, bool take) {
  NSquemot::Buffer& reply = call.frame.reply;
  const char* name = take ? "get-key" : "max-key";
  if (!call.element.hasAttribute(QStringLiteral("doc"))) {
    reply.AppendText("<");
    reply.AppendText(name);
    reply.AppendText(" status=\"error\" detail=\"Nespravna identifikace klice\"/>");
    call.Fail();
    return;
  }
  const QString doc = call.element.attribute(QStringLiteral("doc"));
  KeyReply answer(reply, name, doc);
  DocumentType* type = call.frame.host.ActionDefinitions().FindDocumentType(ViewOf(doc));
  if (type == nullptr) {
    answer.Begin();
    reply.AppendText(" status=\"error\" detail = \"Neznamy dokument\"/>");
    call.Fail();
    return;
  }
  const QString roles = call.element.attribute(QStringLiteral("opt-roles"));
  // A non-empty opt-roles selects the role for this action in place of the call's own.
  const uint16_t role = roles.isEmpty() ? call.role : call.frame.caller.SelectRole(roles);
  const bool admin = call.caller != nullptr && call.caller->HasRight(kRightAdmin);
  if (!admin && !RoleHas(*type, role, take ? kRightThird : kRightCurrentView)) {
    answer.Refuse();
    return;
  }
  if (!take) {
    // A type without a root array or key field answers 0.
    FieldDefinition* key = type->root_array != nullptr ? type->root_array->key_field : nullptr;
    answer.Value(key != nullptr ? key->LastNumber() : 0);
    return;
  }
  FieldDefinition* field = nullptr;
  // The id takes precedence: an unreadable xdsid ends in a refusal, even when a field name is
  // given too.
  if (call.element.hasAttribute(QStringLiteral("xdsid"))) {
    if (const auto id = ReadNumberAttribute<uint32_t>(call.element, QStringLiteral("xdsid"))) {
      field = FieldById(*type, *id);
    }
  } else if (call.element.hasAttribute(QStringLiteral("field"))) {
    field = FieldByName(*type, ViewOf(call.element.attribute(QStringLiteral("field"))));
  }
  // Only a field with a number allocator of its own draws numbers, and the
  // field's own right holds for administrators too.
  if (field == nullptr || !std::holds_alternative<KeySequence>(field->value_spec) ||
      !RoleHas(*field, role, kRightThird)) {
    answer.Refuse();
    return;
  }
  // Reached only after every check, so a refused request uses up no number.
  answer.Value(field->TakeNumber());
}

}  // namespace

void RunGetKeyAction(ActionCall& call) { RunKeyAction(call, true); }
void RunMaxKeyAction(ActionCall& call) { RunKeyAction(call, false); }

}  // namespace vantorel
