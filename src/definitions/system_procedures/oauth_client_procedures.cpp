/*
 * Generates the procedures that load an OAuth client registration with its scopes, one for service
 * clients and one for clients acting for a user. Text fragments for tables, deletion checks and
 * the registration filter are produced per dialect and spliced into both bodies. The service
 * procedure needs only the client id field, whose length sets the parameter width. The user
 * procedure also needs the table and column names that FindUserBindings takes from the
 * definitions, and these pass the writer's name check before they enter any SQL text.
 */
#include "definitions/system_procedures/oauth_client_procedures.h"

#include <array>
#include <optional>
#include <string>

#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"

namespace vantorel {
namespace {

// Scope rows belong to a registration through s.tdk = t.pdk, the join used wherever both tables
// are read.
constexpr std::u16string_view kClients = u"rt_xoathr";
constexpr std::u16string_view kScopes = u"rt_xoathr_scps_scp";

// The registration's settings in the order the OAuth server reads them.
constexpr std::u16string_view kSettingsSql =
    u"t.hdr_clnscr, t.hdr_rdrur, t.hdr_addt, t.hdr_type, t.hdr_rfrs, t.hdr_allscp, t.hdr_tstur, t.hdr_bsz, "
    u"t.hdr_vldt, t.hdr_user, t.pdk";
// Same columns in the same order as kSettingsSql and as the first result set in Descriptor; adding
// or moving a setting means changing all three. The casts bring the columns to the text and bigint
// types declared there.
constexpr std::u16string_view kSettingsPg =
    u"t.hdr_clnscr::text, t.hdr_rdrur::text, t.hdr_addt::text, t.hdr_type::text, t.hdr_rfrs, t.hdr_allscp, "
    u"t.hdr_tstur, t.hdr_bsz::bigint, t.hdr_vldt::bigint, t.hdr_user::bigint, t.pdk";

// Both routines return the same two sets and differ only in the uid parameter. The bodies open
// them as set_1 and set_2, in the order they are added here.
RoutineDescriptor Descriptor(std::u16string name, bool user) {
  RoutineDescriptor routine{std::move(name), false, {{u"name", RoutineType::kText, ParamDirection::kInput}}, {}};
  if (user) routine.parameters.push_back({u"uid", RoutineType::kBigInt, ParamDirection::kInput});
  routine.result_sets.push_back({{{u"hdr_clnscr", RoutineType::kText},
                                  {u"hdr_rdrur", RoutineType::kText},
                                  {u"hdr_addt", RoutineType::kText},
                                  {u"hdr_type", RoutineType::kText},
                                  {u"hdr_rfrs", RoutineType::kBool},
                                  {u"hdr_allscp", RoutineType::kBool},
                                  {u"hdr_tstur", RoutineType::kBool},
                                  {u"hdr_bsz", RoutineType::kBigInt},
                                  {u"hdr_vldt", RoutineType::kBigInt},
                                  {u"hdr_user", RoutineType::kBigInt},
                                  {u"pdk", RoutineType::kBigInt}}});
  routine.result_sets.push_back({{{u"vl_", RoutineType::kText}}});
  return routine;
}

// The users' side of prgetoausr: the identity array (u) with its profile
// and negative columns, the scope array (us) with its scope column, and the
// column by which identity rows belong to a user.
struct UserBindings {
  std::u16string identities;
  std::u16string profile;
  std::u16string negative;
  std::u16string scopes;
  std::u16string scope;
  // Holds one of two fixed column names, not a name from the definitions, and is therefore left
  // out of the name check in GenerateOAuthClientProcedures.
  std::u16string owner;
};

// All or nothing: a single missing array or field yields no bindings. The users area is the
// exception, since its absence merely selects "tdk" as the owner column.
std::optional<UserBindings> FindUserBindings(const DefinitionContext& context) {
  const DefinitionReferences& references = context.references();
  const ArrayDefinition* identities = references.Array(ReferencedArray::kOAuthIdentityArea);
  const ArrayDefinition* scopes = references.Array(ReferencedArray::kOAuthScopeArea);
  const FieldDefinition* profile = references.Field(ReferencedField::kOAuthProfile);
  const FieldDefinition* negative = references.Field(ReferencedField::kOAuthNegative);
  const FieldDefinition* scope = references.Field(ReferencedField::kOAuthScope);
  if (identities == nullptr || scopes == nullptr || profile == nullptr || negative == nullptr || scope == nullptr) {
    return std::nullopt;
  }
  const ArrayDefinition* users = references.Array(ReferencedArray::kUsersArea);
  const bool rows = users != nullptr && users->parent != nullptr;
  return UserBindings{std::u16string(identities->TableName()), std::u16string(profile->Name()),
                      std::u16string(negative->Name()),        std::u16string(scopes->TableName()),
                      std::u16string(scope->Name()),           rows ? u"tak" : u"tdk"};
}

// A row counts as present when its flag is false or NULL. IS NOT TRUE covers both on PostgreSQL;
// in T-SQL a comparison with NULL is not true, so the NULL case needs a test of its own.
std::u16string NotDeleted(bool pg, std::u16string_view alias) {
  const std::u16string a(alias);
  return pg ? a + u".__deleted__ IS NOT TRUE" : u"(" + a + u".__deleted__ = 0 OR " + a + u".__deleted__ IS NULL)";
}

std::u16string Table(bool pg, std::u16string_view name) {
  return pg ? std::u16string(name) : u"dbo." + std::u16string(name);
}

// The active registration of the client id and one of `kinds`.
std::u16string Filter(bool pg, std::u16string_view routine, std::size_t width, std::u16string_view kinds) {
  // The T-SQL form leaves letter case to the column's collation. PostgreSQL lowers the stored type
  // before comparing, so `kinds` must list quoted lower-case literals: an 'R' in the list would
  // match nothing there.
  if (!pg) {
    return u"t.xc_del = 0 AND t.xc_arch = 0 AND t.hdr_clnid = @name AND t.hdr_type IN (" + std::u16string(kinds) + u")";
  }
  return u"t.xc_del = false AND t.xc_arch = false AND lower(t.hdr_clnid) = lower(" +
         CutParameter(routine, u"name", width) + u") AND lower(t.hdr_type) IN (" + std::u16string(kinds) + u")";
}

// With a registration of type 'r' and two undeleted scope rows of different values, the first set
// has one row and the second has two. A registration without scopes still gives its settings,
// because the first query does not join the scope table.
bool QueueService(ProcedureWriter& writer, std::size_t width) {
  constexpr std::u16string_view kKinds = u"'r', 'b', 'p', 'e'";
  // The text ends in an open WHERE, which the caller must complete with a filter.
  auto scopes = [](bool pg) {
    return u"SELECT DISTINCT " + std::u16string(pg ? u"s.vl_::text" : u"s.vl_") + u" FROM " + Table(pg, kClients) +
           u" t JOIN " + Table(pg, kScopes) + u" s ON t.pdk = s.tdk AND " + NotDeleted(pg, u"s") + u" WHERE ";
  };
  const std::array<TsqlParameter, 1> parameters = {{{u"name", writer.words().Vc(width)}}};
  const std::u16string tsql =
      TsqlProcedureText(u"prgetoasvc", parameters,
                        u"SET NOCOUNT ON\nSELECT TOP 1 " + std::u16string(kSettingsSql) + u" FROM dbo." +
                            std::u16string(kClients) + u" t WHERE " + Filter(false, u"prgetoasvc", width, kKinds) +
                            u"\n" + scopes(false) + Filter(false, u"prgetoasvc", width, kKinds) + u"\nRETURN @@ERROR");
  const std::u16string filter = Filter(true, u"prgetoasvc", width, kKinds);
  const std::u16string statements = u"  OPEN set_1 FOR SELECT " + std::u16string(kSettingsPg) + u" FROM " +
                                    std::u16string(kClients) + u" t WHERE " + filter + u" LIMIT 1;\n  OPEN set_2 FOR " +
                                    scopes(true) + filter + u";\n";
  return writer.Queue(tsql, {ServiceOAuthClientRoutine(), u"", statements});
}

bool QueueUser(ProcedureWriter& writer, std::size_t width, const UserBindings& users) {
  constexpr std::u16string_view kKinds = u"'c', 'b'";
  // t joined to the user's identity rows that name it.
  auto identity = [&users](bool pg) {
    // The profile column of an identity row holds the pdk of the registration it refers to. A user
    // without such a row gets two empty sets, even if the client id exists.
    return Table(pg, kClients) + u" t JOIN " + Table(pg, users.identities) + u" u ON t.pdk = u." + users.profile +
           u" AND " + NotDeleted(pg, u"u") + u" AND u." + users.owner + u" = " + (pg ? u"prgetoausr.uid" : u"@uid");
  };
  // ... and to the scope rows of those identity rows.
  auto scoped = [&users, &identity](bool pg, std::u16string_view kind) {
    // `kind` is the join word placed before the scope table. With JOIN, only scopes named by the
    // user's own scope rows remain. With LEFT JOIN, a scope row that names none survives with a
    // NULL value. This text also ends in an open WHERE.
    return u"SELECT DISTINCT " + std::u16string(pg ? u"s.vl_::text" : u"s.vl_") + u" FROM " + identity(pg) + u" JOIN " +
           Table(pg, users.scopes) + u" us ON u.psk = us.tak AND " + NotDeleted(pg, u"us") + u" " +
           std::u16string(kind) + u" " + Table(pg, kScopes) + u" s ON t.pdk = s.tdk AND " + NotDeleted(pg, u"s") +
           u" AND s.psk = us." + users.scope + u" WHERE ";
  };
  const std::u16string filter_sql = Filter(false, u"prgetoausr", width, kKinds);
  const std::u16string filter_pg = Filter(true, u"prgetoausr", width, kKinds);
  // Used only in the negative branch. If the user's scope rows hold 7 and NULL, this keeps just
  // the NULL one; it finds no partner in the scope table, and DISTINCT reduces any number of such
  // rows to a single NULL.
  const std::u16string unnamed = u"us." + users.scope + u" IS NULL AND ";
  const std::array<TsqlParameter, 2> parameters = {{{u"name", writer.words().Vc(width)}, {u"uid", u"BigInt"}}};
  // When the subquery finds no identity row or a NULL mark, the comparison with 1 is not true and
  // the ELSE branch runs, so the second set is produced either way.
  const std::u16string tsql = TsqlProcedureText(
      u"prgetoausr", parameters,
      u"SET NOCOUNT ON\nSELECT TOP 1 " + std::u16string(kSettingsSql) + u" FROM " + identity(false) + u" WHERE " +
          filter_sql + u"\nIF (SELECT TOP 1 u." + users.negative + u" FROM " + identity(false) + u" WHERE " +
          filter_sql + u") = 1\n" + scoped(false, u"LEFT JOIN") + unnamed + filter_sql + u"\nELSE\n" +
          scoped(false, u"JOIN") + filter_sql + u"\nRETURN @@ERROR");
  // PL/pgSQL sets the variable to NULL when SELECT INTO finds no row, and IS TRUE then chooses the
  // ELSE branch, as in T-SQL. Both branches open set_2, so the caller has two cursors to read
  // whichever one runs.
  const std::u16string statements =
      u"  OPEN set_1 FOR SELECT " + std::u16string(kSettingsPg) + u" FROM " + identity(true) + u" WHERE " + filter_pg +
      u" LIMIT 1;\n  SELECT u." + users.negative + u" INTO negative FROM " + identity(true) + u" WHERE " + filter_pg +
      u" LIMIT 1;\n  IF negative IS TRUE THEN\n    OPEN set_2 FOR " + scoped(true, u"LEFT JOIN") + unnamed + filter_pg +
      u";\n  ELSE\n    OPEN set_2 FOR " + scoped(true, u"JOIN") + filter_pg + u";\n  END IF;\n";
  return writer.Queue(tsql, {UserOAuthClientRoutine(), u"  negative boolean;\n", statements});
}

}  // namespace

const RoutineDescriptor& ServiceOAuthClientRoutine() {
  static const RoutineDescriptor routine = Descriptor(u"prgetoasvc", false);
  return routine;
}

const RoutineDescriptor& UserOAuthClientRoutine() {
  static const RoutineDescriptor routine = Descriptor(u"prgetoausr", true);
  return routine;
}

bool HasOAuthUserBindings(const DefinitionContext& context) { return FindUserBindings(context).has_value(); }

bool GenerateOAuthClientProcedures(ProcedureWriter& writer) {
  const FieldDefinition* client_id = writer.context().references().Field(ReferencedField::kOAuthClientId);
  // Without a mapped client id field there is no width for the name parameter, and neither
  // procedure is generated.
  if (client_id == nullptr) return false;
  const std::size_t width = client_id->Length();
  bool queued = QueueService(writer, width);
  const std::optional<UserBindings> users = FindUserBindings(writer.context());
  if (!users) return queued;
  // These five names are spliced into the SQL as bare identifiers. If one is refused, only
  // prgetoausr is dropped; the result for prgetoasvc still stands.
  for (const std::u16string* name :
       {&users->identities, &users->profile, &users->negative, &users->scopes, &users->scope}) {
    if (!writer.CheckName(*name)) return queued;
  }
  return QueueUser(writer, width, *users) || queued;
}

}  // namespace vantorel
