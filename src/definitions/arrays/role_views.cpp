/*
 * Generates the views through which each role reads an array table and queues the statements that
 * bring the database in line with them. For each role it gathers the visible columns, has the
 * texts built, and then queues a view, leaves it as it is, or drops it, depending on the snapshot
 * and the role's rights. On PostgreSQL a digest kept in the view's comment decides whether the
 * stored view is current. A second pass, run once the drops of views are planned, regenerates the
 * arrays whose views are among them. Both passes write to the node's shared list of view
 * statements.
 */
#include "definitions/arrays/role_views.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "database/ddl/sql_table_def.h"
#include "database/ddl/sql_type_code.h"
#include "database/odbc/db_connect_params.h"
#include "database/routines/routine_descriptor.h"
#include "database/schema/existing_schema.h"
#include "database/schema/schema_lookup_name.h"
#include "database/schema/stored_text.h"
#include "database/sync/view_sync.h"
#include "definitions/arrays/array_schema_messages.h"
#include "definitions/arrays/role_view_texts.h"
#include "definitions/columns/column_settings.h"
#include "definitions/definition_context.h"
#include "definitions/definition_references.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/rights/role_catalog.h"
#include "foundation/crypto/digest.h"
#include "foundation/encoding/hex_encoding.h"
#include "foundation/log/general_log.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

// An array that is not a meta node always has role views; a meta node needs one of the two flags.
bool HasRoleViews(const ArrayDefinition& array) {
  return !array.IsMetaNode() || (array.node_flags & (kNodeMeta | kNodeMetaView)) != 0;
}

// Roles count from 1 and the vector from 0. With the presence {1, 0, 1}, role 3 is present, while
// role 0 and role 4 are out of range and count as absent.
bool Present(const std::vector<uint8_t>& presence, uint16_t role) {
  return role >= 1 && role <= presence.size() && presence[role - 1] != 0;
}

// The fields of the node with a column a role view may show, in field-id order.
std::vector<const FieldDefinition*> ViewFields(const ArrayDefinition& array) {
  // Null when no field is mapped to the password; the pointer comparison below then matches
  // nothing, and only the name test still applies.
  const FieldDefinition* password = array.document_type().context().references().Field(ReferencedField::kPassword);
  std::vector<const FieldDefinition*> fields;
  for (const auto& [field_id, field] : array.fields) {
    if (!field->IsStored() || field->IsMetaField()) continue;
    if (field.get() == password || field->Name() == u"__passwd__") continue;
    fields.push_back(field.get());
  }
  return fields;
}

// The digest a PostgreSQL role view keeps in its comment: the server
// re-prints a view's query in its own form, which cannot be predicted for
// an admin-select, so the generated text is compared through its digest.
std::u16string ViewDigest(std::u16string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  // The length is in bytes, two for each UTF-16 unit. SHA-256 gives 32 bytes, which become 64 hex
  // digits behind the prefix.
  const std::size_t size = NSquemot::ComputeDigest(text.data(), static_cast<std::ptrdiff_t>(text.size() * 2), digest,
                                                   NSquemot::DigestTypeOf(EVP_sha256()));
  std::u16string hex(kViewDigestPrefix);
  const std::size_t start = hex.size();
  // One unit more than the digits need is reserved for the encoder and removed again afterwards.
  hex.resize(start + size * 2 + 1);
  NSquemot::HexEncodeW(digest, static_cast<int64_t>(size), hex.data() + start, true, false);
  hex.pop_back();
  return hex;
}

// The digest the stored view's comment holds (the snapshot appends the
// comment to the definition as a last "-- " line), or an empty text.
std::u16string_view StoredDigest(std::u16string_view definition) {
  const std::u16string marker = u"\n-- " + std::u16string(kViewDigestPrefix);
  // The last occurrence is taken, because the comment stands at the end and the query itself could
  // contain the same characters.
  const std::size_t at = definition.rfind(marker);
  if (at == std::u16string_view::npos) return {};
  // Skips the line break and "-- " but keeps the prefix, so the result compares directly with what
  // ViewDigest returns.
  return definition.substr(at + 4);
}

