#include "definitions/system_procedures/web_authentication_procedures.h"

#include <array>
#include <string>

#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/node_definition.h"

namespace vantorel {
namespace {

constexpr std::u16string_view kRegistrations = u"rt_xactrgs";
constexpr std::u16string_view kRegistrationUsers = u"rt_xactrgs_mtch_usrid";
constexpr std::u16string_view kRegistrationRoles = u"rt_xactrgs_mtch_rlid";
constexpr std::u16string_view kProfiles = u"rt_xprfl";
constexpr std::u16string_view kServices = u"rt_xprfl_prms_prms";
constexpr std::u16string_view kServiceUsers = u"rt_xprfl_prms_prms_usrid";
constexpr std::u16string_view kServiceRoles = u"rt_xprfl_prms_prms_rlid";
constexpr std::u16string_view kVerifyStrings = u"rt_xprfl_mtch_vrfstr";
constexpr std::u16string_view kProfileUsers = u"rt_xprfl_mtch_usrid";
constexpr std::u16string_view kProfileRoles = u"rt_xprfl_mtch_rlid";

constexpr std::array<std::u16string_view, 4> kNodeColumns = {u"mtch_prndid", u"mtch_rqrpdk", u"sttn_unusid",
                                                             u"sttn_unrlid"};

// The profile's ten settings in the order every profile look-up answers
// them; the tests add the verification string after head_pssw.
constexpr std::array<std::u16string_view, 10> kSettings = {u"head_url",   u"head_pk",   u"body_usrid", u"body_pssw",
                                                           u"head_usrid", u"head_pssw", u"head_type",  u"head_dmn",
                                                           u"body_pblc",  u"body_prvt"};

RoutineParameter AuthenticationIn(std::u16string name, RoutineType type) {
  return {std::move(name), type, ParamDirection::kInput};
}

// The declared width of a recorded name column; 0 when it is not recorded.
std::size_t Width(const DefinitionContext& context, ReferencedField slot) {
  const FieldDefinition* field = context.references().Field(slot);
  return field == nullptr ? 0 : field->Length();
}

// The SQL of one dialect: T-SQL names tables with "dbo.", tests bits against
// 0 and 1 and compares names as they are; the PostgreSQL twin compares
// booleans and names in lower case.
struct Dialect {
  bool pg;

