/*
 * Gathers from the definitions and the system tables what the SQL functions and system views are
 * built from, and queues the finished texts for the install script. Each generator works in the
 * same order: it fills an inputs structure, runs the names taken from the definitions through an
 * ObjectNameCheck, has the texts built, and compares each one with the database snapshot. The
 * check has to finish before the first text is queued, because a refusal must leave the statement
 * lists untouched. The dialect comes from the snapshot, so main and archive texts each follow
 * their own database.
 */
#include "definitions/sql_functions/sql_object_generation.h"

#include <optional>
#include <string>
#include <vector>

#include "database/ddl/sql_names.h"
#include "database/ddl/sql_table_def.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/schema_lookup_name.h"
#include "database/sync/created_object_name.h"
#include "database/sync/routine_sync.h"
#include "database/sync/schema_grants.h"
#include "database/sync/view_sync.h"
#include "definitions/columns/user_system_columns.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/sql_functions/sql_object_texts.h"
#include "definitions/system_tables/system_table_set.h"
#include "definitions/values/data_type.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

using enum ReferencedField;

// The attribute behind each function of kRightFunctionNames.
constexpr std::array<ReferencedField, kRightFunctionCount> kRightAttributes = {
    kPAdmin,  kPPower,  kPImport,   kPExport,  kPDb,        kPStat,     kPGuest,  kPUnlock,   kPLive,
    kPManage, kPEfiles, kPPubsaves, kPFimport, kPDorequest, kPDoaction, kPRepeat, kPPubloads, kPImpersonate};

// Table names of the bookmark arrays without their first three characters: rt_xishd matches the
// first stem.
constexpr std::u16string_view kBookmarkStems[] = {u"xishd", u"xiusr"};

// Collects names and refuses the first that may not stand in a text.
class ObjectNameCheck {
 public:
  // The length limit is looked up by dialect, so the check must be built with the dialect of the
  // database that will receive the text.
  ObjectNameCheck(NSquemot::GeneralLog& log, uint8_t dialect) : log_(log), limit_(MaxIdentifierLength(dialect)) {}

  // After a refusal the remaining names are passed over, so one generation logs one bad name and
  // ok() stays false for good. A name of exactly limit_ characters still passes.
  void Check(std::u16string_view name) {
    if (!ok_) return;
    if (!IsPlainIdentifier(name)) {
      ok_ = false;
      (void)log_.LogWide(kMsgBadDefinitionName, name);
    } else if (name.size() > limit_) {
      ok_ = false;
      (void)log_.LogWide(kMsgDefinitionNameTooLong, name);
    }
  }
  // A database name from the setting `setting`; a missing setting (an
  // empty name) is named in the detail.
  void CheckDatabase(std::u16string_view name, std::u16string_view setting) {
    // Check tests ok_ itself, so an earlier refusal ends there without a second message. What goes
    // on below this line is the empty name, for which the log shows the setting, as in "dbase (not
    // set)", because the name itself would tell nothing.
    if (!ok_ || !name.empty()) return Check(name);
    ok_ = false;
    (void)log_.LogWide(kMsgBadDefinitionName, std::u16string(setting) + u" (not set)");
  }
  bool ok() const { return ok_; }

