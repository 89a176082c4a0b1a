/*
 * Writes the SQL that adds and drops the constraints of one column; nothing is executed here.
 * BuildConstraints goes through primary key, reference and unique constraint, and a
 * ConstraintWriter collects the additions in a text of its own while drops go straight into the
 * caller's text. That drop text and its first_drop flag are shared by the columns of a table, so
 * the same pair must be passed for each of them, with first_drop true at the start.
 */
#include "definitions/columns/column_constraints.h"

#include "database/ddl/sql_statement_list.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/schema_lookup_name.h"
#include "definitions/columns/column_names.h"
#include "definitions/columns/column_references.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/node_definition.h"

namespace vantorel {
namespace {

// Serves one column during one call. It keeps views and references to the field's names, the drop
// text and the snapshot, so it must not outlive them.
class ConstraintWriter {
 public:
  ConstraintWriter(const FieldDefinition& field, uint8_t dialect, std::u16string& drop_text, bool& first_drop,
                   const ExistingSchema& snapshot, bool forced)
      : table_(field.node().TableName()),
        column_(field.Name()),
        postgres_(dialect == kDialectPostgreSql),
        drop_text_(drop_text),
        first_drop_(first_drop),
        snapshot_(snapshot),
        forced_(forced) {}

  std::u16string Name(std::u16string_view prefix) const { return ColumnObjectName(prefix, table_, column_); }

  bool Exists(const std::u16string& name) const {
    // With forced the answer is false without a lookup. That one condition makes DropIfExists do
    // nothing and lets the wanted constraints be added. Otherwise the name is first put into the
    // form used for lookups in the snapshot's dialect.
    return !forced_ && snapshot_.FindConstraint(SchemaLookupName(snapshot_.dialect, name)) != ExistingSchema::kNotFound;
  }

  // Starts one constraint of the column's ADD text; the caller appends its body.
  void Add(const std::u16string& name) {
    if (add_text_.empty()) {
      add_text_ = u"ALTER TABLE ";
      add_text_.append(table_).append(u" ADD CONSTRAINT ");
    } else {
      // PostgreSQL wants ADD repeated for each constraint, while SQL Server takes one ADD followed
      // by a list.
      add_text_.append(postgres_ ? u", ADD CONSTRAINT " : u", CONSTRAINT ");
    }
    add_text_.append(name);
  }

  void AddForeignKey(const std::u16string& name, const ReferencedColumn& target) {
    Add(name);
    add_text_.append(u" FOREIGN KEY (").append(column_).append(u") REFERENCES ");
    add_text_.append(target.table).append(u"(").append(target.column).append(u")");
    // The key is still checked at once by default; DEFERRABLE merely allows a transaction to
    // postpone the check.
    if (postgres_) add_text_.append(u" DEFERRABLE");
  }

  void AddUnique(const std::u16string& name) {
    Add(name);
    add_text_.append(postgres_ ? u" UNIQUE NULLS NOT DISTINCT (" : u" UNIQUE (").append(column_).append(u")");
  }

  void AddPrimaryKey(const std::u16string& name) {
    Add(name);
    add_text_.append(u" PRIMARY KEY (").append(column_).append(u")");
  }

  void Drop(const std::u16string& name) {
    // The flag belongs to the caller, so a later column's writer continues the statement with a
    // comma. The first drop assigns the text and thereby discards whatever it held before.
    if (first_drop_) {
      drop_text_ = u"ALTER TABLE ";
      drop_text_.append(table_).append(u" DROP CONSTRAINT ");
      first_drop_ = false;
    } else {
      drop_text_.append(postgres_ ? u", DROP CONSTRAINT " : u", CONSTRAINT ");
    }
    drop_text_.append(name);
    // Tracks this column alone; first_drop_ can't serve for that, since an earlier column may have
    // cleared it.
    dropped_ = true;
  }

  void DropIfExists(const std::u16string& name) {
    if (Exists(name)) Drop(name);
  }

  std::u16string& add_text() { return add_text_; }
  bool dropped() const { return dropped_; }

 private:
  std::u16string_view table_;
  std::u16string_view column_;
  bool postgres_;
  std::u16string& drop_text_;
  bool& first_drop_;
  const ExistingSchema& snapshot_;
  bool forced_;
  std::u16string add_text_;
  bool dropped_ = false;
};

}  // namespace

bool BuildConstraints(const FieldDefinition& field, const ColumnSettings& settings, uint8_t dialect,
                      SqlStatementList& key_list, std::u16string& primary_key_text, std::u16string& drop_text,
                      bool& first_drop, const ExistingSchema& snapshot, bool forced, bool rebuild) {
  // Stands before the writer is used, so a refused name leaves the caller's texts and flag as they
  // were.
  if (!CheckColumnObjectNames(field, dialect)) return false;
  ConstraintWriter writer(field, dialect, drop_text, first_drop, snapshot, forced);

  bool primary_key = false;
  if (field.IsPrimaryKey()) {
    const std::u16string name = writer.Name(u"pk_");
    if (writer.Exists(name)) return false;
    writer.AddPrimaryKey(name);
    primary_key = true;
  }

  const ColumnReference reference = ReferenceOf(field);
  if (reference == ColumnReference::kPairedJoin) {
    // A paired join gets no foreign key; one that exists under this name is removed.
    writer.DropIfExists(writer.Name(ReferencePrefix(reference)));
  } else if (reference != ColumnReference::kNone) {
    const std::u16string name = writer.Name(ReferencePrefix(reference));
    if (settings.memory_optimized_ready) {
      writer.DropIfExists(name);
    } else if (!writer.Exists(name)) {
      writer.AddForeignKey(name, ReferencedColumnOf(field, reference));
    }
  }

  const std::u16string unique_name = writer.Name(u"uq_");
  if (field.IsUnique()) {
    if (!writer.Exists(unique_name)) {
      writer.AddUnique(unique_name);
    } else if (rebuild) {
      // The drop and the new constraint use the same name but land in different texts, so the drop
      // text has to run before the additions.
      writer.Drop(unique_name);
      writer.AddUnique(unique_name);
    }
  } else {
    writer.DropIfExists(unique_name);
  }

  // Taken before the text is moved out, because a moved-from string can't be relied on to tell
  // whether it was empty.
  const bool added = !writer.add_text().empty();
  if (added) {
    if (primary_key) {
      // The column's additions form one statement, so a foreign key or unique constraint added
      // along with the primary key travels in this text too. It is assigned, not appended, and
      // replaces earlier content.
      primary_key_text = std::move(writer.add_text());
    } else {
      key_list.Append(std::move(writer.add_text()));
    }
  }
  return added || writer.dropped();
}

}  // namespace vantorel
