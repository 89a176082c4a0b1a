/*
 * Writes the ALTER TABLE statements for primary and foreign keys and the CREATE UNIQUE INDEX
 * statements, leaving out what a snapshot already holds. AppendKeys passes over the columns once
 * for the primary key and once for the foreign keys, gathers additions in one statement and
 * removals in one drop part, and queues them at the end. Presence is judged by name; member
 * columns are not compared. The drop list has to run before the key list, because a primary key
 * can be dropped and added again under one name.
 */
#include "database/ddl/sql_names.h"
#include "database/ddl/sql_statement_list.h"
#include "database/ddl/sql_table_def.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/schema_lookup_name.h"

namespace vantorel {
namespace {

// Without a snapshot this answers false, as the two lookups below do, so the builders take
// everything as absent.
bool HasConstraint(const ExistingSchema* snapshot, std::u16string_view name) {
  return snapshot != nullptr &&
         snapshot->FindConstraint(SchemaLookupName(snapshot->dialect, name)) != ExistingSchema::kNotFound;
}

bool HasKeyIndex(const ExistingSchema* snapshot, std::u16string_view table, std::u16string_view index) {
  return snapshot != nullptr && snapshot->HasIndexNamed(table, index);
}

bool IsClusteredOnKey(const ExistingSchema* snapshot, std::u16string_view table, std::u16string_view key) {
  return snapshot != nullptr && snapshot->IsClusteredOnKey(SchemaLookupName(snapshot->dialect, table),
                                                           SchemaLookupName(snapshot->dialect, key));
}

}  // namespace

bool SqlTableDef::AppendKeys(SqlStatementList& key_list, const ExistingSchema* snapshot, bool rebuild,
                             SqlStatementList* drop_list) const {
  const uint8_t sql_dialect = dialect();
  const bool postgres = sql_dialect == kDialectPostgreSql;
  // With rebuild the lookups through this pointer find nothing, so keys are written as for a new
  // table.
  const ExistingSchema* consulted = rebuild ? nullptr : snapshot;

  std::u16string statement = u"ALTER TABLE ";
  AppendIdentifier(statement, name_, sql_dialect);
  statement.append(u" ADD ");
  bool added = false;
  std::u16string without_cluster;
  const auto set_without_cluster = [&] {
    without_cluster = u"ALTER TABLE ";
    AppendIdentifier(without_cluster, name_, sql_dialect);
    without_cluster.append(u" SET WITHOUT CLUSTER");
  };

  // The primary key: every column marked as a member, in column order.
  const std::u16string primary_key_name = u"pk_" + name_;
  // A database from before the table's key became nonclustered still has
  // the table clustered on it. PostgreSQL drops the clustering in place;
  // SQL Server only by dropping the key and adding it again.
  const bool clustered_in_place = (flags_ & kClusteredPrimaryKey) == 0 && consulted != nullptr &&
                                  HasConstraint(consulted, primary_key_name) &&
                                  IsClusteredOnKey(consulted, name_, primary_key_name);
  // Without a drop list the old key would stay, and adding one of the same name would fail, so the
  // key is then left alone.
  const bool add_key_again = clustered_in_place && !postgres && drop_list != nullptr;
  std::u16string drop_part;
  // The part follows "ALTER TABLE t DROP": two keys become " CONSTRAINT a, DROP CONSTRAINT b" on
  // PostgreSQL and " CONSTRAINT a, CONSTRAINT b" on SQL Server, which takes one DROP for the list.
  auto drop = [&](const std::u16string& key_name) {
    if (!drop_part.empty()) drop_part.append(postgres ? u", DROP" : u",");
    drop_part.append(u" CONSTRAINT ");
    AppendIdentifier(drop_part, key_name, sql_dialect);
  };
  if (add_key_again) drop(primary_key_name);
  bool primary_key_open = false;
  for (const auto& column : columns_) {
    if ((column->flags & SqlColumnDef::kPrimaryKey) == 0) continue;
    if (!primary_key_open) {
      // A key already stored under this name ends the loop before anything is written, unless it
      // was just put in the drop part.
      if (HasConstraint(consulted, primary_key_name) && !add_key_again) break;
      statement.append(u"CONSTRAINT ");
      AppendIdentifier(statement, primary_key_name, sql_dialect);
      statement.append(u" PRIMARY KEY ");
      if ((flags_ & kClusteredPrimaryKey) == 0) {
        if (postgres) {
          set_without_cluster();
        } else {
          // SQL Server clusters a primary key by default, so the nonclustered form has to be
          // spelled out.
          statement.append(u"NONCLUSTERED");
        }
      }
      statement.push_back(u'(');
      primary_key_open = true;
      added = true;
    } else {
      statement.append(u", ");
    }
    AppendIdentifier(statement, column->name, sql_dialect);
  }
  if (primary_key_open) statement.push_back(u')');
  // Here the key already exists, so the loop above broke off without asking for this statement.
  if (clustered_in_place && postgres) set_without_cluster();

  // Foreign keys, one per column or one per non-zero group; the stale ones are
  // collected into the drop part.
  for (size_t i = 0; i < columns_.size(); ++i) {
    const SqlColumnDef& column = *columns_[i];
    const std::u16string key_name = u"fk_" + name_ + u"_" + column.name;
    if (column.referenced_column == nullptr) {
      if (HasConstraint(snapshot, key_name)) drop(key_name);
      continue;
    }
    if ((flags_ & kForeignKeys) == 0) {
      if (HasConstraint(consulted, key_name)) drop(key_name);
      continue;
    }
    // Group 0 gives the column a key of its own. For table t with a in group 1, b in group 0 and c
    // in group 1, all referencing, a writes fk_t_a over (a, c), b writes fk_t_b over (b), and c is
    // passed over because a has its group.
    const uint8_t group = column.foreign_key_group;
    bool earlier_in_group = false;
    for (size_t j = 0; j < i && group != 0; ++j)
      earlier_in_group = earlier_in_group || columns_[j]->foreign_key_group == group;
    if (earlier_in_group || HasConstraint(consulted, key_name)) continue;

    // The later members of the group that can take part in the key.
    std::vector<const SqlColumnDef*> members{&column};
    for (size_t j = i + 1; j < columns_.size() && group != 0; ++j) {
      if (columns_[j]->foreign_key_group == group && columns_[j]->referenced_column != nullptr) {
        members.push_back(columns_[j].get());
      }
    }
    // PostgreSQL wants ADD before each constraint, SQL Server only once; the first one uses the
    // ADD the statement began with.
    if (added) statement.append(postgres ? u", ADD " : u", ");
    statement.append(u"CONSTRAINT ");
    AppendIdentifier(statement, key_name, sql_dialect);
    statement.append(u" FOREIGN KEY (");
    for (size_t m = 0; m < members.size(); ++m) {
      if (m > 0) statement.append(u", ");
      AppendIdentifier(statement, members[m]->name, sql_dialect);
    }
    statement.append(u") REFERENCES ");
    // The table comes from the first member alone, so all members of a group have to reference the
    // same one; the loop below keeps member order so that the two column lists pair up.
    const SqlTableDef* referenced_table = column.referenced_column->table;
    AppendIdentifier(statement, referenced_table != nullptr ? referenced_table->Name() : std::u16string(), sql_dialect);
    statement.push_back(u'(');
    for (size_t m = 0; m < members.size(); ++m) {
      if (m > 0) statement.append(u", ");
      AppendIdentifier(statement, members[m]->referenced_column->name, sql_dialect);
    }
    statement.push_back(u')');
    added = true;
  }

  bool dropped = false;
  if (drop_list != nullptr && !drop_part.empty()) {
    std::u16string drop_statement = u"ALTER TABLE ";
    AppendIdentifier(drop_statement, name_, sql_dialect);
    drop_statement.append(u" DROP");
    drop_statement.append(drop_part);
    drop_list->Append(std::move(drop_statement));
    dropped = true;
  }
  if (added) key_list.Append(std::move(statement));
  // Tested before the move, since a moved-from string has no guaranteed content; queued after the
  // key so that it runs second.
  const bool unclustered = !without_cluster.empty();
  if (unclustered) key_list.Append(std::move(without_cluster));
  return added || dropped || unclustered;
}

bool SqlTableDef::AppendUniqueIndexes(SqlStatementList& index_list, const ExistingSchema* snapshot,
                                      bool rebuild) const {
  const uint8_t sql_dialect = dialect();
  const ExistingSchema* consulted = rebuild ? nullptr : snapshot;
  bool queued = false;
  auto append = [&](std::u16string_view prefix, const std::vector<size_t>& positions) {
    if (positions.empty()) return;
    std::u16string index_name(prefix);
    index_name.append(name_).append(u"_unique");
    // Returns from the lambda only, so the other unique index is still considered.
    if (HasKeyIndex(consulted, name_, index_name)) return;
    std::u16string text = u"CREATE UNIQUE INDEX ";
    AppendIdentifier(text, index_name, sql_dialect);
    text.append(u" ON ");
    AppendIdentifier(text, name_, sql_dialect);
    text.push_back(u'(');
    for (size_t i = 0; i < positions.size(); ++i) {
      if (i > 0) text.append(u", ");
      AppendIdentifier(text, columns_[positions[i]]->name, sql_dialect);
    }
    text.push_back(u')');
    // The clause follows the column list and needs PostgreSQL 15 or later.
    if (sql_dialect == kDialectPostgreSql && unique_nulls_not_distinct()) text.append(u" NULLS NOT DISTINCT");
    index_list.Append(std::move(text));
    queued = true;
  };
  append(u"i_", unique_index_columns_);
  append(u"pki_", primary_unique_index_columns_);
  return queued;
}

}  // namespace vantorel