 private:
  NSquemot::GeneralLog& log_;
  std::size_t limit_;
  bool ok_ = true;
};

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool EndsWith(std::u16string_view text, std::u16string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The PostgreSQL column of a reference already is character varying(260).
bool HasReferenceType(const FieldDefinition* field) {
  // Callers pass lookup results straight in, so null stands for a field the array lacks and leads
  // to the cast in the view text.
  if (field == nullptr) return false;
  const uint8_t type = field->DataType();
  const bool text = type == data_type::kVarc || type == data_type::kFile || type == data_type::kImag;
  // Both type and length must match. A text column of another length needs the cast to give the
  // view column its fixed type.
  return text && field->Length() == data_type::kReferenceLength;
}

// The PostgreSQL column of a size already is bigint.
bool HasBigIntType(const FieldDefinition* field) { return field != nullptr && field->DataType() == data_type::kNumKey; }

// The part of an array that keeps references in a column of its own rows:
// the add-on array (ref, typ, size) or a bookmark array.
std::optional<FileSource> ArrayPart(const DocumentType& type, const ArrayDefinition& array) {
  const std::u16string_view table = array.TableName();
  // An add-on array must hang directly below the root array of its type and have something in
  // front of the suffix; a table named like the suffix alone does not count.
  const bool add_on = array.parent != nullptr && array.parent == type.root_array.get() &&
                      table.size() > kAddOnSuffix.size() && EndsWith(table, kAddOnSuffix);
  bool bookmarks = false;
  if (table.size() > kArrayTablePrefix.size()) {
    for (std::u16string_view stem : kBookmarkStems) bookmarks = bookmarks || table.substr(3) == stem;
  }
  if (!add_on && !bookmarks) return std::nullopt;
  FileSource source;
  // The column names are fixed by the kind of array. If both tests hold, the add-on names win.
  source.name_column = add_on ? u"ref" : u"bkmprp_rfrn";
  source.type_column = add_on ? u"typ" : u"bkmprp_type";
  const std::u16string_view size = add_on ? u"size" : u"bkmprp_size";
  const FieldDefinition* size_field = array.LookupField(size);
  // The size column is named only if the definition has that field. Left empty, it makes the view
  // text write NULL for the size, so that the part keeps the same number of columns as the others.
  if (size_field != nullptr) source.size_column = size;
  source.name_has_view_type = HasReferenceType(array.LookupField(source.name_column));
  source.size_has_view_type = HasBigIntType(size_field);
  return source;
}

// The join-size field of `array` whose join target is `field`.
const FieldDefinition* JoinSizeOf(const ArrayDefinition& array, const FieldDefinition& field) {
  // The link runs from the size field to the file field, so it has to be searched for backwards.
  // The first match is taken, and null means that the field has no stored size.
  for (const auto& entry : array.fields_by_name) {
    if (entry.value->IsJoinSizeField() && entry.value->join_target == &field) return entry.value;
  }
  return nullptr;
}

// One array can give several sources: one for its own reference rows and one for each image or
// file field. Their order becomes the order of the UNION parts in _files and so belongs to the
// text that is compared with the stored view; another order of the loops would make unchanged
// views look changed.
std::vector<FileSource> FileSources(const DefinitionContext& context) {
  std::vector<FileSource> sources;
  for (const DocumentType* type : context.document_types()) {
    for (const auto& table_entry : type->arrays_by_table) {
      const ArrayDefinition& array = *table_entry.value;
      const std::u16string table(array.TableName());
      // The key is shared by all sources of the array, since the view shows it as pkey whichever
      // column holds the reference.
      const std::u16string key = array.key_field != nullptr ? std::u16string(array.key_field->Name()) : u"";
      if (std::optional<FileSource> part = ArrayPart(*type, array)) {
        part->table = table;
        part->key_column = key;
        sources.push_back(std::move(*part));
      }
      for (const auto& field_entry : array.fields_by_name) {
        const FieldDefinition& field = *field_entry.value;
        // Other field types hold no file reference and give no source.
        if (field.DataType() != data_type::kImag && field.DataType() != data_type::kFile) continue;
        FileSource source;
        source.table = table;
        source.key_column = key;
        source.name_column = field.Name();
        source.name_has_view_type = HasReferenceType(&field);
        // Without a join-size field size_column stays empty, and the view shows NULL as the size.
        if (const FieldDefinition* size = JoinSizeOf(array, field)) {
          source.size_column = size->Name();
          source.size_has_view_type = HasBigIntType(size);
        }
        sources.push_back(std::move(source));
      }
    }
  }
  return sources;
}

// Table, key and name column go into every part of _files and are checked without condition. Type
// and size column may rightly be empty, which the text builders understand as absent, so an empty
// one must not be refused here.
void CheckSources(ObjectNameCheck& check, const std::vector<FileSource>& sources) {
  for (const FileSource& source : sources) {
    check.Check(source.table);
    check.Check(source.key_column);
    check.Check(source.name_column);
    if (!source.type_column.empty()) check.Check(source.type_column);
    if (!source.size_column.empty()) check.Check(source.size_column);
  }
}

// Returns the names in table order from index `first` on; a `first` at or past the column count
// gives an empty list.
std::vector<std::u16string> ColumnNames(const SqlTableDef& table, std::size_t first) {
  std::vector<std::u16string> names;
  for (std::size_t i = first; i < table.ColumnCount(); ++i) names.push_back(table.Column(i).name);
  return names;
}

ViewInputs ViewInputsOf(const DefinitionContext& context, const SystemTableSet& set, uint8_t dialect) {
  const ServerSettings& settings = context.settings();
  ViewInputs inputs;
  inputs.dialect = dialect;
  inputs.statistics_table = set.Name(SystemTable::kStatistics);
  // The first two columns are skipped because the _stats view writes id and flags itself. It also
  // writes the last column, system_users, by hand, so that column has to stay at the end of the
  // table.
  inputs.statistics_counters = ColumnNames(set.Table(SystemTable::kStatistics), 2);
  inputs.query_stats_table = set.Name(SystemTable::kQueryStats);
  inputs.index_stats_table = set.Name(SystemTable::kIndexStats);
  inputs.act_stats_table = set.Name(SystemTable::kActStats);
  inputs.job_log_table = set.Name(SystemTable::kJobLog);
  inputs.jobs_table = set.Name(SystemTable::kJobs);
  inputs.file_stat_table = set.Name(SystemTable::kFileStat);
  inputs.perf_table = set.Name(SystemTable::kPerf);
  inputs.perf_columns = ColumnNames(set.Table(SystemTable::kPerf), 0);
  inputs.file_sources = FileSources(context);
  const std::u16string prefix = settings.outfileprefix.value_or(u"");
  // Counts the slash between prefix and file name even when the setting leaves it out: "out" gives
  // 3 + 1 = 4 and "out/" gives 4 + 0 = 4.
  inputs.out_file_prefix_length = prefix.size() + (EndsWith(prefix, u"/") ? 0 : 1);
  inputs.no_file_extension = settings.Flag(flag::no_file_extension);
  // Forced to false on PostgreSQL, which cannot name a table of another database in a query; this
  // also spares the archive check the main database's name.
  inputs.same_db_server = settings.SameDbServer() && dialect != kDialectPostgreSql;
  inputs.main_database = settings.dbase.value_or(u"");
  return inputs;
}

bool CheckViewNames(NSquemot::GeneralLog& log, const ViewInputs& inputs, bool archive) {
  ObjectNameCheck check(log, inputs.dialect);
  CheckSources(check, inputs.file_sources);
  // The main database's name is written into the archive's _delfiles alone, so a missing dbase
  // setting is no error for the main views or for an archive on another server.
  if (archive && inputs.same_db_server) check.CheckDatabase(inputs.main_database, u"dbase");
  return check.ok();
}

// Has nothing of its own that can fail: the names were checked by the caller, and the constant
// true lets the generators return this call directly.
bool QueueViews(const RoleCatalog& catalog, bool archive, const std::vector<std::u16string>& texts,
                const ExistingSchema& snapshot, SqlStatementList& views, std::u16string_view login_group,
                bool& changed) {
  for (std::u16string text : texts) {
    // The view's name is read back out of its text, so the lookup of queued drops cannot drift
    // from what the text creates. It is brought into the dialect's lookup form first.
    const bool dropped =
        catalog.IsViewDropped(archive, SchemaLookupName(snapshot.dialect, ParseCreatedObjectName(text).name));
    if (SyncView(text, snapshot, views, dropped, kPublicGrantRole, login_group)) changed = true;
  }
  return true;
}

}  // namespace

