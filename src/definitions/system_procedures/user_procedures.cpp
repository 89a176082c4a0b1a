/*
 * Builds the text of the user, password and additional-role procedures twice, as T-SQL and as the
 * PostgreSQL body, and queues each pair with the descriptor callers bind. Names come from the
 * definitions: UsersOf resolves and checks them once, and the Queue functions then paste them into
 * the text. Whether users are documents or array rows is decided there too, and `rows` carries
 * that choice into the filters, the extra columns and the choice of descriptor. The descriptors
 * are built from the same attribute arrays as the SELECT lists, so the column order of the two
 * stays in step.
 */
#include "definitions/system_procedures/user_procedures.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "database/schema/existing_schema.h"
#include "definitions/columns/user_system_columns.h"
#include "definitions/definition_context.h"
#include "definitions/definition_references.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/system_tables/system_table_set.h"

namespace vantorel {
namespace {

using enum ReferencedField;

// The columns of prgetusers' third result after the key, in order.
constexpr std::array<ReferencedField, 42> kListedAttributes = {
    kUserId,     kRole,      kDisplayName, kPassword,    kEmail,        kPAdmin,     kPPower,   kPDb,       kPStat,
    kPGuest,     kPImport,   kPExport,     kPUnlock,     kPLive,        kPManage,    kPEfiles,  kPPubsaves, kPFimport,
    kPDorequest, kPDoaction, kPRepeat,     kFolder,      kTeam,         kFunction,   kDivision, kIntId,     kFirstName,
    kLastName,   kTitle,     kDegree,      kIntStr,      kAssistant,    kPhone,      kMobile,   kAddress,   kNotes,
    kSmsAuth,    kLang,      kPPubloads,   kMailProfile, kPImpersonate, kImpersonate};

// The descriptive columns prgetuser answers, in order.
constexpr std::array<ReferencedField, 20> kDescriptiveAttributes = {
    kUserId,   kRole,  kDisplayName, kEmail,  kFolder,    kTeam,  kFunction, kDivision, kIntId, kFirstName,
    kLastName, kTitle, kDegree,      kIntStr, kAssistant, kPhone, kMobile,   kAddress,  kNotes, kLang};

// The users table as the procedures write it.
struct UsersTable {
  std::u16string table;
  // In the main database's procedures this is the WHERE and ORDER BY column; the archive's use
  // __histid__ in its place.
  std::u16string key;  // K
  bool rows = false;   // the users are rows of an array
  // Points into the definition context and is not owned, so a UsersTable must not outlive that
  // context. Column() dereferences it without a test, which is why UsersOf sets it before the
  // first call.
  const DefinitionReferences* references = nullptr;

  std::u16string Column(ReferencedField attribute) const {
    return std::u16string(UserAttributeColumn(*references, attribute));
  }
  // The active filter A, on SQL Server or PostgreSQL (columns qualified
  // by the alias "u", Bit as boolean).
  std::u16string ActiveSqlServer() const {
    // Each OR pair stands in its own parentheses because ListedFilter joins this text with AND,
    // which binds tighter than OR. A document whose xc_arch or xc_del is NULL counts as active,
    // but an array row whose __deleted__ is NULL does not.
    return rows ? u"__deleted__ = 0" : u"(xc_arch = 0 OR xc_arch IS NULL) AND (xc_del = 0 OR xc_del IS NULL)";
  }
  std::u16string ActivePostgres() const {
    // IS NOT TRUE holds for false and for NULL alike, so it matches the "= 0 OR IS NULL" pairs of
    // the SQL Server text in one test.
    return rows ? u"u.__deleted__ = false" : u"u.xc_arch IS NOT TRUE AND u.xc_del IS NOT TRUE";
  }
};

// The users table of the definitions with every name it writes checked.
std::optional<UsersTable> UsersOf(ProcedureWriter& writer) {
  // Gives nullopt in two cases: the definitions have no users area with a key field, or a name
  // fails CheckName. The generators answer false for both, which by itself means no more than that
  // nothing was queued.
  const DefinitionContext& context = writer.context();
  const ArrayDefinition* area = context.references().Array(ReferencedArray::kUsersArea);
  if (area == nullptr || area->key_field == nullptr) return std::nullopt;
  UsersTable users;
  users.table = area->TableName();
  users.key = area->key_field->Name();
  // An area with a parent is an array inside another node, so its users are rows; without a parent
  // it is a document type of its own.
  users.rows = area->parent != nullptr;
  users.references = &context.references();
  if (!writer.CheckName(users.table) || !writer.CheckName(users.key)) return std::nullopt;
  // Checking the listed attributes is enough for all the procedures here, because kPassword and
  // every entry of kDescriptiveAttributes also occur in kListedAttributes. An attribute added to
  // the descriptive array alone would reach the SQL text unchecked.
  for (ReferencedField attribute : kListedAttributes) {
    if (!writer.CheckName(users.Column(attribute))) return std::nullopt;
  }
  return users;
}

// "c1, c2, ..." of `attributes`; on PostgreSQL qualified by "u." and cast
// to text, so that a set-returning function's result keeps its types
// whatever the columns' own.
template <std::size_t N>
std::u16string ColumnList(const UsersTable& users, const std::array<ReferencedField, N>& attributes, bool postgres) {
  // With kUserId and kRole mapped to columns a and b, this gives "a, b" for SQL Server and
  // "u.a::text, u.b::text" for PostgreSQL. The PostgreSQL form therefore needs the table aliased
  // as u in the FROM clause.
  std::u16string list;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) list += u", ";
    if (postgres) list += u"u.";
    list += users.Column(attributes[i]);
    if (postgres) list += u"::text";
  }
  return list;
}

