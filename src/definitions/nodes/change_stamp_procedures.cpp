// The change-stamp procedures pi_<id> in both dialects, and the attached
// node's generation of them.
#include "definitions/nodes/change_stamp_procedures.h"

#include <array>

#include "database/odbc/db_connect_params.h"
#include "database/routines/routine_emitter.h"
#include "database/schema/existing_schema.h"
#include "database/sync/routine_sync.h"
#include "definitions/arrays/node_schema_lists.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/role_settings.h"
#include "definitions/values/data_type.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

// Reported with the node's id in two cases: the root array has no stamp column, or the join chain
// does not end at a stored key.
constexpr uint32_t kMsgNoStampField = 1000079;

// Folds A to Z in `a` only, so `b` must already be lowercase: "XC_ChDt" equals "xc_chdt", but an
// uppercase letter in `b` never matches. Letters outside ASCII must agree exactly.
bool EqualsAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (x != b[i]) return false;
  }
  return true;
}

// The T-SQL parameter of a role.
std::u16string_view ParameterOf(StampRole role) {
  switch (role) {
    case StampRole::kChangeDate:
      return u"chdt";
    case StampRole::kChangeTime:
      return u"chtm";
    case StampRole::kLastAuthor:
      return u"userid";
    case StampRole::kReadingAuthor:
      return u"impers";
    // A column without a role has no parameter. ListsOf copies such columns before it gets to
    // StampValue, so the empty name does not end up in a text.
    case StampRole::kNone:
      break;
  }
  return u"";
}

// How a dialect writes the pieces the texts share.
struct Flavor {
  std::u16string dbo;    // "dbo." or nothing
  std::u16string key;    // "@key" or "pi_<id>.key"
  std::u16string outer;  // "" or "t0.": the main UPDATE's own columns
  bool postgres = false;
  std::u16string routine;  // "pi_<id>"
};

// T-SQL marks a parameter with @, while PostgreSQL gets it qualified by the routine: userid
// becomes @userid or pi_12.userid. The qualification keeps the parameter chdt apart from a column
// of the same name.
std::u16string Parameter(const Flavor& flavor, std::u16string_view name) {
  if (!flavor.postgres) return u"@" + std::u16string(name);
  return flavor.routine + u"." + std::u16string(name);
}

// The value a stamp column takes: the parameter, cast on PostgreSQL to the
// column's type (there is no time <> timestamp operator).
std::u16string StampValue(const Flavor& flavor, const StampColumn& column) {
  std::u16string parameter = Parameter(flavor, ParameterOf(column.role));
  // GenerateSchema sets a type for date and time stamps only, so a Date column gives
  // CAST(pi_12.chdt AS Date), while the author stamps stay bare parameters.
  if (!flavor.postgres || column.postgres_type.empty()) return parameter;
  return u"CAST(" + parameter + u" AS " + column.postgres_type + u")";
}

// "t" + n.
std::u16string Alias(size_t number) {
  std::u16string alias = u"t";
  for (char c : std::to_string(number)) alias.push_back(static_cast<char16_t>(c));
  return alias;
}

// The parts of the two statements that pick the documents. `main` begins with the bracket that
// closes the caller's "WHERE (" and goes on with AND; `archive` follows the join of t0 with ti1
// and brings any further joins and the WHERE.
struct LinkTexts {
  std::u16string main;
  std::u16string archive;
};

