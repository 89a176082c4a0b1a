// ArrayDefinition::GenerateSchema: the main and the archive table of one
// array compared with what the two databases hold, column by column, with
// the statements that bring them in line queued into the node's schema lists.
#include <sql.h>

#include <memory>
#include <string>
#include <vector>

#include "database/ddl/column_change.h"
#include "database/ddl/column_change_statements.h"
#include "database/ddl/sql_table_def.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/schema_lookup_name.h"
#include "definitions/arrays/array_schema_messages.h"
#include "definitions/arrays/array_table_declarations.h"
#include "definitions/arrays/array_upkeep_texts.h"
#include "definitions/arrays/node_schema_lists.h"
#include "definitions/arrays/role_views.h"
#include "definitions/arrays/row_procedures.h"
#include "definitions/columns/column_comparison.h"
#include "definitions/columns/column_constraints.h"
#include "definitions/columns/column_definition.h"
#include "definitions/columns/column_indexes.h"
#include "definitions/columns/column_names.h"
#include "definitions/columns/column_settings.h"
#include "definitions/columns/user_system_columns.h"
#include "definitions/definition_context.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/values/data_type.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

// Both names are turned into their lookup form first, as the snapshot is searched by it. The key
// holds bare pointers, so the two strings must outlive the call. A snapshot without column rows
// answers kNotFound, which lets callers use a found row without testing `columns` again.
uint32_t FindColumn(const ExistingSchema& snapshot, std::u16string_view table, std::u16string_view column) {
  if (!snapshot.columns) return ExistingSchema::kNotFound;
  const std::u16string table_key = SchemaLookupName(snapshot.dialect, table);
  const std::u16string column_key = SchemaLookupName(snapshot.dialect, column);
  return snapshot.FindColumn({table_key.c_str(), column_key.c_str()});
}

// One of the two tables of the array: its database's side of the work.
struct TableSide {
  bool archive = false;
  ExistingSchema* snapshot = nullptr;
  uint8_t dialect = 0;
  // Appears in the detail of the column warnings.
  std::u16string database_name;
  std::unique_ptr<SqlTableDef> declaration;
  bool exists = false;
  std::u16string table_text;  // CREATE TABLE ... or ALTER TABLE ... ADD ...
  bool first_column = true;   // nothing written after the head of table_text yet
  // One text gathers the index drops of all columns, and the flag below turns false once something
  // is written. Store queues the text only then.
  std::u16string index_drops;
  bool first_index_drop = true;
  std::u16string constraint_drops;
  bool first_constraint_drop = true;
  // Filled by BuildConstraints, which runs for the main table alone; empty means nothing to queue.
  std::u16string late_constraint;
  // These four point into the node's schema lists and are not owned. Prepare chooses the main or
  // the archive set.
  SqlStatementList* renames = nullptr;
  SqlStatementList* column_changes = nullptr;
  SqlStatementList* keys = nullptr;
  SqlStatementList* indexes = nullptr;
};

// Works on one array for a single run. Prepare sets up a side for each table, StartTable writes
// the head of its text, CompareColumn adds to that text or queues changes field by field, and
// Store hands the gathered texts to the lists. The order is fixed, because the later steps append
// to what the earlier ones began, and Store moves the texts away.
class ArraySchemaGenerator {
 public:
  ArraySchemaGenerator(ArrayDefinition& array, NSquemot::GeneralLog& log, bool forced)
      : array_(array),
        context_(array.document_type().context()),
        catalog_(context_.role_catalog()),
        lists_(array.settings->schema_lists),
        log_(log),
        forced_(forced),
        table_(array.TableName()) {}

