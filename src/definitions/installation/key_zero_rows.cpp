/*
 * Writes the rows with key 0 that stand for the built-in user, and counts them on request.
 * SeedKeyZeroRowsAt opens a transaction on each connection and hands both to a KeyZeroSeeder,
 * which starts at the root array and goes on to the users area. For each table the seeder builds
 * one list of columns and values and sends it to the main and then the archive database. Values
 * travel as SQL literals inside the statement text, so whatever produces one must deliver it
 * complete with its apostrophes.
 */
#include "definitions/installation/key_zero_rows.h"

#include <QChar>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "database/statements/transaction_scope.h"
#include "definitions/columns/column_definition.h"
#include "definitions/columns/column_settings.h"
#include "definitions/columns/sql_value_literal.h"
#include "definitions/columns/user_system_columns.h"
#include "definitions/definition_context.h"
#include "definitions/definition_references.h"
#include "definitions/document_procedures/history_table.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/system_tables/system_table_set.h"
#include "definitions/values/data_type.h"
#include "foundation/crypto/random_bytes.h"

namespace vantorel {
namespace {

using enum ReferencedField;

// The rights the built-in user holds, in the order they are written; only
// guest is withheld.
constexpr std::array<std::pair<ReferencedField, bool>, 18> kRights{{
    {kPAdmin, true},
    {kPPower, true},
    {kPDb, true},
    {kPStat, true},
    {kPGuest, false},
    {kPImport, true},
    {kPExport, true},
    {kPUnlock, true},
    {kPLive, true},
    {kPManage, true},
    {kPEfiles, true},
    {kPPubsaves, true},
    {kPFimport, true},
    {kPDorequest, true},
    {kPDoaction, true},
    {kPRepeat, true},
    {kPPubloads, true},
    {kPImpersonate, true},
}};

// The attributes the users area's key-0 row writes before its other fields.
constexpr std::array<ReferencedField, 8> kLeadingAttributes{kUserId,   kDisplayName, kEmail,       kPassword,
                                                            kDivision, kIntId,       kMailProfile, kRole};

// Widens each char to one UTF-16 unit, which is right for ASCII only, such as the digits and
// separators of the stamps below.
std::u16string Ascii(const char* text) { return {text, text + std::char_traits<char>::length(text)}; }

// `value` between apostrophes, each of its apostrophes doubled.
std::u16string Quoted(std::u16string_view value) {
  std::u16string text(1, u'\'');
  for (const char16_t c : value) {
    if (c == u'\'') text.push_back(u'\'');
    text.push_back(c);
  }
  text.push_back(u'\'');
  return text;
}

std::u16string DateText(const SeedTime& time) {
  char text[16];
  (void)std::snprintf(text, sizeof text, "%.4hu-%.2hu-%.2hu", time.year, time.month, time.day);
  return Ascii(text);
}

// The precision pads each part with zeros, which matters most for the fraction: 9:05:03 and 7
// milliseconds give "09:05:03.007", where ".7" would mean 700.
std::u16string TimeText(const SeedTime& time) {
  char text[16];
  (void)std::snprintf(text, sizeof text, "%.2hu:%.2hu:%.2hu.%.3hu", time.hour, time.minute, time.second,
                      time.millisecond);
  return Ascii(text);
}

// The column list and the value list of one key-0 row. Meta fields have no
// column in the array tables, so every column here is in both databases.
struct KeyZeroRow {
  std::u16string columns;
  std::u16string values;

  // Both lists grow together, so the n-th value belongs to the n-th column. `value` is copied as
  // it stands and must already be a valid literal.
  void Add(std::u16string_view column, std::u16string_view value) {
    if (!columns.empty()) {
      columns.append(u", ");
      values.append(u", ");
    }
    columns.append(column);
    values.append(value);
  }
};

// Builds and runs the statements of one seeding pass. It holds references to the context, the log
// and both connections, which must outlive it. It neither begins nor ends a transaction; that is
// left to the caller, who has to roll back when Seed returns false.
class KeyZeroSeeder {
 public:
  KeyZeroSeeder(const DefinitionContext& context, NSquemot::GeneralLog& log, Database& main, Database& archive,
                const SeedTime& time)
      : context_(context),
        references_(context.references()),
        log_(log),
        main_(main),
        archive_(archive),
        settings_(ColumnSettingsOf(context.settings())),
        postgres_(main.dialect() == kDialectPostgreSql),
        schema_(postgres_ ? u"" : u"dbo."),
        date_(DateText(time)),
        time_(TimeText(time)),
        history_time_(date_ + u" " + time_) {
    // Literals must suit the connection in use, so its dialect replaces whatever ColumnSettingsOf
    // took from the definitions.
    settings_.main_dialect = main.dialect();
  }