  std::u16string Table(std::u16string_view name) const {
    return pg ? std::u16string(name) : u"dbo." + std::u16string(name);
  }
  // "LEFT JOIN <child> c ON p.pdk = c.tdk AND <c not deleted>", or by psk
  // and tak for the child of an array.
  std::u16string Join(std::u16string_view kind, std::u16string_view child, std::u16string_view alias,
                      std::u16string_view parent, bool of_array) const {
    const std::u16string a(alias);
    std::u16string text = u" " + std::u16string(kind) + u" JOIN " + Table(child) + u" " + a + u" ON " +
                          std::u16string(parent) + (of_array ? u".psk = " : u".pdk = ") + a +
                          (of_array ? u".tak AND " : u".tdk AND ");
    text += pg ? a + u".__deleted__ IS NOT TRUE" : u"(" + a + u".__deleted__ = 0 OR " + a + u".__deleted__ IS NULL)";
    return text;
  }
  std::u16string Active(std::u16string_view alias) const {
    const std::u16string a = alias.empty() ? u"" : std::u16string(alias) + u".";
    return pg ? a + u"xc_del = false AND " + a + u"xc_arch = false" : a + u"xc_del = 0 AND " + a + u"xc_arch = 0";
  }
  std::u16string True(std::u16string_view column) const { return std::u16string(column) + (pg ? u" = true" : u" = 1"); }
  // A name column against a name parameter cut to `width`.
  std::u16string Name(std::u16string_view column, std::u16string_view routine, std::u16string_view parameter,
                      std::size_t width) const {
    if (!pg) return std::u16string(column) + u" = @" + std::u16string(parameter);
    return u"lower(" + std::u16string(column) + u") = lower(" + CutParameter(routine, parameter, width) + u")";
  }
  // head_type IN / NOT IN a list of one-letter kinds.
  std::u16string Kind(std::u16string_view alias, bool in, std::u16string_view list) const {
    const std::u16string column = std::u16string(alias) + u".head_type";
    return (pg ? u"lower(" + column + u")" : column) + (in ? u" IN (" : u" NOT IN (") + std::u16string(list) + u")";
  }
  // A parameter as the body names it.
  std::u16string Arg(std::u16string_view routine, std::u16string_view name) const {
    return pg ? std::u16string(routine) + u"." + std::u16string(name) : u"@" + std::u16string(name);
  }
};

// "t.a, t.b", each cast to text in the twin.
std::u16string Columns(const Dialect& sql, std::u16string_view alias,
                       std::initializer_list<std::u16string_view> names) {
  std::u16string text;
  for (std::u16string_view name : names) {
    if (!text.empty()) text += u", ";
    text += std::u16string(alias) + u"." + std::u16string(name) + (sql.pg ? u"::text" : u"");
  }
  return text;
}

std::u16string ProfileSettings(const Dialect& sql, bool with_verify_string) {
  std::u16string text;
  for (std::size_t i = 0; i < kSettings.size(); ++i) {
    if (i > 0) text += u", ";
    if (with_verify_string && kSettings[i] == u"head_type") text += Columns(sql, u"v", {u"mtch_vrfstr"}) + u", ";
    text += Columns(sql, u"t", {kSettings[i]});
  }
  return text;
}

std::u16string Select(const Dialect& sql, std::u16string_view select) {
  return sql.pg ? u"  RETURN QUERY " + std::u16string(select) + u";\n"
                : u"SET NOCOUNT ON\n" + std::u16string(select) + u"\nRETURN @@ERROR";
}

RoutineDescriptor RowsDescriptor(std::u16string name, std::vector<RoutineParameter> parameters,
                                 std::vector<ResultColumn> columns) {
  RoutineDescriptor routine{std::move(name), false, std::move(parameters), {}};
  routine.result_sets.push_back({std::move(columns)});
  routine.set_returning = true;
  return routine;
}

std::vector<ResultColumn> TextColumns(std::initializer_list<std::u16string_view> names) {
  std::vector<ResultColumn> columns;
  for (std::u16string_view name : names) columns.push_back({std::u16string(name), RoutineType::kText});
  return columns;
}

std::vector<ResultColumn> ProfileColumns(bool test, std::u16string_view last) {
  std::vector<ResultColumn> columns;
  for (std::u16string_view name : kSettings) {
    if (test && name == u"head_type") columns.push_back({u"mtch_vrfstr", RoutineType::kText});
    columns.push_back({std::u16string(name), RoutineType::kText});
  }
  if (!last.empty()) columns.push_back({std::u16string(last), RoutineType::kText});
  return columns;
}

class WebAuthenticationWriter {
 public:
  explicit WebAuthenticationWriter(ProcedureWriter& writer)
      : writer_(writer),
        action_name_(Width(writer.context(), ReferencedField::kRegistrationName)),
        profile_name_(Width(writer.context(), ReferencedField::kProfileHeadName)),
        service_name_(Width(writer.context(), ReferencedField::kProfileName)) {}

  bool has_registrations() const {
    return writer_.context().references().Field(ReferencedField::kRegistrationName) != nullptr;
  }
  bool has_profiles() const {
    const DefinitionReferences& references = writer_.context().references();
    return references.Field(ReferencedField::kProfileHeadName) != nullptr &&
           references.Field(ReferencedField::kProfileName) != nullptr;
  }

  bool Access();
  bool Node();
  bool Settings();
  bool Test(bool by_id);
  bool Single(const RoutineDescriptor& routine, std::u16string_view column);

 private:
  // Queues the T-SQL text and the twin written by `body` for each dialect.
  // With `query` the twin is the one SELECT of a SQL function.
  template <typename Body>
  bool Queue(const RoutineDescriptor& routine, std::initializer_list<TsqlParameter> parameters, Body body,
             std::u16string_view declarations = u"", bool query = false) {
    const std::u16string tsql = TsqlProcedureText(routine.name, parameters, body(Dialect{false}));
    const std::u16string statements = body(Dialect{true});
    return writer_.Queue(tsql, {routine, declarations, statements, query});
  }

