#include "actions/metadata/set_metadata.h"

#include <QString>
#include <algorithm>
#include <optional>
#include <string>

#include "actions/action_frame.h"
#include "actions/attribute_values.h"
#include "actions/metadata/metadata_update_batch.h"
#include "actions/reply_text.h"
#include "database/database.h"
#include "database/ddl/sql_names.h"
#include "database/statements/transaction_scope.h"
#include "definitions/columns/column_settings.h"
#include "definitions/columns/set_metadata_literal.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/values/data_type.h"
#include "documents/field_value_types.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/message_collector.h"
#include "foundation/text/utf.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// A name of the definitions that is no plain identifier.
constexpr uint32_t kMsgMetadataNameNotIdentifier = 1000980;
// The right of kind 2 of a field: changing it.
constexpr uint8_t kMetadataWriteRight = 2;

std::u16string_view MetadataView(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

std::string MetadataEscaped(const QString& text) {
  const std::u16string_view view = MetadataView(text);
  std::string escaped(EscapedSize(view), '\0');
  (void)WriteEscaped(escaped.data(), view);
  return escaped;
}

uint16_t MetadataRoleOf(NSquemot::RequestContext& caller, const QDomElement& element, uint16_t enclosing) {
  const QString roles = element.attribute(QStringLiteral("opt-roles"));
  return roles.isEmpty() ? enclosing : caller.SelectRole(roles);
}

// What one action shares while it examines its elements.
struct MetadataRun {
  MetadataServices& services;
  NSquemot::RequestContext& caller;
  RoleConnectionSlot* query_slot;
  Database& database;
  MetadataUpdateBatch& batch;
  bool ok = true;
};

void AppendCollected(MetadataRun& run) {
  std::string messages;
  (void)run.batch.collector.WriteXml(&messages, true, "error");
  run.batch.error_variant.Append(messages);
}

// Whether the row passes the admin filter; writes the row's text when not.
bool PassesAdminFilter(MetadataRun& run, const NodeDefinition& node, int64_t key, uint16_t role) {
  if (run.query_slot == nullptr) return true;
  const UserEntry* caller = dynamic_cast<const UserEntry*>(run.caller.user_entry);
  const RowVisibility visible =
      run.services.CountKeyRows(*run.query_slot, caller, node, key, role, &run.batch.collector);
  if (visible == RowVisibility::kVisible) return true;
  if (visible == RowVisibility::kFailed) {
    (void)run.batch.collector.ReplayTo(run.services.InstanceLog());
    run.batch.error_variant.Append("Pri zpracovani admin filtru doslo k chybe\">");
    AppendCollected(run);
  } else {
    const std::string text = NSquemot::ToUtf8(node.TableName()) + "(" + std::to_string(key) + ")[" +
                             std::to_string(caller != nullptr ? caller->key() : 0) + "]sM";
    (void)run.services.InstanceLog().LogText(kMsgRowBehindAdminFilter, text.c_str());
    run.batch.error_variant.Append("Segment je pro uzivatele nepristupny\">");
  }
  run.ok = false;
  return false;
}

// The value of one meta element for `field`, or the row's status text when
// it is refused. A given text must pass the set-metadata value rules of the
// field's type (no trailing letters on a number, a whole date) before it is
// parsed; the empty text of a type that is no text counts as none given.
const char* MetadataValueOf(FieldDefinition& field, const QDomElement& meta, const ColumnSettings& settings,
                            std::unique_ptr<TypedFieldValue>& value) {
  value = std::make_unique<TypedFieldValue>(nullptr, field);
  const uint8_t type = field.DataType();
  const bool textual = IsCharLike(type) || type == data_type::kText;
  const QString text = meta.attribute(QStringLiteral("value"));
  if (meta.hasAttribute(QStringLiteral("value")) && (textual || !text.isEmpty())) {
    std::u16string checked;
    if (!AppendSqlLiteral(field, settings, checked, MetadataView(text)) || !value->Parse(MetadataView(text))) {
      return "Hodnota meta prvku neni platna\">";
    }
    return nullptr;
  }
  if (field.IsNullable()) {
    value->SetNull();
  } else if (field.HasDefault()) {
    value->SetDefault();
  } else {
    return "Nebyla uvedena hodnota meta prvku\">";
  }
  return nullptr;
}

// Builds the row's statement from its meta elements into `update`; the
// row's status text when a check refuses it.
const char* BuildMetadataStatement(MetadataRun& run, const QDomElement& element, const NodeDefinition& node,
                                   uint16_t role, MetadataUpdate& update) {
  const std::u16string_view table = node.TableName();
  ColumnSettings settings = ColumnSettingsOf(node.document_type().context().settings());
  settings.main_dialect = run.database.dialect();
  std::u16string statement;
  for (QDomElement meta = element.firstChildElement(QStringLiteral("meta")); !meta.isNull();
       meta = meta.nextSiblingElement(QStringLiteral("meta"))) {
    FieldDefinition* field = node.LookupField(MetadataView(meta.attribute(QStringLiteral("name"))));
    if (field == nullptr) return "Upravovany meta prvek nebyl nalezen\">";
    if (!IsPlainIdentifier(field->Name()) || !IsPlainIdentifier(table)) {
      const std::u16string_view bad = IsPlainIdentifier(table) ? field->Name() : table;
      (void)run.batch.collector.LogText(kMsgMetadataNameNotIdentifier, NSquemot::ToUtf8(bad).c_str());
      return "Upravovany meta prvek nebyl nalezen\">";
    }
    if (!field->IsMetaField()) return "Upravovany prvek neni meta prvek\">";
    if (role == 0 || !field->RoleBit(role - 1U, kMetadataWriteRight)) return "Pristup k prvku byl odepren\">";
    std::unique_ptr<TypedFieldValue> value;
    if (const char* refused = MetadataValueOf(*field, meta, settings, value)) return refused;
    if (statement.empty()) {
      statement = run.database.IsNotSqlServer() ? u"UPDATE " : u"UPDATE dbo.";
      statement += table;
      statement += u" SET ";
    } else {
      statement += u", ";
    }
    statement += field->Name();
    statement += u" = ?";
    update.values.push_back(std::move(value));
  }
  if (!statement.empty()) statement += node.IsRoot() ? u" WHERE pdk = ?" : u" WHERE psk = ? AND tdk = ?";
  update.statement = std::move(statement);
  return nullptr;
}

// The array of `node` with that number, or null.
const NodeDefinition* MetadataArrayOf(const NodeDefinition& node, uint32_t number) {
  const auto found = node.child_nodes.find(number);
  if (found == node.child_nodes.end()) return nullptr;
  const auto* array = dynamic_cast<const ArrayDefinition*>(found->second.get());
  return array != nullptr && array->HasTable() ? array : nullptr;
}

void SetMetadataNode(MetadataRun& run, const QDomElement& element, const NodeDefinition& node, int64_t key,
                     int64_t top_key, uint16_t role) {
  MetadataUpdateBatch& batch = run.batch;
  if (!run.ok) {
    batch.error_variant.Append("Operace neprovedena z duvodu drivejsi chyby\">");
  } else if (PassesAdminFilter(run, node, key, role)) {
    MetadataUpdate candidate(node, key, top_key, 0);
    if (const char* refused = BuildMetadataStatement(run, element, node, role, candidate)) {
      batch.error_variant.Append(refused);
      run.ok = false;
    } else {
      candidate.status_slot = batch.error_variant.AddSlot();
      batch.error_variant.SetSlot(candidate.status_slot, "Operace neprovedena z duvodu nasledne chyby\">");
      batch.entries.push_back(std::move(candidate));
    }
  }
  for (QDomElement segment = element.firstChildElement(QStringLiteral("segment")); !segment.isNull();
       segment = segment.nextSiblingElement(QStringLiteral("segment"))) {
    const QString array_text = segment.attribute(QStringLiteral("array"));
    const QString skey_text = segment.attribute(QStringLiteral("skey"));
    const std::string head =
        "<segment array=\"" + MetadataEscaped(array_text) + "\" skey=\"" + MetadataEscaped(skey_text) + "\" type=\"";
    batch.ok_variant += head + "ok\">";
    batch.error_variant.Append(head + "error\" detail=\"");
    const std::optional<uint32_t> array = ReadNumber<uint32_t>(array_text);
    const std::optional<int64_t> skey = ReadNumber<int64_t>(skey_text);
    const NodeDefinition* child = array ? MetadataArrayOf(node, *array) : nullptr;
    if (!array || !skey) {
      batch.error_variant.Append("Segment neobsahuje povinna pole\"/>");
      run.ok = false;
    } else if (child == nullptr) {
      batch.error_variant.Append("Dokument neobsahuje specifikovanou basic oblast\"/>");
      run.ok = false;
    } else {
      SetMetadataNode(run, segment, *child, *skey, top_key, role);
      batch.error_variant.Append("</segment>");
    }
    batch.ok_variant += "</segment>";
  }
}

// Runs the sorted entries in one transaction; false when anything failed.
bool RunMetadataUpdates(MetadataRun& run, std::string& head) {
  MetadataUpdateBatch& batch = run.batch;
  std::stable_sort(batch.entries.begin(), batch.entries.end(), MetadataUpdate::Precedes);
  NSquemot::MessageCollector transaction_log(run.services.MessageLanguage(), nullptr);
  TransactionScope scope(run.database, &transaction_log, false);
  if (!scope.Begin()) {
    (void)transaction_log.ReplayTo(run.services.InstanceLog());
    head = "error\" detail=\"Nepodarilo se zahajit transakci\">";
    return false;
  }
  bool failed = false;
  for (MetadataUpdate& update : batch.entries) {
    if (failed) {
      batch.error_variant.SetSlot(update.status_slot, "Operace vracena z duvodu drivejsi chyby\">");
      continue;
    }
    NSquemot::MessageCollector statement_log(run.services.MessageLanguage(), nullptr);
    if (update.Run(run.database, statement_log)) {
      batch.error_variant.SetSlot(update.status_slot, "Operace vracena z duvodu nasledne chyby\">");
      continue;
    }
    (void)statement_log.ReplayTo(run.services.InstanceLog());
    std::string status = "Pri zapisu do databaze doslo k chybe\">";
    (void)statement_log.WriteXml(&status, true, "error");
    batch.error_variant.SetSlot(update.status_slot, std::move(status));
    failed = true;
  }
  if (!failed && scope.Commit()) {
    head = "ok\">";
    return true;
  }
  // A commit that failed leaves its scope active: it rolls back here.
  if (scope.active()) (void)scope.Rollback();
  (void)transaction_log.ReplayTo(run.services.InstanceLog());
  head = "error\" detail=\"Transakce vracena\">";
  if (!failed) {
    // Every statement ran; the commit's own messages say why it did not.
    std::string messages;
    (void)transaction_log.WriteXml(&messages, true, "error");
    batch.error_variant.Append(messages);
  }
  return false;
}

class SetMetadataRunner final : public ActionHandler {
 public:
  explicit SetMetadataRunner(MetadataServices& services) : services_(services) {}

  void Run(ActionCall& call) override {
    RequestFrame& frame = call.frame;
    if (!SetMetadata(services_, call.element, frame.reply, frame.caller, call.role, frame.main_database,
                     frame.query_connection)) {
      call.Fail();
    }
  }

 private:
  MetadataServices& services_;
};

}  // namespace