// Queues a PostgreSQL role view unless the stored one keeps the digest of
// the same text; the view then gets the digest in its comment.
bool SyncDigestedView(std::u16string& text, const std::u16string& name, const ExistingSchema& snapshot,
                      SqlStatementList& views, bool force, uint16_t role) {
  // Taken before SyncView receives the text, so the digest describes the text exactly as
  // generated.
  const std::u16string digest = ViewDigest(text);
  // A forced sync looks nothing up and so always queues. The test of snapshot.views also protects
  // the access to it in the next condition.
  const uint32_t row = force || !snapshot.views ? ExistingSchema::kNotFound
                                                : snapshot.FindView(SchemaLookupName(snapshot.dialect, name));
  if (row != ExistingSchema::kNotFound && StoredDigest(StoredText(*snapshot.views, row)) == digest) return false;
  (void)SyncView(text, snapshot, views, force, role);  // nothing when only the comment is missing
  // Statements run in the order they were appended, so the comment is set after any creation of
  // the view queued above.
  views.Append(u"COMMENT ON VIEW " + name + u" IS '" + digest + u"'");
  return true;
}

}  // namespace

// The names are in the form used for lookups, and all roles are listed whether or not their views
// are currently wanted.
std::vector<std::u16string> ArrayRoleViewNames(const ArrayDefinition& array, uint8_t dialect) {
  std::vector<std::u16string> names;
  if (!HasRoleViews(array)) return names;
  const uint16_t role_count = array.document_type().context().role_count();
  for (uint16_t role = 1; role <= role_count; ++role) {
    names.push_back(SchemaLookupName(dialect, RoleViewName(array.TableStem(), role, false)));
    if (array.parent != nullptr)
      names.push_back(SchemaLookupName(dialect, RoleViewName(array.TableStem(), role, true)));
  }
  return names;
}