  ProcedureWriter& writer_;
  std::size_t action_name_;
  std::size_t profile_name_;
  std::size_t service_name_;
};

// The registration is active, serves the environment, lies inside its
// validity window and has no user or role rows, or one for the caller.
// Every service call runs it. The twin is a SQL function, which the server
// plans into the calling statement (a PL/pgSQL body runs a query of its own
// and gathers its rows first); the moment it compares with is the start of
// that statement, since a volatile clock would keep it from being planned
// in. The row limit alone makes the answer one row: the duplicates the joins
// give need no removal in the twin.
bool WebAuthenticationWriter::Access() {
  const std::size_t width = action_name_;
  auto body = [width](const Dialect& sql) {
    const std::u16string now = sql.pg ? u"CAST(statement_timestamp() AS timestamp)" : u"GETDATE()";
    const std::u16string_view routine = u"prtestsoap";
    std::u16string select =
        u"SELECT " + std::u16string(sql.pg ? u"" : u"DISTINCT TOP 1 ") +
        (sql.pg ? u"t.sttn_trnfld::text, t.xc_auth::bigint" : u"t.sttn_trnfld, t.xc_auth") + u" FROM " +
        sql.Table(kRegistrations) + u" t" + sql.Join(u"LEFT", kRegistrationUsers, u"u", u"t", false) +
        sql.Join(u"LEFT", kRegistrationRoles, u"r", u"t", false) + u" WHERE " + sql.Active(u"t") + u" AND " +
        sql.Name(u"t.head_name", routine, u"name", width) + u" AND " + sql.True(u"t.mtch_envsrv") +
        u" AND (t.sttn_vldfrm IS NULL OR t.sttn_vldfrm < " + now + u") AND (t.sttn_vldt IS NULL OR t.sttn_vldt > " +
        now + u") AND (u.mtch_usrid = " + sql.Arg(routine, u"uid") + u" OR u.mtch_usrid IS NULL) AND (r.mtch_rlid = " +
        sql.Arg(routine, u"role") + u" OR r.mtch_rlid IS NULL)";
    if (sql.pg) return select + u" LIMIT 1";
    return Select(sql, select);
  };
  return Queue(ActionRegistrationAccessRoutine(),
               {{u"name", writer_.words().Vc(width)}, {u"role", u"SmallInt"}, {u"uid", u"BigInt"}}, body, u"", true);
}

bool WebAuthenticationWriter::Node() {
  auto body = [](const Dialect& sql) {
    std::u16string select =
        u"SELECT DISTINCT " +
        std::u16string(sql.pg ? u"t.head_name::text, t.mtch_rqrpdk::boolean, t.sttn_unusid::bigint, "
                                u"t.sttn_unrlid::bigint"
                              : u"TOP 2 t.head_name, t.mtch_rqrpdk, t.sttn_unusid, t.sttn_unrlid") +
        u" FROM " + sql.Table(kRegistrations) + u" t WHERE " + sql.Active(u"t") + u" AND " +
        sql.True(u"t.mtch_envsrv") + u" AND t.mtch_prndid = " + sql.Arg(u"prgetnode", u"nid");
    if (sql.pg) select += u" LIMIT 2";
    return Select(sql, select);
  };
  return Queue(RegistrationNodeRoutine(), {{u"nid", u"BigInt"}}, body);
}

// A profile's settings for a service: one that names the service, one of
// kind 'b' or 't', or one without services.
bool WebAuthenticationWriter::Settings() {
  const std::size_t name_width = profile_name_;
  const std::size_t service_width = service_name_;
  auto body = [name_width, service_width](const Dialect& sql) {
    const std::u16string_view routine = u"prgetwebauth";
    return Select(sql, u"SELECT DISTINCT " + ProfileSettings(sql, false) + u" FROM " + sql.Table(kProfiles) + u" t" +
                           sql.Join(u"LEFT", kServices, u"s", u"t", false) + u" WHERE " + sql.Active(u"t") + u" AND " +
                           sql.Name(u"t.head_name", routine, u"name", name_width) + u" AND (" +
                           sql.Name(u"s.name", routine, u"svc", service_width) + u" OR " +
                           sql.Kind(u"t", true, u"'b', 't'") + u" OR s.name IS NULL)");
  };
  return Queue(WebAuthenticationRoutine(),
               {{u"name", writer_.words().Vc(name_width)}, {u"svc", writer_.words().Vc(service_width)}}, body);
}

// A profile by name (or key) for a service, user and role. Either a service
// row matches (the service by name, or '*' for the kinds 'c' and 's', which
// never match the service '.') together with the user and the role, each
// named by the profile or the service, or neither naming any; or the
// profile restricts no service (kinds 'b' and 't' always; others without a
// service row or with '.', and then the kinds 'c' and 's' only for no
// service, '.', or the user's own id as text) and the user and the role
// match the profile's own rows or it has none.
bool WebAuthenticationWriter::Test(bool by_id) {
  const std::size_t name_width = profile_name_;
  const std::size_t service_width = service_name_;
  const std::u16string_view routine = by_id ? u"prtestwebauthid" : u"prtestwebauth";
  auto body = [name_width, service_width, by_id, routine](const Dialect& sql) {
    const std::u16string svc = sql.Arg(routine, u"svc");
    const std::u16string uid = sql.Arg(routine, u"uid");
    const std::u16string role = sql.Arg(routine, u"role");
    const std::u16string svc_cut = sql.pg ? CutParameter(routine, u"svc", service_width) : svc;
    const std::u16string uid_text = sql.pg ? uid + u"::text" : u"CAST(" + uid + u" AS Char(32))";
    const std::u16string match =
        by_id ? u"t.pdk = " + sql.Arg(routine, u"id") : sql.Name(u"t.head_name", routine, u"name", name_width);
    const std::u16string service_match =
        u"((" + sql.Name(u"s.name", routine, u"svc", service_width) + u" AND (" + sql.Kind(u"t", false, u"'c', 's'") +
        u" OR " + svc + u" <> '.')) OR (" + sql.Kind(u"t", true, u"'c', 's'") + u" AND s.name = '*')) AND (" +
        u"u.mtch_usrid = " + uid + u" OR su.usrid = " + uid + u" OR (u.mtch_usrid IS NULL AND su.usrid IS NULL)) AND " +
        u"(r.mtch_rlid = " + role + u" OR sr.rlid = " + role + u" OR (r.mtch_rlid IS NULL AND sr.rlid IS NULL))";
    const std::u16string no_service =
        u"(" + sql.Kind(u"t", true, u"'b', 't'") + u" OR ((s.name IS NULL OR s.name = '.') AND (" +
        sql.Kind(u"t", false, u"'c', 's'") + u" OR " + svc + u" IS NULL OR " + svc + u" = '.' OR " + svc_cut + u" = " +
        uid_text + u"))) AND (u.mtch_usrid = " + uid + u" OR u.mtch_usrid IS NULL) AND (r.mtch_rlid = " + role +
        u" OR r.mtch_rlid IS NULL)";
    return Select(sql, u"SELECT DISTINCT " + ProfileSettings(sql, true) + u", " +
                           Columns(sql, u"t", {by_id ? u"head_name" : u"head_lgnsrv"}) + u" FROM " +
                           sql.Table(kProfiles) + u" t" + sql.Join(u"LEFT", kVerifyStrings, u"v", u"t", false) +
                           sql.Join(u"LEFT", kServices, u"s", u"t", false) +
                           sql.Join(u"LEFT", kServiceUsers, u"su", u"s", true) +
                           sql.Join(u"LEFT", kServiceRoles, u"sr", u"s", true) +
                           sql.Join(u"LEFT", kProfileUsers, u"u", u"t", false) +
                           sql.Join(u"LEFT", kProfileRoles, u"r", u"t", false) + u" WHERE " + sql.Active(u"t") +
                           u" AND " + match + u" AND ((" + service_match + u") OR (" + no_service + u"))");
  };
  const TsqlParameter first =
      by_id ? TsqlParameter{u"id", u"BigInt"} : TsqlParameter{u"name", writer_.words().Vc(name_width)};
  return Queue(by_id ? WebAuthenticationTestByIdRoutine() : WebAuthenticationTestRoutine(),
               {first, {u"svc", writer_.words().Vc(service_width)}, {u"role", u"SmallInt"}, {u"uid", u"BigInt"}}, body);
}

// One column of the active profile of a name.
bool WebAuthenticationWriter::Single(const RoutineDescriptor& routine, std::u16string_view column) {
  const std::size_t width = profile_name_;
  auto body = [width, &routine, column](const Dialect& sql) {
    const std::u16string value = u"t." + std::u16string(column) + (sql.pg ? (column == u"pdk" ? u"" : u"::text") : u"");
    return Select(sql, u"SELECT " + value + u" FROM " + sql.Table(kProfiles) + u" t WHERE " + sql.Active(u"t") +
                           u" AND " + sql.Name(u"t.head_name", routine.name, u"name", width));
  };
  return Queue(routine, {{u"name", writer_.words().Vc(width)}}, body);
}

}  // namespace

const RoutineDescriptor& ActionRegistrationAccessRoutine() {
  static const RoutineDescriptor routine =
      RowsDescriptor(u"prtestsoap",
                     {AuthenticationIn(u"name", RoutineType::kText), AuthenticationIn(u"role", RoutineType::kSmallInt),
                      AuthenticationIn(u"uid", RoutineType::kBigInt)},
                     {{u"sttn_trnfld", RoutineType::kText}, {u"xc_auth", RoutineType::kBigInt}});
  return routine;
}

const RoutineDescriptor& RegistrationNodeRoutine() {
  static const RoutineDescriptor routine =
      RowsDescriptor(u"prgetnode", {AuthenticationIn(u"nid", RoutineType::kBigInt)},
                     {{u"head_name", RoutineType::kText},
                      {u"mtch_rqrpdk", RoutineType::kBool},
                      {u"sttn_unusid", RoutineType::kBigInt},
                      {u"sttn_unrlid", RoutineType::kBigInt}});
  return routine;
}

const RoutineDescriptor& WebAuthenticationRoutine() {
  static const RoutineDescriptor routine = RowsDescriptor(
      u"prgetwebauth", {AuthenticationIn(u"name", RoutineType::kText), AuthenticationIn(u"svc", RoutineType::kText)},
      ProfileColumns(false, u""));
  return routine;
}

const RoutineDescriptor& WebAuthenticationTestRoutine() {
  static const RoutineDescriptor routine = RowsDescriptor(
      u"prtestwebauth",
      {AuthenticationIn(u"name", RoutineType::kText), AuthenticationIn(u"svc", RoutineType::kText),
       AuthenticationIn(u"role", RoutineType::kSmallInt), AuthenticationIn(u"uid", RoutineType::kBigInt)},
      ProfileColumns(true, u"head_lgnsrv"));
  return routine;
}

const RoutineDescriptor& WebAuthenticationTestByIdRoutine() {
  static const RoutineDescriptor routine = RowsDescriptor(
      u"prtestwebauthid",
      {AuthenticationIn(u"id", RoutineType::kBigInt), AuthenticationIn(u"svc", RoutineType::kText),
       AuthenticationIn(u"role", RoutineType::kSmallInt), AuthenticationIn(u"uid", RoutineType::kBigInt)},
      ProfileColumns(true, u"head_name"));
  return routine;
}

const RoutineDescriptor& WebAuthenticationLogoutRoutine() {
  static const RoutineDescriptor routine = RowsDescriptor(
      u"prgetwebauthlogout", {AuthenticationIn(u"name", RoutineType::kText)}, TextColumns({u"head_lgtur"}));
  return routine;
}

const RoutineDescriptor& WebAuthenticationIdRoutine() {
  static const RoutineDescriptor routine =
      RowsDescriptor(u"prgetwebid", {AuthenticationIn(u"name", RoutineType::kText)}, {{u"pdk", RoutineType::kBigInt}});
  return routine;
}

bool HasRegistrationNodeColumns(const DefinitionContext& context) {
  const FieldDefinition* name = context.references().Field(ReferencedField::kRegistrationName);
  if (name == nullptr) return false;
  for (std::u16string_view column : kNodeColumns) {
    if (name->node().LookupField(column) == nullptr) return false;
  }
  return true;
}

bool GenerateWebAuthenticationProcedures(ProcedureWriter& writer) {
  WebAuthenticationWriter family(writer);
  bool queued = false;
  if (family.has_registrations()) {
    queued = family.Access();
    if (HasRegistrationNodeColumns(writer.context())) queued = family.Node() || queued;
  }
  if (family.has_profiles()) {
    queued = family.Settings() || queued;
    queued = family.Test(false) || queued;
    queued = family.Test(true) || queued;
    queued = family.Single(WebAuthenticationLogoutRoutine(), u"head_lgtur") || queued;
    queued = family.Single(WebAuthenticationIdRoutine(), u"pdk") || queued;
  }
  return queued;
}

}  // namespace vantorel