  // Returns false when a check, the row procedures or the role views fail. `changed` is raised
  // here but not reset, so a caller can collect it over several nodes.
  bool Generate(ExistingSchema& main_snapshot, ExistingSchema& archive_snapshot, bool& changed) {
    const ServerSettings& server_settings = context_.settings();
    settings_ = ColumnSettingsOf(server_settings);
    // The dialect of the snapshot takes precedence over the one from the settings; an unknown one
    // leaves the settings as they are.
    if (main_snapshot.dialect != kDialectUnknown) settings_.main_dialect = main_snapshot.dialect;
    const bool meta = array_.IsMetaNode();
    // An ordinary array has both tables and a meta table just the main one. Another meta node has
    // neither: the loops over `sides` then do nothing, but procedures and role views are still
    // generated.
    const bool with_main = !meta || array_.IsMetaTable();
    const bool with_archive = !meta;

    std::vector<TableSide*> sides;
    if (with_main) {
      Prepare(main_, false, main_snapshot, server_settings.dbase.value_or(u""));
      sides.push_back(&main_);
    }
    if (with_archive) {
      Prepare(archive_, true, archive_snapshot, server_settings.archivedbase.value_or(u""));
      sides.push_back(&archive_);
    }
    // Every name is checked and every stored table must have its keys before
    // anything of the node is queued.
    for (TableSide* side : sides) {
      if (!side->declaration->CheckDefinition(&log_)) return false;
      for (auto& [field_id, field] : array_.fields) {
        if (HasColumn(*field) && !CheckColumnObjectNames(*field, side->dialect)) return false;
      }
      // A table that is still to be created has no stored key columns to look for.
      if (side->exists && !HasKeyColumns(*side)) return false;
    }

    // Must come before the fields are compared: it writes the head of table_text and settles
    // whether the next column needs a separator.
    for (TableSide* side : sides) StartTable(*side);
    if (server_settings.Flag(flag::del_unused_cols)) {
      for (TableSide* side : sides) DropLegacyColumns(*side);
    }
    for (auto& [field_id, field] : array_.fields) {
      if (!HasColumn(*field)) continue;
      for (TableSide* side : sides) CompareColumn(*side, *field);
    }
    // The table text is complete only after the last field, so it is queued here and not inside
    // the loop.
    for (TableSide* side : sides) Store(*side);
    if (server_settings.Flag(flag::timefix)) {
      for (TableSide* side : sides) QueueTimeFix(*side);
    }

    // The row procedures and the role views of the node.
    if (!GenerateArrayRowProcedures(array_, log_, main_snapshot, archive_snapshot, forced_, changed) ||
        !GenerateArrayRoleViews(array_, log_, main_snapshot, forced_, changed)) {
      // The statements for the tables are already queued at this point and stay in the lists.
      return false;
    }

    // Looks at the node's lists as a whole, so statements from any of the steps above count.
    if (!lists_.Empty()) changed = true;
    ReportMissingProcedure(main_snapshot);
    return true;
  }

 private:
  // The one test for which fields have a column. The name check, the comparison and the time fix
  // all use it, so no column is queued whose names went unchecked.
  static bool HasColumn(const FieldDefinition& field) { return field.IsStored() && !field.IsMetaField(); }

  // Fills a side without queuing anything, so Generate can still give up after it.
  void Prepare(TableSide& side, bool archive, ExistingSchema& snapshot, std::u16string database_name) {
    side.archive = archive;
    side.snapshot = &snapshot;
    side.dialect = snapshot.dialect;
    side.database_name = std::move(database_name);
    ArrayTableOptions options;
    options.dialect = snapshot.dialect;
    options.archive = archive;
    options.nested = array_.parent != nullptr;
    options.short_date_time = settings_.usesmalldatetime;
    // Tables meant to be memory optimized are declared without foreign keys.
    options.foreign_keys = !settings_.memory_optimized_ready;
    const DefinitionReferences& references = context_.references();
    // Only the array registered as kUsersArea gets the references; for others `options.users`
    // keeps its default.
    if (references.Array(ReferencedArray::kUsersArea) == &array_) options.users = &references;
    side.declaration = ArrayTableDeclaration(std::u16string(table_), options);
    side.exists = snapshot.FindTable(SchemaLookupName(snapshot.dialect, table_)) != ExistingSchema::kNotFound;
    side.renames = archive ? &lists_.archive_renames : &lists_.main_renames;
    side.column_changes = archive ? &lists_.archive_column_changes : &lists_.main_column_changes;
    side.keys = archive ? &lists_.archive_keys : &lists_.main_keys;
    side.indexes = archive ? &lists_.archive_indexes : &lists_.main_indexes;
  }

  // A stored table without its key columns stops the generation. A nested array's archive table,
  // for example, must have five: __histid__, __histdt__, psk, tdk and tak. The main table of a
  // top-level array needs just pdk.
  bool HasKeyColumns(const TableSide& side) const {
    std::vector<std::u16string_view> required;
    if (side.archive) required = {u"__histid__", u"__histdt__"};
    if (array_.parent == nullptr) {
      required.push_back(u"pdk");
    } else {
      required.insert(required.end(), {u"psk", u"tdk", u"tak"});
    }
    for (std::u16string_view column : required) {
      if (FindColumn(*side.snapshot, table_, column) == ExistingSchema::kNotFound) return false;
    }
    return true;
  }