// "<uid> IS NOT NULL AND <uid> <> '' AND <A>": the users prgetusers lists.
std::u16string ListedFilter(const UsersTable& users, bool postgres) {
  // The user id column is qualified with "u." only for PostgreSQL, matching the aliases in the
  // active filter of the same dialect.
  const std::u16string uid = (postgres ? u"u." : u"") + users.Column(kUserId);
  return uid + u" IS NOT NULL AND " + uid + u" <> '' AND " +
         (postgres ? users.ActivePostgres() : users.ActiveSqlServer());
}

// prhashash: the key-0 row's digest when it is neither NULL nor empty.
bool QueueStoredDigest(ProcedureWriter& writer, const UsersTable& users) {
  // Answers no row at all, rather than an empty value, when row 0 is missing or has no digest, so
  // a caller has one case to test for "not set".
  const std::u16string password = users.Column(kPassword);
  const std::u16string tsql = TsqlProcedureText(
      u"prhashash", {},
      u"SET NOCOUNT ON\nSELECT " + password + u" FROM " + DboName(users.table) + u" WHERE " + users.key + u" = 0 AND " +
          password + u" IS NOT NULL AND " + password + u" <> ''\nRETURN @@ERROR");
  const std::u16string statements = u"  RETURN QUERY SELECT u." + password + u"::text FROM " + users.table +
                                    u" u WHERE u." + users.key + u" = 0 AND u." + password + u" IS NOT NULL AND u." +
                                    password + u" <> '';\n";
  return writer.Queue(tsql, {StoredDigestRoutine(), u"", statements});
}

// Three results in a fixed order: highest message id, number of users, then the users by key.
// Count and list use the same ListedFilter text; changing one filter alone would let the count
// disagree with the rows that follow. MAX(id) over an empty message table still answers one row,
// holding NULL.
bool QueueListUsers(ProcedureWriter& writer, const UsersTable& users) {
  const std::u16string& messages = writer.Table(SystemTable::kMessages);
  const std::u16string columns = users.key + u", " + ColumnList(users, kListedAttributes, false);
  const std::u16string tsql = TsqlProcedureText(
      u"prgetusers", {},
      u"SET NOCOUNT ON\nSELECT MAX(id) FROM " + DboName(messages) + u"\nSELECT COUNT(*) FROM " + DboName(users.table) +
          u" WHERE " + ListedFilter(users, false) + u"\nSELECT " + columns + u" FROM " + DboName(users.table) +
          u" WHERE " + ListedFilter(users, false) + u" ORDER BY " + users.key + u"\nRETURN @@ERROR");
  // Built here and not with ColumnList, because that adds ::text to each column on PostgreSQL.
  // These columns go out through a cursor, which keeps the columns' own types, so no cast is
  // needed.
  const std::u16string pg_columns = u"u." + users.key + u", " + [&] {
    std::u16string list;
    for (std::size_t i = 0; i < kListedAttributes.size(); ++i) {
      if (i > 0) list += u", ";
      list += u"u." + users.Column(kListedAttributes[i]);
    }
    return list;
  }();
  // Several results cannot come from one RETURN QUERY, so each goes to its own cursor. set_1 to
  // set_3 must be opened in the order in which UserListDescriptor adds its result sets.
  const std::u16string statements =
      u"  OPEN set_1 FOR SELECT max(m.id) FROM " + messages + u" m;\n  OPEN set_2 FOR SELECT count(*) FROM " +
      users.table + u" u WHERE " + ListedFilter(users, true) + u";\n  OPEN set_3 FOR SELECT " + pg_columns + u" FROM " +
      users.table + u" u WHERE " + ListedFilter(users, true) + u" ORDER BY u." + users.key + u";\n";
  return writer.Queue(tsql, {UserListRoutine(users.rows), u"", statements});
}