// Chooses the text by where the join key can be reached: in the root table, in the key owner's own
// table, or over a chain of attached nodes. In the archive text t0 is the root table; t1 is the
// table holding the join key, unless that is the root itself.
LinkTexts BuildLink(const StampLink& link, const Flavor& flavor) {
  const std::u16string& k = link.join_key;
  const std::u16string where_key = u"\nWHERE t1." + k + u" = " + flavor.key;
  LinkTexts texts;
  if (link.stored_in_owner) {
    if (link.owner_is_root) {
      // The root row itself holds the key, so neither a subquery nor a join is needed. For a key
      // column k, SQL Server gets ") AND k = @key" and PostgreSQL ") AND t0.k = pi_12.key".
      texts.main = u") AND " + flavor.outer + k + u" = " + flavor.key;
      texts.archive = u"\nWHERE t0." + k + u" = " + flavor.key;
    } else {
      if (flavor.postgres) {
        texts.main = u") AND t0.pdk IN (\nSELECT DISTINCT t1.tdk\nFROM " + link.owner_table + u" AS t1 WHERE t1." + k +
                     u" = " + flavor.key + u")";
      } else {
        texts.main =
            u") AND pdk IN (\nSELECT DISTINCT tdk\nFROM dbo." + link.owner_table + u" WHERE " + k + u" = @key)";
      }
      // Several owner rows with this key can belong to one document. The join then repeats the t0
      // row, and the caller's SELECT DISTINCT folds the copies into one.
      texts.archive = u"\nJOIN " + flavor.dbo + link.owner_table + u" AS t1\nON t0.pdk = t1.tdk" + where_key;
    }
    return texts;
  }
  std::u16string joins;
  // The walk goes from the join key towards the root, but an ON clause can only use tables named
  // before it, so each piece is put in front of the earlier ones. With steps A and B, and B's key
  // in the root, the result is B AS t2 joined to t0, then A AS t1 joined to t2.
  for (size_t index = 0; index < link.chain.size(); ++index) {
    const ChainStep& step = link.chain[index];
    const std::u16string alias = Alias(index + 1);
    const std::u16string next_alias = Alias(index + 2);
    std::u16string piece = u"\nJOIN " + flavor.dbo + step.table + u" AS " + alias;
    if (step.key_in_root) {
      piece += u"\nON t0.";
    } else {
      // The key field lies in the next step's table or, after the last step, in end_table, which
      // takes the alias following the chain's own.
      piece.append(u"\nON ").append(next_alias).append(u".");
    }
    piece.append(step.key_field).append(u" = ").append(alias).append(u".").append(step.join_target);
    joins.insert(0, piece);
  }
  // BuildChain succeeds only after adding a step, so GenerateSchema does not come here with an
  // empty chain.
  if (link.chain.empty()) return texts;
  const ChainStep& last = link.chain.back();
  if (last.key_in_root) {
    texts.archive = joins + where_key;
    // The same joins as a subquery: its first JOIN opens the FROM, and the
    // first ON clause (the one that reaches the root) goes.
    std::u16string sub = texts.archive;
    // The five characters replaced are the line break and JOIN. One step gives "FROM A AS t1" and
    // the WHERE; two steps give "FROM B AS t2", the join of A AS t1 with its own ON, and the
    // WHERE.
    const size_t join = sub.find(u"\nJOIN");
    if (join != std::u16string::npos) sub.replace(join, 5, u"\nFROM");
    // A table straight after FROM takes no ON clause; the IN comparison outside the subquery now
    // makes this link to the root. The line break before the clause stays, so the following JOIN
    // or WHERE still starts on its own line.
    const size_t on = sub.find(u"ON");
    if (on != std::u16string::npos) {
      const size_t line_end = sub.find(u'\n', on);
      sub.erase(on, line_end == std::u16string::npos ? std::u16string::npos : line_end + 1 - on);
    }
    // The key field holds the key of the table the last step joined, so the
    // subquery answers that table's key (t1 only for a chain of one step).
    texts.main = u") AND " + flavor.outer + last.key_field + u" IN (\nSELECT DISTINCT " + Alias(link.chain.size()) +
                 u"." + last.join_target + sub + u")";
  } else {
    // For two steps this is t3, the alias the last step's ON clause already uses. That is why
    // end_table must be named before the joins; its tdk then leads to the root's pdk.
    const std::u16string j = Alias(link.chain.size() + 1);
    texts.main = u") AND " + flavor.outer + u"pdk IN (\nSELECT DISTINCT " + j + u".tdk\nFROM " + flavor.dbo +
                 link.end_table + u" AS " + j + joins + where_key + u")";
    texts.archive =
        u"\nJOIN " + flavor.dbo + link.end_table + u" AS " + j + u"\nON " + j + u".tdk = t0.pdk" + joins + where_key;
  }
  return texts;
}