  // The declaration's CREATE TABLE head, or its comparison with the stored
  // table.
  void StartTable(TableSide& side) {
    const SqlTableDef& declaration = *side.declaration;
    if (!side.exists) {
      declaration.AppendCreate(side.table_text, &side.first_column, *side.indexes, *side.keys, settings_.unicodedb);
      return;
    }
    // Compares against the stored types itself, since the comparison below does not report which
    // columns it retypes.
    RecordRetypedSystemColumns(side);
    bool non_standard = false;
    bool may_lose_length = false;
    SqlStatementList foreign_key_drops;
    (void)declaration.CompareWithExisting(side.table_text, *side.column_changes, *side.indexes, *side.keys,
                                          side.index_drops, side.first_column, side.first_index_drop, *side.snapshot,
                                          settings_.unicodedb, forced_, &foreign_key_drops, &non_standard,
                                          &may_lose_length);
    // Both marks go to the role catalog, which is shared beyond this array, as the context owns
    // the access to it.
    if (non_standard) catalog_.MarkHazardousChange();
    if (may_lose_length) catalog_.MarkLossyChange();
    // Foreign-key drops of the main table join its constraint drops; those of the archive table go
    // with its index drops.
    SqlStatementList& drops = side.archive ? lists_.archive_index_drops : lists_.main_constraint_drops;
    for (const std::u16string& text : foreign_key_drops) drops.Append(text);
  }

  // The declared columns whose stored type the comparison will change.
  void RecordRetypedSystemColumns(const TableSide& side) {
    const SqlTableDef& declaration = *side.declaration;
    const ColumnBufferSet* rows = side.snapshot->columns.get();
    for (std::size_t i = 0; i < declaration.ColumnCount(); ++i) {
      const SqlColumnDef& column = declaration.Column(i);
      const uint32_t row = FindColumn(*side.snapshot, table_, column.name);
      // Also keeps `rows` from being used when it is null, because FindColumn then finds nothing.
      // A declared column that is not stored is new, not retyped.
      if (row == ExistingSchema::kNotFound) continue;
      // Unicode is asked for on SQL Server alone, which has separate national character types;
      // PostgreSQL has none. A column flagged kNotUnicode is exempt.
      const bool unicode =
          settings_.unicodedb && side.dialect == kDialectSqlServer && (column.flags & SqlColumnDef::kNotUnicode) == 0;
      const uint8_t change = CompareColumnType(
          column.type_code, column.size, 0, unicode, ValueOrZero(rows->type_code, rows->type_code_indicator, row),
          ValueOrZero(rows->length, rows->length_indicator, row),
          ValueOrZero(rows->precision, rows->precision_indicator, row),
          ValueOrZero(rows->scale, rows->scale_indicator, row), declaration.short_date_time(), side.dialect);
      if (change != kColumnUnchanged) RecordRetype(side);
    }
  }

  void RecordRetype(const TableSide& side) {
    catalog_.RecordRetypedTable(side.archive, SchemaLookupName(side.dialect, table_));
  }

  // All legacy columns found go into one statement. Columns that are absent must be left out, as
  // dropping them would fail.
  void DropLegacyColumns(TableSide& side) {
    if (!side.exists) return;
    std::vector<std::u16string_view> present;
    for (std::u16string_view column : kLegacyColumns) {
      if (FindColumn(*side.snapshot, table_, column) != ExistingSchema::kNotFound) present.push_back(column);
    }
    if (!present.empty()) side.column_changes->Append(LegacyColumnDrop(side.dialect, table_, present));
  }

  void Report(const TableSide& side, const FieldDefinition& field, uint8_t bits) {
    uint32_t message = 0;
    // A change with both bits is reported once, as non-standard, and marks the catalog as
    // hazardous but not as lossy.
    if ((bits & column_change::kNonStandard) != 0) {
      message = kMsgColumnChangeNonStandard;
      catalog_.MarkHazardousChange();
    } else if ((bits & column_change::kMayLoseLength) != 0) {
      message = kMsgColumnMayLoseLength;
      catalog_.MarkLossyChange();
    } else {
      return;
    }
    std::u16string detail = side.database_name;
    detail.append(u".").append(table_).append(u".").append(field.Name());
    (void)log_.LogWide(message, detail);
  }