bool SetMetadata(MetadataServices& services, const QDomElement& element, NSquemot::Buffer& reply,
                 NSquemot::RequestContext& caller, uint16_t role, std::unique_ptr<ServerDatabase>* main_holder,
                 RoleConnectionSlot* query_slot) {
  const uint16_t action_role = MetadataRoleOf(caller, element, role);
  (void)reply.AppendText("<set-metadata type=\"");
  MetadataUpdateBatch batch(services.MessageLanguage());
  Database* database = services.MainDatabase(main_holder, batch.collector);
  if (database == nullptr) {
    (void)reply.AppendText("error\" detail=\"S databazi se nepodarilo spojit\">");
    std::string messages;
    (void)batch.collector.WriteXml(&messages, true, "error");
    (void)reply.AppendStdString(messages);
    (void)reply.AppendText("</set-metadata>");
    return false;
  }
  MetadataRun run{services, caller, query_slot, *database, batch};
  for (QDomElement document = element.firstChildElement(QStringLiteral("document")); !document.isNull();
       document = document.nextSiblingElement(QStringLiteral("document"))) {
    const QString dkey_text = document.attribute(QStringLiteral("dkey"));
    const QString type_name = document.attribute(QStringLiteral("type"));
    const std::string head =
        "<document dkey=\"" + MetadataEscaped(dkey_text) + "\" name=\"" + MetadataEscaped(type_name) + "\" type=\"";
    batch.ok_variant += head + "ok\">";
    batch.error_variant.Append(head + "error\" detail=\"");
    const std::optional<int64_t> dkey = ReadNumber<int64_t>(dkey_text);
    const uint16_t document_role = MetadataRoleOf(caller, document, action_role);
    const DocumentType* type = services.FindDocumentType(MetadataView(type_name));
    if (!dkey) {
      batch.error_variant.Append("Neplatne dkey\"/>");
      run.ok = false;
    } else if (type == nullptr || type->root_array == nullptr) {
      batch.error_variant.Append("Neznamy dokument\"/>");
      run.ok = false;
    } else if (document_role == 0 || document_role > services.RoleCount()) {
      batch.error_variant.Append("Neplatna role uzivatele\"/>");
      run.ok = false;
    } else {
      SetMetadataNode(run, document, *type->root_array, *dkey, *dkey, document_role);
      batch.error_variant.Append("</document>");
    }
    batch.ok_variant += "</document>";
  }
  std::string head;
  bool committed = false;
  if (!run.ok) {
    head = "error\" detail=\"Transakce nezahajena\">";
  } else {
    committed = RunMetadataUpdates(run, head);
    const auto registration = [](const MetadataUpdate& update) {
      return update.table->document_type().IsOAuthRegistrations();
    };
    if (std::any_of(batch.entries.begin(), batch.entries.end(), registration)) services.OAuthRegistrationsChanged();
  }
  (void)reply.AppendStdString(head);
  if (committed) {
    (void)reply.AppendStdString(batch.ok_variant);
    services.ClearQueryResults();
  } else {
    (void)reply.AppendStdString(batch.error_variant.Joined());
  }
  (void)reply.AppendText("</set-metadata>");
  return committed;
}

bool RegisterSetMetadataAction(ActionRegistry& registry, MetadataServices& services) {
  return registry.Register(u"set-metadata", std::make_shared<SetMetadataRunner>(services));
}

}  // namespace vantorel