// One column list in four forms. The insert and select lists start with a comma because __histdt__
// and its value stand before them; the other two start without a separator.
struct StampColumnLists {
  std::u16string assignments;
  std::u16string conditions;
  std::u16string insert_columns;
  std::u16string select_values;
};

// Each column adds one entry to both the insert and the select list in the same pass, which keeps
// columns and values aligned. For title without a role and chdt on SQL Server, the insert list is
// ", title, chdt", the select list ", t0.title, @chdt", the assignment "chdt = @chdt" and the
// condition "chdt <> @chdt".
StampColumnLists ListsOf(const ChangeStampInputs& inputs, const Flavor& flavor) {
  StampColumnLists lists;
  for (const StampColumn& column : inputs.columns) {
    lists.insert_columns += u", " + column.name;
    if (column.role == StampRole::kNone) {
      lists.select_values += u", t0." + column.name;
      continue;
    }
    const std::u16string value = StampValue(flavor, column);
    if (!lists.assignments.empty()) lists.assignments += u", ";
    // The assigned column stays without the t0. prefix even on PostgreSQL, which accepts no table
    // alias before a column in SET.
    lists.assignments += column.name + u" = " + value;
    // Both callers put these conditions in brackets, since the key test follows with AND, which
    // binds more tightly than OR.
    if (!lists.conditions.empty()) lists.conditions += u" OR ";
    lists.conditions += flavor.outer + column.name + u" <> " + value;
    lists.select_values += u", " + value;
  }
  return lists;
}

}  // namespace

// The whole name must match, whatever its case: XC_LAUTH is a last author, chdt2 has no role. New
// entries in the table must be lowercase for EqualsAscii to find them.
StampRole StampRoleOf(std::u16string_view name) {
  static constexpr std::array<std::pair<std::u16string_view, StampRole>, 12> kNames{{
      {u"chdt", StampRole::kChangeDate},
      {u"xc_chdt", StampRole::kChangeDate},
      {u"chtm", StampRole::kChangeTime},
      {u"xc_chtm", StampRole::kChangeTime},
      {u"lath", StampRole::kLastAuthor},
      {u"lauth", StampRole::kLastAuthor},
      {u"xc_lath", StampRole::kLastAuthor},
      {u"xc_lauth", StampRole::kLastAuthor},
      {u"rath", StampRole::kReadingAuthor},
      {u"rauth", StampRole::kReadingAuthor},
      {u"xc_rath", StampRole::kReadingAuthor},
      {u"xc_rauth", StampRole::kReadingAuthor},
  }};
  for (const auto& [known, role] : kNames) {
    if (EqualsAscii(name, known)) return role;
  }
  return StampRole::kNone;
}

// GenerateSchema asks this before it builds any text: without a stamp the assignments and
// conditions would be empty, and the UPDATE would have nothing after SET.
bool HasStampColumn(const ChangeStampInputs& inputs) {
  for (const StampColumn& column : inputs.columns) {
    if (column.role != StampRole::kNone) return true;
  }
  return false;
}