// Returns false only when an admin-select or a name is refused, after logging the reason. Both
// checks come before the first view, so a refusal leaves the list of views untouched. `changed` is
// only ever set to true, which lets a caller collect it over several arrays.
bool GenerateArrayRoleViews(ArrayDefinition& array, NSquemot::GeneralLog& log, const ExistingSchema& main_snapshot,
                            bool forced_rebuild, bool& changed) {
  if (!array.settings || !HasRoleViews(array)) return true;
  DefinitionContext& context = array.document_type().context();
  const ServerSettings& server_settings = context.settings();
  const ColumnSettings column_settings = ColumnSettingsOf(server_settings);
  const bool full_views = server_settings.Flag(flag::fullviews);
  const bool all_views = server_settings.Flag(flag::allviews);
  const uint8_t dialect = main_snapshot.dialect;
  NodeRoleSettings& node_settings = *array.settings;
  const uint16_t role_count = context.role_count();

  // Every stored admin-select is checked, even one for a role whose views would not be queued.
  for (const auto& [role, text] : node_settings.admin_select) {
    if (UsesStatisticsParameter(text)) {
      std::u16string detail(array.TableName());
      detail.append(u" ");
      for (char c : std::to_string(role)) detail.push_back(static_cast<char16_t>(c));
      (void)log.LogWide(kMsgAdminSelectStatistics, detail);
      return false;
    }
  }

  // PostgreSQL cuts off identifiers that are too long, and names that differ only in their last
  // digits could then become the same.
  if (dialect == kDialectPostgreSql) {
    // The longest name, that of the highest role's view of deleted rows.
    const std::u16string longest = RoleViewName(array.TableStem(), role_count, array.parent != nullptr);
    if (longest.size() > RoutineDescriptor::kMaxNameLength) {
      (void)log.LogWide(kMsgDefinitionNameTooLong, longest);
      return false;
    }
  }

  const std::vector<const FieldDefinition*> fields = ViewFields(array);
  const RoleCatalog& catalog = context.role_catalog();
  SqlStatementList& views = node_settings.schema_lists.views;
  for (uint16_t role = 1; role <= role_count; ++role) {
    std::vector<RoleViewColumn> columns;
    for (const FieldDefinition* field : fields) {
      RoleViewColumn column;
      column.name = field->Name();
      // A field without settings counts as hidden from every role.
      column.visible = field->settings && Present(field->settings->current_presence, role);
      // Only the NULL of a hidden column on PostgreSQL reads the type name, so it is left empty
      // otherwise.
      if (dialect == kDialectPostgreSql && !column.visible) {
        // The length is capped rather than cast directly: 70000 becomes 65535, where a plain cast
        // would wrap to 4464.
        AppendSqlTypeName(dialect, column.null_type, field->DataType(),
                          static_cast<uint16_t>(std::min<uint32_t>(field->Length(), UINT16_MAX)), field->Scale(),
                          column_settings.unicodedb, column_settings.usesmalldatetime);
      }
      columns.push_back(std::move(column));
    }
    const std::u16string select_list = RoleSelectList(dialect, columns, full_views);
    const auto admin = node_settings.admin_select.find(role);

    RoleViewInputs inputs;
    inputs.dialect = dialect;
    inputs.nested = array.parent != nullptr;
    inputs.stem = array.TableStem();
    inputs.role = role;
    inputs.node_present = Present(node_settings.current_presence, role);
    // The inputs hold only a view of this string and a pointer into the admin-select map; both
    // outlive the call that builds the texts.
    inputs.select_list = select_list;
    inputs.admin_select = admin == node_settings.admin_select.end() ? nullptr : &admin->second;
    RoleViewTexts texts = BuildRoleViewTexts(inputs);

    // An empty select list makes no valid view: it is dropped like a hidden one.
    const bool queue = (inputs.node_present || all_views) && !select_list.empty();
    for (std::u16string* text : {&texts.view, &texts.deleted_view}) {
      // The second text is empty for an array that is not nested.
      if (text->empty()) continue;
      if (queue) {
        const std::u16string name = RoleViewName(inputs.stem, role, text == &texts.deleted_view);
        // A view the catalog lists as dropped must be created again even if the snapshot still
        // shows it as current, so this value is passed on as the force argument.
        const bool dropped = catalog.IsViewDropped(false, SchemaLookupName(dialect, name));
        const bool queued = dialect == kDialectPostgreSql
                                ? SyncDigestedView(*text, name, main_snapshot, views, dropped, role)
                                : SyncView(*text, main_snapshot, views, dropped, role);
        if (queued) changed = true;
      } else if (!forced_rebuild) {
        if (DropViewIfExists(*text, main_snapshot, views)) changed = true;
      }
    }
  }
  return true;
}

// Must run after the catalog knows which views are dropped and after GenerateArrayRoleViews has
// run for the arrays. Nodes that are not arrays, or have no settings, are skipped.
void RequeueDroppedRoleViews(DefinitionContext& context, NSquemot::GeneralLog& log, const ExistingSchema& main_snapshot,
                             bool& changed) {
  const RoleCatalog& catalog = context.role_catalog();
  for (DocumentType* type : context.document_types()) {
    for (auto& [node_id, node] : type->nodes_by_id) {
      auto* array = dynamic_cast<ArrayDefinition*>(node);
      if (array == nullptr || !array->settings) continue;
      const std::vector<std::u16string> names = ArrayRoleViewNames(*array, main_snapshot.dialect);
      // One dropped view is enough to regenerate the whole array, since its views share one list.
      // The others are compared with the snapshot again.
      const bool dropped = std::any_of(names.begin(), names.end(),
                                       [&](const std::u16string& name) { return catalog.IsViewDropped(false, name); });
      if (!dropped) continue;
      // Without this, the statements of the first generation would stay in the list and run a
      // second time beside the new ones.
      array->settings->schema_lists.views.Clear();
      // The same generation succeeded before the drops were planned.
      (void)GenerateArrayRoleViews(*array, log, main_snapshot, false, changed);
    }
  }
}

}  // namespace vantorel