// prchngpwd of either database: sets the digest of the row keyed `key`.
bool QueueChangePassword(ProcedureWriter& writer, std::u16string_view table, std::u16string_view key,
                         std::u16string_view password) {
  const std::u16string digest = writer.words().Digest();
  const std::array<TsqlParameter, 2> parameters = {{{u"key", u"BigInt"}, {u"pwd", digest}}};
  // A key that matches no row updates nothing and still returns 0, since @@ERROR reports errors
  // only. RETURN must directly follow the UPDATE, because @@ERROR is reset by each statement.
  const std::u16string tsql =
      TsqlProcedureText(u"prchngpwd", parameters,
                        u"UPDATE " + DboName(table) + u" SET " + std::u16string(password) + u" = @pwd WHERE " +
                            std::u16string(key) + u" = @key\nRETURN @@ERROR");
  // The column after SET stays without the alias, as PostgreSQL does not accept one there. The
  // parameter is written prchngpwd.key so that it cannot be confused with a table column called
  // key. CutParameter receives the digest width that belongs to the SQL Server parameter type.
  const std::u16string statements = u"  UPDATE " + std::u16string(table) + u" u SET " + std::u16string(password) +
                                    u" = " + CutParameter(u"prchngpwd", u"pwd", writer.words().digest_width()) +
                                    u" WHERE u." + std::u16string(key) + u" = prchngpwd.key;\n";
  return writer.Queue(tsql, {ChangePasswordRoutine(), u"", statements});
}

// prgetpwd of either database: every row's key and digest.
bool QueuePasswords(ProcedureWriter& writer, std::u16string_view table, std::u16string_view key,
                    std::u16string_view password, const RoutineDescriptor& routine) {
  // There is no WHERE clause: deleted or archived users and rows without a digest are answered
  // too, unlike in prgetusers, and no order is promised.
  const std::u16string tsql =
      TsqlProcedureText(u"prgetpwd", {},
                        u"SET NOCOUNT ON\nSELECT " + std::u16string(key) + u", " + std::u16string(password) +
                            u" FROM " + DboName(table) + u"\nRETURN @@ERROR");
  // RETURN QUERY demands exactly the declared result types, so the key is cast to bigint and the
  // digest to text to match PasswordListDescriptor, whatever the columns' own types.
  const std::u16string statements = u"  RETURN QUERY SELECT u." + std::u16string(key) + u"::bigint, u." +
                                    std::u16string(password) + u"::text FROM " + std::u16string(table) + u" u;\n";
  return writer.Queue(tsql, {routine, u"", statements});
}

// Shared by three key names: pdk, psk and __histid__. The digest column is always called
// __passwd__ here, even when the definitions map the password to another column.
RoutineDescriptor PasswordListDescriptor(std::u16string key) {
  RoutineDescriptor routine{u"prgetpwd", false, {}, {}};
  routine.result_sets.push_back({{{std::move(key), RoutineType::kBigInt}, {u"__passwd__", RoutineType::kText}}});
  routine.set_returning = true;
  return routine;
}