// The main list names the same nine views, in the same order, as MainViewTexts builds; a view
// added there has to be added here too. The archive list goes by dialect alone: on SQL Server it
// contains _delfiles even when ArchiveViewTexts leaves that view out because the main database is
// on another server.
std::vector<std::u16string> SystemViewNames(bool archive, uint8_t dialect) {
  if (archive) {
    // PostgreSQL reads no other database: its archive has no _delfiles.
    if (dialect == kDialectPostgreSql) return {u"_files"};
    return {u"_files", u"_delfiles"};
  }
  return {u"_stats",      u"_querystats", u"_indexstats", u"_actstats", u"_joblogs",
          u"_jobresults", u"_files",      u"_delfiles",   u"_perf"};
}

// The order of the steps matters: all table and column names are collected and checked first, and
// the texts are compared and queued only after that. The texts come with userid ahead of the right
// functions that call it, and they are queued in that order.
bool GenerateSqlFunctions(RoleCatalog& catalog, const SystemTableSet& set, const ExistingSchema& main_snapshot,
                          std::u16string_view login_group, bool& changed) {
  const DefinitionContext& context = *catalog.owner();
  SqlObjectInputs inputs;
  inputs.dialect = main_snapshot.dialect;
  inputs.logons_table = set.Name(SystemTable::kLogons);
  if (std::optional<UsersTableName> users = UsersTableOf(context)) {
    inputs.users_table = users->table;
    inputs.users_key_column = users->key_column;
  }
  ObjectNameCheck check(context.log(), inputs.dialect);
  check.Check(inputs.users_table);
  check.Check(inputs.users_key_column);
  const DefinitionReferences& references = context.references();
  for (std::size_t i = 0; i < kRightFunctionCount; ++i) {
    // An unmapped right is answered as "no" rather than from a system column.
    if (references.Field(kRightAttributes[i]) == nullptr) continue;
    // The index ties three arrays together: kRightAttributes, right_columns and
    // kRightFunctionNames. A right skipped above keeps an empty column here, which the text
    // builder turns into a constant 0 or false.
    inputs.right_columns[i] = UserAttributeColumn(references, kRightAttributes[i]);
    check.Check(inputs.right_columns[i]);
  }
  if (!check.ok()) return false;
  // SQL Server grants its functions to nobody; PostgreSQL's role logins need
  // EXECUTE on what the views they read call.
  const bool grant = main_snapshot.dialect == kDialectPostgreSql;
  for (std::u16string text : SqlFunctionTexts(inputs)) {
    if (SyncProcedure(text, main_snapshot, catalog.main_lists().functions, false, grant, login_group)) changed = true;
  }
  return true;
}