  // The NULL fill and the ALTER COLUMN of a stored column that changes.
  void AlterColumn(TableSide& side, const FieldDefinition& field, uint8_t bits) {
    // Rows that hold NULL would make the change to NOT NULL fail, so they are filled first. The
    // fill goes into the rename list behind a rename queued by CompareColumn, and so can use the
    // field's own name.
    if ((bits & column_change::kBecomeNotNull) != 0) {
      std::u16string fill = BuildNullFill(field, settings_, side.dialect);
      if (!fill.empty()) side.renames->Append(std::move(fill));
    }
    const bool type_changed = (bits & column_change::kTypeDiffers) != 0;
    const bool nullability_changed = (bits & (column_change::kBecomeNullable | column_change::kBecomeNotNull)) != 0;
    std::u16string alter = BuildAlterColumn(field, settings_, side.dialect, type_changed, nullability_changed);
    if (!alter.empty()) side.column_changes->Append(std::move(alter));
    // A change of nullability alone does not count as a retype.
    if (type_changed) RecordRetype(side);
  }

  // The first column follows the head directly. On an existing table, clearing the flag is also
  // what makes Store queue the ALTER TABLE text.
  void AppendNewColumn(TableSide& side, const FieldDefinition& field) {
    if (side.first_column) {
      side.first_column = false;
    } else {
      // PostgreSQL takes one ADD for each new column of a stored table.
      side.table_text.append(side.exists && side.dialect == kDialectPostgreSql ? u", ADD " : u", ");
    }
    (void)AppendColumnDefinition(field, settings_, side.dialect, side.table_text);  // names checked in Generate
  }

  // Takes one of three ways: a stored column is compared and altered, a placeholder column is
  // renamed and then compared, and otherwise the column is added to table_text. Defaults, indexes
  // and constraints follow for all three.
  void CompareColumn(TableSide& side, const FieldDefinition& field) {
    constexpr uint8_t kAltering =
        column_change::kBecomeNullable | column_change::kBecomeNotNull | column_change::kTypeDiffers;
    ExistingSchema& snapshot = *side.snapshot;
    const bool has_default = DeclaredDefault(field) != nullptr;
    uint8_t bits = 0;
    const uint32_t row = side.exists ? FindColumn(snapshot, table_, field.Name()) : ExistingSchema::kNotFound;
    bool indexes_only = false;
    if (row != ExistingSchema::kNotFound) {
      bits = CompareWithExistingColumn(field, settings_, snapshot, row);
      if (!forced_ && (bits & column_change::kDropDefault) != 0) {
        // SQL Server drops a default by its constraint name, which the snapshot row supplies;
        // PostgreSQL drops it through the column, so the name stays empty.
        const std::u16string_view default_name =
            side.dialect == kDialectSqlServer ? snapshot.columns->ThirdName(row) : std::u16string_view();
        side.column_changes->Append(BuildDropDefault(side.dialect, table_, default_name, field.Name()));
      }
      if ((bits & kAltering) != 0) {
        Report(side, field, bits);
        AlterColumn(side, field, bits);
      }
    } else {
      // Without a stored row everything counts as changed. A rename below replaces these bits with
      // the result of a real comparison.
      bits = kAltering | (has_default ? column_change::kSetDefault : 0);
      uint32_t position = 0;
      SystemNamedColumn system_column;
      if (side.exists && FindSystemNamedColumn(field, snapshot, position, system_column)) {
        // The column of a newly mapped user attribute takes over the
        // placeholder column, keeping its values.
        side.renames->Append(BuildRenameColumn(side.dialect, table_, system_column.column, field.Name()));
        // The snapshot still knows the column by its placeholder name, so the row comes from
        // `position` and not from a lookup of the new name.
        bits = CompareWithExistingColumn(field, settings_, snapshot, position);
        if ((bits & kAltering) != 0) {
          Report(side, field, bits);
          AlterColumn(side, field, bits);
        }
      } else {
        AppendNewColumn(side, field);
        // On a stored table the default is written into the ADD itself. For a field with a
        // default, indexes_only then becomes true and the separate set-default statement below is
        // skipped. On a new table it stays false, and the default is queued as its own statement.
        if (side.exists && has_default) {
          AppendDefaultSql(field, settings_, side.table_text, true);
          indexes_only = true;
        }
      }
    }
    if (!indexes_only && ((bits & column_change::kSetDefault) != 0 || (forced_ && has_default))) {
      std::u16string literal;
      AppendDefaultSql(field, settings_, literal, false);
      side.column_changes->Append(BuildSetDefault(side.dialect, table_, field.Name(), literal, nullptr));
    }
    const bool rebuild = (bits & column_change::kRebuild) != 0;
    (void)BuildIndexes(field, side.dialect, *side.indexes, side.index_drops, side.first_index_drop, snapshot, forced_,
                       side.archive, rebuild);
    // The archive table gets indexes but no constraints from its fields.
    if (!side.archive) {
      (void)BuildConstraints(field, settings_, side.dialect, *side.keys, side.late_constraint, side.constraint_drops,
                             side.first_constraint_drop, snapshot, forced_, rebuild);
    }
  }