ChangeStampTexts SqlServerChangeStampTexts(const ChangeStampInputs& in) {
  const Flavor flavor{u"dbo.", u"@key", u"", false, u"pi_" + in.id};
  const StampColumnLists lists = ListsOf(in, flavor);
  const LinkTexts link = BuildLink(in.link, flavor);
  // Only @chdt follows the setting; @chtm and the archive's @dt are DateTime either way.
  const std::u16string d = in.small_date_time ? u"SmallDateTime" : u"DateTime";
  const std::u16string r = in.root_table;
  const std::u16string s = in.stem;
  const std::u16string head = u"CREATE PROCEDURE pi_" + in.id + u"\n@key\tBigInt,\n@chdt\t" + d +
                              u",\n@chtm\tDateTime,\n@userid\tBigInt,\n@impers\tBigInt";
  ChangeStampTexts texts;
  texts.main = head + u"\nAS\nUPDATE dbo." + r + u" SET " + lists.assignments + u"\nWHERE (" + lists.conditions +
               link.main + u"\nRETURN @@ERROR\n";
  // The order of the two inserts matters. The first copies each linked document's newest version
  // up to @dt to a row at @dt; the second finds documents by that row. With versions at days 1 and
  // 5 and @dt at day 7, the day 5 row is copied to day 7, and a newest history entry from day 5
  // gains one for day 7. A repeat at day 7 adds nothing, as the newest is then @dt itself. @@ERROR
  // is saved at once because the next statement resets it.
  texts.archive = head + u",\n@dt\t\tDateTime\nAS\nDECLARE @err Int\nINSERT INTO dbo." + r + u" (__histdt__" +
                  lists.insert_columns + u")\nSELECT DISTINCT @dt" + lists.select_values + u"\nFROM dbo." + r +
                  u" AS t0\nJOIN (\n\tSELECT pdk, MAX(__histdt__) AS __histdt__\n\tFROM dbo." + r +
                  u"\n\tWHERE __histdt__<= @dt\n\tGROUP BY pdk) AS ti1\nON t0.pdk = ti1.pdk AND t0.__histdt__ = "
                  u"ti1.__histdt__ AND t0.__histdt__ <> @dt" +
                  link.archive + u"\nSET @err = @@ERROR\nIF @err <> 0 RETURN @err\nINSERT INTO dbo.ht_" + s +
                  u" (dkey, userid, __histdt__)\nSELECT DISTINCT t0.pdk, @userid, @dt\nFROM dbo." + r +
                  u" AS t0\nJOIN (\n\tSELECT ti1.dkey\n\tFROM dbo.ht_" + s +
                  u" AS ti1\n\tJOIN (\n\t\tSELECT dkey, MAX(__histdt__) AS __histdt__\n\t\tFROM dbo.ht_" + s +
                  u"\n\t\tWHERE __histdt__ <= @dt\n\t\tGROUP BY dkey) AS ti2\n\tON ti1.dkey = ti2.dkey AND "
                  u"ti1.__histdt__ = ti2.__histdt__ AND ti1.__histdt__ <> @dt) AS ti\nON t0.pdk = ti.dkey\nWHERE "
                  u"t0.__histdt__ = @dt\nRETURN @@ERROR\n";
  return texts;
}

// The parameters keep the order of the SQL Server head, with dt last and only for the archive, so
// a change to one dialect's list has to be made in the other too.
RoutineDescriptor ChangeStampRoutine(std::u16string_view id, bool archive) {
  RoutineDescriptor routine{u"pi_" + std::u16string(id),
                            true,
                            {{u"key", RoutineType::kBigInt},
                             {u"chdt", RoutineType::kTimestamp},
                             {u"chtm", RoutineType::kTimestamp},
                             {u"userid", RoutineType::kBigInt},
                             {u"impers", RoutineType::kBigInt}},
                            {}};
  if (archive) routine.parameters.push_back({u"dt", RoutineType::kTimestamp});
  return routine;
}