// Not set-returning, as it has three result sets. The key's name depends on `rows`; the attributes
// carry their default names and follow in the order of kListedAttributes, which the query also
// uses.
RoutineDescriptor UserListDescriptor(bool rows) {
  RoutineDescriptor routine{u"prgetusers", false, {}, {}};
  routine.result_sets.push_back({{{u"max", RoutineType::kBigInt}}});
  routine.result_sets.push_back({{{u"count", RoutineType::kBigInt}}});
  ResultSetShape users{{{rows ? u"psk" : u"pdk", RoutineType::kBigInt}}};
  for (ReferencedField attribute : kListedAttributes) {
    users.columns.push_back({std::u16string(SystemColumnName(attribute)), RoutineType::kText});
  }
  routine.result_sets.push_back(std::move(users));
  return routine;
}

// pdk is added last and only for array rows, just as GenerateSingleUserProcedures appends it to
// the SELECT list; the two conditions must change together.
RoutineDescriptor SingleUserDescriptor(bool rows) {
  RoutineDescriptor routine{u"prgetuser", false, {{u"uid", RoutineType::kBigInt, ParamDirection::kInput}}, {}};
  ResultSetShape user;
  for (ReferencedField attribute : kDescriptiveAttributes) {
    user.columns.push_back({std::u16string(SystemColumnName(attribute)), RoutineType::kText});
  }
  if (rows) user.columns.push_back({u"pdk", RoutineType::kBigInt});
  routine.result_sets.push_back(std::move(user));
  routine.set_returning = true;
  return routine;
}

// One text column in one result set, which is what lets the function answer through RETURN QUERY
// instead of a cursor.
RoutineDescriptor StoredDigestDescriptor() {
  RoutineDescriptor routine{u"prhashash", false, {}, {}};
  routine.result_sets.push_back({{{u"__passwd__", RoutineType::kText}}});
  routine.set_returning = true;
  return routine;
}

// Two result sets, matching the cursors set_1 and set_2 that GenerateAddRoleProcedures opens.
RoutineDescriptor AddRolesDescriptor() {
  RoutineDescriptor routine{u"prgetaddroles", false, {}, {}};
  routine.result_sets.push_back({{{u"count", RoutineType::kBigInt}}});
  routine.result_sets.push_back({{{u"tak", RoutineType::kBigInt}, {u"role", RoutineType::kText}}});
  return routine;
}

}  // namespace

// Both shapes are built on the first call and live until the program ends, so callers may keep the
// reference. `rows` must be the value UsersOf found, otherwise the key column is bound under the
// wrong name.
const RoutineDescriptor& UserListRoutine(bool rows) {
  static const RoutineDescriptor documents = UserListDescriptor(false);
  static const RoutineDescriptor array_rows = UserListDescriptor(true);
  return rows ? array_rows : documents;
}

const RoutineDescriptor& SingleUserRoutine(bool rows) {
  static const RoutineDescriptor documents = SingleUserDescriptor(false);
  static const RoutineDescriptor array_rows = SingleUserDescriptor(true);
  return rows ? array_rows : documents;
}

const RoutineDescriptor& AddRolesRoutine() {
  static const RoutineDescriptor routine = AddRolesDescriptor();
  return routine;
}

// One descriptor serves both databases, because the table and its key column appear only in the
// procedure's body and not in its parameters.
const RoutineDescriptor& ChangePasswordRoutine() {
  static const RoutineDescriptor routine{
      u"prchngpwd",
      true,
      {{u"key", RoutineType::kBigInt, ParamDirection::kInput}, {u"pwd", RoutineType::kText, ParamDirection::kInput}},
      {}};
  return routine;
}

// The key name follows the users' kind: pdk for documents, psk for array rows.
const RoutineDescriptor& PasswordListRoutine(bool rows) {
  static const RoutineDescriptor documents = PasswordListDescriptor(u"pdk");
  static const RoutineDescriptor array_rows = PasswordListDescriptor(u"psk");
  return rows ? array_rows : documents;
}

const RoutineDescriptor& ArchivePasswordListRoutine() {
  static const RoutineDescriptor routine = PasswordListDescriptor(u"__histid__");
  return routine;
}

const RoutineDescriptor& StoredDigestRoutine() {
  static const RoutineDescriptor routine = StoredDigestDescriptor();
  return routine;
}

bool HasAddRoleMapping(const DefinitionContext& context) {
  return context.references().Field(ReferencedField::kAddRole) != nullptr;
}