  // Run once per side, since the texts are moved out. A new table needs its closing parenthesis.
  // For a stored one, first_column still being true means that no column was added and table_text
  // is a bare head, which is discarded.
  void Store(TableSide& side) {
    SqlStatementList& table_list = side.archive ? lists_.archive_table : lists_.main_table;
    if (!side.exists) {
      side.table_text.push_back(u')');
      table_list.Append(std::move(side.table_text));
    } else if (!side.first_column) {
      table_list.Append(std::move(side.table_text));
    }
    if (!side.first_index_drop) {
      (side.archive ? lists_.archive_index_drops : lists_.main_index_drops).Append(std::move(side.index_drops));
    }
    // Main lists without a test of the side, because these two texts are written for the main
    // table alone.
    if (!side.first_constraint_drop) lists_.main_constraint_drops.Append(std::move(side.constraint_drops));
    if (!side.late_constraint.empty()) lists_.main_late_constraints.Append(std::move(side.late_constraint));
  }

  void QueueTimeFix(TableSide& side) {
    // A short time type on PostgreSQL keeps no date to fix.
    if (side.dialect == kDialectPostgreSql && settings_.usesmalldatetime) return;
    std::vector<std::u16string_view> columns;
    // Entries can be null, and a listed field counts only if it has a column and its type is still
    // kTime. One statement covers all columns found.
    for (FieldDefinition* field : array_.settings->time_fields) {
      if (field != nullptr && HasColumn(*field) && field->DataType() == data_type::kTime) {
        columns.push_back(field->Name());
      }
    }
    if (!columns.empty()) side.column_changes->Append(TimeFixText(side.dialect, table_, columns));
  }

  void ReportMissingProcedure(const ExistingSchema& main_snapshot) {
    const std::u16string* procedure = array_.ProcedureName();
    // An array that names no procedure has nothing to report.
    if (procedure == nullptr) return;
    const std::u16string key = SchemaLookupName(main_snapshot.dialect, *procedure);
    // A function of that name satisfies the setting as well as a procedure does.
    if (main_snapshot.FindProcedure(key) != ExistingSchema::kNotFound ||
        main_snapshot.FindFunction(key) != ExistingSchema::kNotFound) {
      return;
    }
    // The stem is the table name without its prefix. The minimum keeps substr within range: with a
    // prefix of 4 characters and a name of 2 it starts at 2 and gives an empty stem, where
    // starting at 4 would throw.
    std::u16string detail(table_.substr(std::min(table_.size(), kArrayTablePrefix.size())));
    detail.append(u" => ").append(*procedure);
    (void)log_.LogWide(kMsgArrayProcedureMissing, detail);
  }

  ArrayDefinition& array_;
  // Must stay declared before catalog_, which is initialised from it; members are initialised in
  // the order of declaration.
  DefinitionContext& context_;
  RoleCatalog& catalog_;
  NodeSchemaLists& lists_;
  NSquemot::GeneralLog& log_;
  bool forced_;
  std::u16string_view table_;
  ColumnSettings settings_;
  TableSide main_;
  TableSide archive_;
};

}  // namespace

bool ArrayDefinition::GenerateSchema(NSquemot::GeneralLog& log, ExistingSchema& main_snapshot,
                                     ExistingSchema& archive_snapshot, bool& changed, bool forced_rebuild) {
  // Has to precede the generator, whose constructor already dereferences `settings`.
  if (!settings) return false;
  ArraySchemaGenerator generator(*this, log, forced_rebuild);
  // The general part of the node runs only after the array's own tables, procedures and views
  // succeeded.
  if (!generator.Generate(main_snapshot, archive_snapshot, changed)) return false;
  return NodeDefinition::GenerateSchema(log, main_snapshot, archive_snapshot, changed, forced_rebuild);
}

}  // namespace vantorel