ChangeStampTexts PostgresChangeStampTexts(const ChangeStampInputs& in) {
  const std::u16string routine_name = u"pi_" + in.id;
  // The UPDATE here has the alias t0, so its own columns carry that prefix in the conditions and
  // in the link text, which keeps them distinct from columns of the subqueries.
  const Flavor flavor{u"", routine_name + u".key", u"t0.", true, routine_name};
  const StampColumnLists lists = ListsOf(in, flavor);
  const LinkTexts link = BuildLink(in.link, flavor);
  const std::u16string r = in.root_table;
  const std::u16string ht = u"ht_" + in.stem;
  const std::u16string dt = routine_name + u".dt";
  ChangeStampTexts texts;
  {
    const RoutineDescriptor routine = ChangeStampRoutine(in.id, false);
    const std::u16string statements =
        u"  UPDATE " + r + u" AS t0 SET " + lists.assignments + u"\n  WHERE (" + lists.conditions + link.main + u";";
    texts.main = PostgresCreateText(routine, PostgresRoutineSource(routine, u"", statements));
  }
  {
    const RoutineDescriptor routine = ChangeStampRoutine(in.id, true);
    // Same two inserts in the same order as on SQL Server, but without an error test between them:
    // a failing statement raises an error in PostgreSQL, so the second insert is not reached.
    const std::u16string statements =
        u"  INSERT INTO " + r + u" (__histdt__" + lists.insert_columns + u")\n  SELECT DISTINCT " + dt +
        lists.select_values + u"\n  FROM " + r +
        u" AS t0\n  JOIN (\n\tSELECT pdk, MAX(__histdt__) AS __histdt__\n\tFROM " + r + u"\n\tWHERE __histdt__ <= " +
        dt + u"\n\tGROUP BY pdk) AS ti1\n  ON t0.pdk = ti1.pdk AND t0.__histdt__ = " +
        u"ti1.__histdt__ AND t0.__histdt__ <> " + dt + link.archive + u";\n  INSERT INTO " + ht +
        u" (dkey, userid, __histdt__)\n  SELECT DISTINCT t0.pdk, " + routine_name + u".userid, " + dt + u"\n  FROM " +
        r + u" AS t0\n  JOIN (\n\tSELECT ti1.dkey\n\tFROM " + ht + u" AS ti1\n\tJOIN (\n\t\tSELECT dkey, " +
        u"MAX(__histdt__) AS __histdt__\n\t\tFROM " + ht + u"\n\t\tWHERE __histdt__ <= " + dt +
        u"\n\t\tGROUP BY dkey) AS ti2\n\tON ti1.dkey = ti2.dkey AND ti1.__histdt__ = ti2.__histdt__ AND " +
        u"ti1.__histdt__ <> " + dt + u") AS ti\n  ON t0.pdk = ti.dkey\n  WHERE t0.__histdt__ = " + dt + u";";
    texts.archive = PostgresCreateText(routine, PostgresRoutineSource(routine, u"", statements));
  }
  return texts;
}

namespace {

// With small date and time columns a date field is cast to Date and a time field to Time,
// otherwise both to TimeStamp. A field of another data type gives an empty text, which StampValue
// takes as no cast.
std::u16string PostgresStampType(const FieldDefinition& field, bool small_date_time) {
  switch (field.DataType()) {
    case data_type::kDate:
      return small_date_time ? u"Date" : u"TimeStamp";
    case data_type::kTime:
      return small_date_time ? u"Time" : u"TimeStamp";
    case data_type::kDateTime:
      return u"TimeStamp";
    default:
      return u"";
  }
}

// The chain of join fields from the key owner (an attached node without a
// table) to the first key field stored in a table; false when it does not
// end there.
bool BuildChain(const AttachedDocumentDefinition& start, const NodeDefinition& root, StampLink& link) {
  const NodeDefinition* owner = start.key_owner;
  // The bound of 64 steps ends the walk should the owners form a ring. The chain may hold steps
  // when the answer is false, so the caller must drop it.
  for (size_t guard = 0; guard < 64; ++guard) {
    const auto* attached = dynamic_cast<const AttachedDocumentDefinition*>(owner);
    if (attached == nullptr || attached->key_field == nullptr || attached->target == nullptr ||
        attached->key_owner == nullptr) {
      return false;
    }
    const FieldDefinition& key = *attached->key_field;
    ChainStep step;
    step.table = std::u16string(attached->TableName());
    step.key_field = std::u16string(key.Name());
    step.key_in_root = &key.node() == &root;
    // A target that is a type root is joined by its pdk, one further down by its psk.
    step.join_target = attached->target->IsTypeRoot() ? u"pdk" : u"psk";
    link.chain.push_back(std::move(step));
    // A stored key is a real column and ends the chain. Otherwise the field's value comes through
    // yet another attached node, and the walk goes on with that node's key owner.
    if (key.IsStored()) {
      link.end_table = std::u16string(key.node().TableName());
      return true;
    }
    owner = attached->key_owner;
  }
  return false;
}

}  // namespace