  // Writes the key-0 rows of `node` and, when it is not the users area, of
  // the users area among its direct children. False at the first failed
  // statement.
  bool Seed(const ArrayDefinition& node) {
    const std::u16string table = schema_ + std::u16string(node.TableName());
    // The constraints of this table stay off until the end of the call, so also while the users
    // area below it is seeded. When a statement in between fails they are not switched on here;
    // the caller's rollback undoes the ALTER.
    if (!postgres_ && !Main(u"ALTER TABLE " + table + u" NOCHECK CONSTRAINT ALL")) return false;
    // Built once for both databases, so that the random password digest is the same in each.
    const KeyZeroRow row = BuildRow(node);
    if (!Main(u"INSERT INTO " + table + u" (" + row.columns + u") VALUES (" + row.values + u")")) return false;
    const std::u16string_view key = node.IsRoot() ? u"pdk" : u"psk";
    // Old key-0 rows are removed first, so seeding again does not pile them up in the archive. The
    // archive table has one column more, __HistDT__, which takes the stamp of the pass.
    if (!Archive(u"DELETE FROM " + table + u" WHERE " + std::u16string(key) + u" = 0") ||
        !Archive(u"INSERT INTO " + table + u" (__HistDT__, " + row.columns + u") VALUES ('" + history_time_ + u"', " +
                 row.values + u")")) {
      return false;
    }
    if (node.IsRoot() && !SeedHistoryRow(node)) return false;
    // The call for the users area skips this block, so the recursion is at most one level deep.
    if (&node != UsersArea()) {
      for (const auto& [id, child] : node.child_nodes) {
        if (child.get() == UsersArea() && !Seed(*UsersArea())) return false;
      }
    }
    return postgres_ || Main(u"ALTER TABLE " + table + u" CHECK CONSTRAINT ALL");
  }

 private:
  const ArrayDefinition* UsersArea() const { return references_.Array(ReferencedArray::kUsersArea); }

  bool Main(const std::u16string& text) { return main_.ExecDirect(&log_, text.c_str()); }
  bool Archive(const std::u16string& text) { return archive_.ExecDirect(&log_, text.c_str()); }

  bool SeedHistoryRow(const ArrayDefinition& root) {
    // The history name is made from the root table's name without its first three characters. The
    // minimum keeps substr from throwing on a shorter name: with two characters it yields an empty
    // rest.
    const std::u16string history =
        schema_ + HistoryTableName(root.TableName().substr(std::min<std::size_t>(3, root.TableName().size())));
    // value_or returns a temporary, which the const reference keeps alive to the end of the
    // function. An unset and an empty version are treated alike.
    const std::u16string& stored = context_.settings().folderversion.value_or(u"");
    const std::u16string version = stored.empty() ? std::u16string(kDefaultDadVersion) : stored;
    // Deleting first leaves one row for dkey 0 however often this runs. The version is the only
    // inserted text that comes from the settings, so it goes through Quoted.
    return Archive(u"DELETE FROM " + history + u" WHERE dkey = 0") &&
           Archive(u"INSERT INTO " + history +
                   u" (dkey, userid, impersonate, __histdt__, version, label, date, optiona, optionb, numkey) VALUES "
                   u"(0, 0, NULL, '" +
                   history_time_ + u"', " + Quoted(version) + u", NULL, NULL, NULL, NULL, NULL)");
  }

  // Puts the key first, then the fixed user attributes if this is the users area, then the other
  // stored fields. A column may be listed only once, since SQL refuses an INSERT that names it
  // twice; the tests in the loop keep to that.
  KeyZeroRow BuildRow(const ArrayDefinition& node) {
    KeyZeroRow row;
    if (node.IsRoot()) {
      row.Add(u"pdk", u"0");
    } else {
      row.Add(u"psk", u"0");
      row.Add(u"__deleted__", Bool(false));
    }
    const bool users_area = &node == UsersArea();
    if (users_area) AddUserAttributes(row);
    for (const auto& [id, field] : node.fields) {
      if (!field->IsStored() || field->IsMetaField()) continue;
      if (users_area && IsLeadingAttributeField(*field)) continue;
      // A field without a value is missing from both lists, which leaves its column to the
      // database.
      if (const std::optional<std::u16string> value = FieldValue(*field)) row.Add(field->Name(), *value);
    }
    return row;
  }

  std::u16string Bool(bool value) const {
    std::u16string text;
    AppendBoolLiteral(settings_.main_dialect, text, value);
    return text;
  }

  std::u16string Column(ReferencedField attribute) const {
    return std::u16string(UserAttributeColumn(references_, attribute));
  }