// The archive flag passed on as false picks the main database's list of dropped views and leaves
// the dbase setting unchecked.
bool GenerateMainViews(RoleCatalog& catalog, const SystemTableSet& set, const ExistingSchema& main_snapshot,
                       std::u16string_view login_group, bool& changed) {
  const DefinitionContext& context = *catalog.owner();
  const ViewInputs inputs = ViewInputsOf(context, set, main_snapshot.dialect);
  if (!CheckViewNames(context.log(), inputs, false)) return false;
  return QueueViews(catalog, false, MainViewTexts(inputs), main_snapshot, catalog.main_lists().views, login_group,
                    changed);
}

// The system table names are those of the main set, but the dialect is that of the archive
// snapshot. The flag true adds the check of the main database's name and selects the archive's
// list of dropped views.
bool GenerateArchiveViews(RoleCatalog& catalog, const SystemTableSet& set, const ExistingSchema& archive_snapshot,
                          std::u16string_view login_group, bool& changed) {
  const DefinitionContext& context = *catalog.owner();
  const ViewInputs inputs = ViewInputsOf(context, set, archive_snapshot.dialect);
  if (!CheckViewNames(context.log(), inputs, true)) return false;
  return QueueViews(catalog, true, ArchiveViewTexts(inputs), archive_snapshot, catalog.archive_lists().views,
                    login_group, changed);
}

}  // namespace vantorel