// Gathers the inputs from the definitions, builds both texts and compares them with the snapshots,
// then runs the base class's generation. A node without key field, key owner, root array or
// settings skips the procedures but still reaches the base; a reported error returns false before
// it.
bool AttachedDocumentDefinition::GenerateSchema(NSquemot::GeneralLog& log, ExistingSchema& main_snapshot,
                                                ExistingSchema& archive_snapshot, bool& changed, bool forced_rebuild) {
  ArrayDefinition* root = document_type().root_array.get();
  if (key_field != nullptr && key_owner != nullptr && root != nullptr && settings != nullptr) {
    DefinitionContext& context = document_type().context();
    const bool small_date_time = context.settings().Flag(flag::usesmalldatetime);
    ChangeStampInputs inputs;
    inputs.id = id_text();
    inputs.root_table = std::u16string(root->TableName());
    // The stem names the history table: rt_orders gives orders and so ht_orders. A name without
    // the prefix is used whole.
    inputs.stem = inputs.root_table.starts_with(u"rt_") ? inputs.root_table.substr(3) : inputs.root_table;
    inputs.small_date_time = small_date_time;
    for (const auto& [field_id, field] : root->fields) {
      if (!field->IsStored() || field->IsMetaField()) continue;
      StampColumn column{std::u16string(field->Name()), StampRoleOf(field->Name()), {}};
      if (column.role == StampRole::kChangeDate || column.role == StampRole::kChangeTime) {
        column.postgres_type = PostgresStampType(*field, small_date_time);
      }
      inputs.columns.push_back(std::move(column));
    }
    if (!HasStampColumn(inputs)) {
      context.ReportDefinitionError(log, kMsgNoStampField, id);
      return false;
    }
    StampLink& link = inputs.link;
    link.join_key = std::u16string(key_field->Name());
    // A stored key can be compared in its owner's table directly; one that is not stored has no
    // column there and must be followed through the chain.
    if (key_field->IsStored()) {
      link.stored_in_owner = true;
      link.owner_table = std::u16string(key_owner->TableName());
      link.owner_is_root = key_owner == root;
    } else {
      link.stored_in_owner = false;
      if (!BuildChain(*this, *root, link)) {
        context.ReportDefinitionError(log, kMsgNoStampField, id);
        return false;
      }
    }
    NodeSchemaLists& lists = settings->schema_lists;
    // The main snapshot's dialect decides the form of both texts, the archive's included.
    const bool postgres = main_snapshot.dialect == kDialectPostgreSql;
    ChangeStampTexts texts = postgres ? PostgresChangeStampTexts(inputs) : SqlServerChangeStampTexts(inputs);
    (void)SyncProcedure(texts.main, main_snapshot, lists.main_procedures, forced_rebuild, false);
    (void)SyncProcedure(texts.archive, archive_snapshot, lists.archive_procedures, forced_rebuild, false);
    // `changed` is only ever raised here, so what earlier nodes reported is kept.
    if (!lists.main_procedures.Empty() || !lists.archive_procedures.Empty()) changed = true;
  }
  return NodeDefinition::GenerateSchema(log, main_snapshot, archive_snapshot, changed, forced_rebuild);
}

}  // namespace vantorel