  // Compares field objects by address, not by name, so it holds whatever the definitions call the
  // columns. It must cover exactly the attributes AddUserAttributes writes: one missing here would
  // be listed twice, one too many would get no value.
  bool IsLeadingAttributeField(const FieldDefinition& field) const {
    for (const ReferencedField attribute : kLeadingAttributes) {
      if (references_.Field(attribute) == &field) return true;
    }
    for (const auto& [attribute, granted] : kRights) {
      if (references_.Field(attribute) == &field) return true;
    }
    return false;
  }

  void AddUserAttributes(KeyZeroRow& row) {
    row.Add(Column(kUserId), u"'system'");
    row.Add(Column(kDisplayName), u"'System'");
    const FieldDefinition* email = references_.Field(kEmail);
    // NULL is written only where the column takes it; a required or non-nullable e-mail gets an
    // empty string. Without a referenced e-mail field the value is NULL too.
    const bool email_needed = email != nullptr && (email->IsRequired() || !email->IsNullable());
    row.Add(Column(kEmail), email_needed ? u"''" : u"NULL");
    row.Add(Column(kPassword), RandomDigestLiteral());
    row.Add(Column(kDivision), u"1");
    row.Add(Column(kIntId), u"0");
    row.Add(Column(kMailProfile), u"NULL");
    row.Add(Column(kRole), u"1");
    for (const auto& [attribute, granted] : kRights) row.Add(Column(attribute), Bool(granted));
  }

  // A digest nobody knows the password of, as the stored digests are
  // written: two upper-case hexadecimal digits per byte.
  std::u16string RandomDigestLiteral() const {
    // The length follows the definitions: a hash size of 20 gives 40 digits between the
    // apostrophes.
    std::vector<unsigned char> bytes(context_.PasswordHashSize());
    // The data pointer of an empty vector may be null, so RandomFill is not called for size 0.
    if (!bytes.empty()) NSquemot::RandomFill(bytes.data(), bytes.size());
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text(1, u'\'');
    for (const unsigned char byte : bytes) {
      // High half first: byte 0x3A is written as "3A".
      text.push_back(kDigits[byte >> 4]);
      text.push_back(kDigits[byte & 0x0F]);
    }
    text.push_back(u'\'');
    return text;
  }

  // The value of a field outside the user attributes; nothing for a column
  // left NULL. The first rule that matches decides.
  std::optional<std::u16string> FieldValue(const FieldDefinition& field) const {
    // BuildRow has already written the key as pdk or psk.
    if (field.IsPrimaryKey()) return std::nullopt;
    // These columns refer to the key-0 user or number the row, so they hold 0 even when the field
    // has a default.
    if (field.IsOwnerKey() || field.IsAuthorField() || field.IsReaderAuthField() || field.IsLastAuthorField() ||
        field.IsIdentity()) {
      return u"0";
    }
    if (field.HasDefault()) {
      std::u16string text;
      AppendDefaultSql(field, settings_, text, false);
      // A closing apostrophe marks a string literal, and the suffix has to go inside it: 'Item'
      // becomes 'Item 0'. A default of another form is used unchanged.
      if (field.IsLabelField() && !text.empty() && text.back() == u'\'') {
        text.pop_back();
        text.append(u" 0'");
      }
      return text;
    }
    if (field.IsLabelField()) {
      std::u16string name = field.document_type().name();
      if (!name.empty()) name[0] = QChar(name[0]).toUpper().unicode();
      std::u16string text = Quoted(name);
      // Inserted just before the closing apostrophe, so a type named "item" gives 'Item 0'. Quoted
      // returns at least two characters, so the position is valid for an empty name as well.
      text.insert(text.size() - 1, u" 0");
      return text;
    }
    const auto* data = dynamic_cast<const DataFieldDefinition*>(&field);
    // Only data fields carry key flags; another kind of field counts as having none and falls
    // through to the last rule.
    const uint8_t stamp = data != nullptr ? data->key_flags : 0;
    if ((stamp & (key_flag::kCreationDate | key_flag::kChangeDate)) != 0) return u"'" + date_ + u"'";
    if ((stamp & (key_flag::kCreationTime | key_flag::kChangeTime)) != 0) {
      // A PostgreSQL TimeStamp column refuses a bare time.
      return postgres_ && !settings_.usesmalldatetime ? u"'1900-01-01 " + time_ + u"'" : u"'" + time_ + u"'";
    }
    // A column that may stay empty is left out; only one that must hold something gets a neutral
    // value.
    if (field.IsRequired() || !field.IsNullable()) return EmptyValue(field.DataType());
    return std::nullopt;
  }