// Each Queue call stands left of the ||. Written the other way round, a first success would
// short-circuit the rest and leave those procedures unqueued.
bool GenerateUserProcedures(ProcedureWriter& writer) {
  const std::optional<UsersTable> users = UsersOf(writer);
  if (!users) return false;
  const std::u16string password = users->Column(kPassword);
  bool queued = QueueListUsers(writer, *users);
  queued = QueueChangePassword(writer, users->table, users->key, password) || queued;
  queued = QueuePasswords(writer, users->table, users->key, password, PasswordListRoutine(users->rows)) || queued;
  queued = QueueStoredDigest(writer, *users) || queued;
  return queued;
}

// Does nothing while no field is mapped to add_role; GenerateSystemProcedures then drops the
// procedure if the database still has it. The table and column are those of the mapped field, not
// of the users area, so both are checked here.
bool GenerateAddRoleProcedures(ProcedureWriter& writer) {
  const FieldDefinition* field = writer.context().references().Field(kAddRole);
  if (field == nullptr) return false;
  const std::u16string table(field->node().TableName());
  const std::u16string column(field->Name());
  if (!writer.CheckName(table) || !writer.CheckName(column)) return false;
  // The filter is shared by the count and the list of each dialect. The count is taken without
  // DISTINCT, so it may exceed the rows listed: two rows with tak 7 and the same role count as 2
  // but are listed once.
  const std::u16string filter_sql = u" WHERE __deleted__ = 0 AND " + column + u" IS NOT NULL";
  const std::u16string filter_pg = u" r WHERE r.__deleted__ = false AND r." + column + u" IS NOT NULL";
  const std::u16string tsql = TsqlProcedureText(u"prgetaddroles", {},
                                                u"SET NOCOUNT ON\nSELECT COUNT(*) FROM " + DboName(table) + filter_sql +
                                                    u"\nSELECT DISTINCT tak, " + column + u" FROM " + DboName(table) +
                                                    filter_sql + u" ORDER BY tak\nRETURN @@ERROR");
  // The table alias r comes from the start of filter_pg, which is why the table name is followed
  // by the filter directly.
  const std::u16string statements = u"  OPEN set_1 FOR SELECT count(*) FROM " + table + filter_pg +
                                    u";\n  OPEN set_2 FOR SELECT DISTINCT r.tak, r." + column + u" FROM " + table +
                                    filter_pg + u" ORDER BY r.tak;\n";
  return writer.Queue(tsql, {AddRolesRoutine(), u"", statements});
}

// Looks a user up by key alone, without the active filter, so a deleted or archived user is still
// found. An unknown key gives an empty result and no error.
bool GenerateSingleUserProcedures(ProcedureWriter& writer) {
  const std::optional<UsersTable> users = UsersOf(writer);
  if (!users) return false;
  const std::array<TsqlParameter, 1> parameters = {{{u"uid", u"BigInt"}}};
  const std::u16string pdk_sql = users->rows ? u", pdk" : u"";
  // Cast to bigint to match the type that SingleUserDescriptor declares for pdk, while the
  // descriptive columns arrive as text from ColumnList.
  const std::u16string pdk_pg = users->rows ? u", u.pdk::bigint" : u"";
  const std::u16string tsql =
      TsqlProcedureText(u"prgetuser", parameters,
                        u"SET NOCOUNT ON\nSELECT " + ColumnList(*users, kDescriptiveAttributes, false) + pdk_sql +
                            u" FROM " + DboName(users->table) + u" WHERE " + users->key + u" = @uid\nRETURN @@ERROR");
  const std::u16string statements = u"  RETURN QUERY SELECT " + ColumnList(*users, kDescriptiveAttributes, true) +
                                    pdk_pg + u" FROM " + users->table + u" u WHERE u." + users->key +
                                    u" = prgetuser.uid;\n";
  return writer.Queue(tsql, {SingleUserRoutine(users->rows), u"", statements});
}

// Takes the table and password column from the same users area as the main database, but replaces
// the area's key with __histid__. UsersOf still has to succeed, so without a users area the
// archive gets neither procedure.
bool GenerateArchivePasswordProcedures(ProcedureWriter& writer) {
  const std::optional<UsersTable> users = UsersOf(writer);
  if (!users) return false;
  const std::u16string password = users->Column(kPassword);
  bool queued = QueueChangePassword(writer, users->table, u"__histid__", password);
  queued = QueuePasswords(writer, users->table, u"__histid__", password, ArchivePasswordListRoutine()) || queued;
  return queued;
}

}  // namespace vantorel