  // Gives the neutral literal for a type. One date-and-time text serves date, time and datetime
  // columns, and a type not listed gets an empty string.
  std::u16string EmptyValue(uint8_t data_type) const {
    switch (data_type) {
      case data_type::kNumKey:
      case data_type::kNumb:
      case data_type::kCurr:
        return u"0";
      case data_type::kBool:
        return Bool(false);
      case data_type::kDate:
      case data_type::kTime:
      case data_type::kDateTime:
        return u"'1900-01-01 00:00:00'";
      default:
        return u"''";
    }
  }

  const DefinitionContext& context_;
  const DefinitionReferences& references_;
  NSquemot::GeneralLog& log_;
  Database& main_;
  Database& archive_;
  ColumnSettings settings_;
  // Members are initialised in the order of declaration, so postgres_ has to stay before schema_,
  // and date_ and time_ before history_time_, which are computed from them.
  const bool postgres_;
  const std::u16string schema_;
  const std::u16string date_;
  const std::u16string time_;
  const std::u16string history_time_;
};

}  // namespace

SeedTime LocalSeedTime() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  (void)localtime_r(&seconds, &local);  // a time_t always breaks down
  // Taken from the same clock reading as the seconds, so the fraction belongs to them; the
  // remainder drops the whole seconds, 5123 leaving 123.
  const auto millisecond = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 become year 2000, month 1.
  return SeedTime{static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                  static_cast<uint16_t>(local.tm_mday),        static_cast<uint16_t>(local.tm_hour),
                  static_cast<uint16_t>(local.tm_min),         static_cast<uint16_t>(local.tm_sec),
                  static_cast<uint16_t>(millisecond)};
}

std::u16string KeyZeroCheckText(const DefinitionContext& context, uint8_t dialect) {
  const ArrayDefinition* area = context.references().Array(ReferencedArray::kUsersArea);
  if (area == nullptr) return {};
  std::u16string text = dialect == kDialectPostgreSql ? u"SELECT Count(*) FROM " : u"SELECT Count(*) FROM dbo.";
  text.append(area->TableName()).append(area->IsRoot() ? u" WHERE pdk = 0" : u" WHERE psk = 0");
  return text;
}

bool CountKeyZeroUsers(NSquemot::GeneralLog& log, Database& main, const DefinitionContext& context, int64_t& count) {
  // Cleared before anything can fail. After false, 0 means that the count is unknown, not that the
  // row is absent.
  count = 0;
  const std::u16string text = KeyZeroCheckText(context, main.dialect());
  if (text.empty()) return false;
  SQLLEN indicator = 0;
  int64_t value = 0;
  if (!main.ExecDirect(&log, text.c_str()) || !main.BindCol(&log, 1, SQL_C_SBIGINT, &value, 0, &indicator) ||
      !main.Fetch(&log)) {
    (void)main.ResetStatement(nullptr, false);  // the failure is logged already and is what this answers
    return false;
  }
  // Fetch has filled `value` and `indicator` through the binding.
  count = indicator == SQL_NULL_DATA ? 0 : value;
  // The column is bound to local variables, so the binding must be gone before they are. If the
  // orderly way fails, the statement is reset; the count is already read, so the answer stays
  // true.
  if (!main.CloseCursor(&log) || !main.UnbindCols(&log)) (void)main.ResetStatement(&log, false);  // logged
  return true;
}

bool SeedKeyZeroRowsAt(const DefinitionContext& context, NSquemot::GeneralLog& log, Database& main, Database& archive,
                       const SeedTime& time) {
  const ArrayDefinition* users_area = context.references().Array(ReferencedArray::kUsersArea);
  // Refused before a transaction begins, and without a log line from here.
  if (users_area == nullptr || users_area->document_type().root_array == nullptr) return false;
  TransactionScope main_transaction(main, &log, false);
  TransactionScope archive_transaction(archive, &log, false);
  if (!main_transaction.Begin() || !archive_transaction.Begin()) return false;
  KeyZeroSeeder seeder(context, log, main, archive, time);
  // PostgreSQL cannot switch keys off: they are checked at the commit, once
  // every key-0 row of the pass is there.
  const bool deferred = main.dialect() != kDialectPostgreSql || main.ExecDirect(&log, u"SET CONSTRAINTS ALL DEFERRED");
  // The main database commits first because its commit is where PostgreSQL checks the deferred
  // keys: a key-0 value without a target fails there, before the archive has been committed.
  if (deferred && seeder.Seed(*users_area->document_type().root_array) && main_transaction.Commit() &&
      archive_transaction.Commit()) {
    return true;
  }
  // A scope still active rolls back; a failed rollback is logged by the connection.
  if (main_transaction.active()) (void)main_transaction.Rollback();
  if (archive_transaction.active()) (void)archive_transaction.Rollback();
  return false;
}

}  // namespace vantorel
