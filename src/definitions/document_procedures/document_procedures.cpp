// DocumentType::GenerateDocumentProcedures: a document type's history table
// and its procedures pd_, pf_, pe_, pa_, ph_ and pt_ in the main and the
// archive database, compared with what each database holds and queued into
// the type's schema lists; and the phase executor that runs those lists.
//
// The T-SQL texts run on SQL Server; on PostgreSQL each is replaced by its
// twin, built beside it from the same fragments. The twins' "IF @@ERROR = 0"
// chains are plain statement sequences: a failing statement raises, which
// ends the call and undoes what it did.
#include <algorithm>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/ddl/sql_names.h"
#include "database/ddl/sql_table_def.h"
#include "database/odbc/db_connect_params.h"
#include "database/routines/routine_emitter.h"
#include "database/schema/existing_schema.h"
#include "database/schema/schema_lookup_name.h"
#include "database/sync/routine_sync.h"
#include "definitions/columns/column_definition.h"
#include "definitions/definition_context.h"
#include "definitions/definition_references.h"
#include "definitions/document_procedures/document_procedure_texts.h"
#include "definitions/document_procedures/document_reference_index.h"
#include "definitions/document_procedures/document_routines.h"
#include "definitions/document_procedures/document_schema_lists.h"
#include "definitions/document_procedures/history_table.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/system_procedures/procedure_writer.h"
#include "foundation/text/ascii.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

// The system-table columns that hold a user's key, in the order the users
// type's pf_ lists them and its pd_ clears them.
struct SystemReference {
  std::u16string_view label;
  std::u16string_view table;
  std::u16string_view column;
  std::u16string_view key_column;  // empty: none
};

// The order fixes the order of the SELECTs and UPDATEs in the users type's texts. messages stands
// twice because it names users in two columns: a message a user sent to themselves gives two rows,
// which UNION keeps apart because their keyname differs (sender and recipient).
constexpr SystemReference kSystemReferences[] = {
    {u"Setting", u"settings", u"userid", u"id"},     {u"Draft", u"drafts", u"userid", u""},
    {u"GeneralLock", u"tbllocks", u"userid", u"id"}, {u"QueryLogon", u"tbllogons", u"uid", u"lid"},
    {u"TempFile", u"tblfiles", u"uid", u""},         {u"CronJob", u"tbljobs", u"uid", u"id"},
    {u"Message", u"messages", u"sender", u"id"},     {u"Message", u"messages", u"recipient", u"id"},
    {u"Register", u"tblregister", u"uid", u""},
};

// Adds the enclosing quotes; AppendLiteralText writes only what stands between them.
std::u16string Literal(std::u16string_view value) {
  std::u16string text = u"'";
  AppendLiteralText(text, value);
  text.push_back(u'\'');
  return text;
}

// Joins a routine's name and a parameter, so routine pf_x and name pdk give "pf_x.pdk". The tables
// have a pdk column too, and in a PL/pgSQL query a bare name that fits both a column and a
// parameter is ambiguous.
std::u16string Param(std::u16string_view routine, std::u16string_view name) {
  std::u16string text(routine);
  text += u'.';
  text += name;
  return text;
}

std::u16string Stem(const DocumentType& type) { return DocumentStem(type); }

// A field whose DataField() is null or of another class fails the cast and counts as unstamped.
// When flag has several bits, one matching bit is enough.
bool IsStampField(FieldDefinition& field, uint8_t flag) {
  const auto* data = dynamic_cast<const DataFieldDefinition*>(field.DataField());
  return data != nullptr && (data->key_flags & flag) != 0;
}

// Queues a procedure into `list` against the snapshot of its database: the
// T-SQL text on SQL Server, the twin on PostgreSQL. False when a twin could
// not be written (logged).
class RoutineQueue {
 public:
  explicit RoutineQueue(NSquemot::GeneralLog& log) : log_(log) {}

  // The dialect of the snapshot, not of the caller, selects the text, so one call per database
  // works when the main and the archive database run on different servers. Only a twin that could
  // not be written clears ok_; the result of SyncProcedure is passed back without touching it.
  bool Queue(const std::u16string& tsql, const RoutineDescriptor& routine, std::u16string_view statements,
             const ExistingSchema& snapshot, SqlStatementList& list) {
    std::u16string text;
    if (snapshot.dialect == kDialectPostgreSql) {
      // The twin is built before the descriptor is checked, and the text is thrown away if either
      // is unusable. Nothing has been added to the list at that point, so a refused routine leaves
      // no partial statement behind.
      text = PostgresCreateText(routine, PostgresRoutineSource(routine, u"", statements));
      if (text.empty() || !routine.IsValid()) {
        ok_ = false;
        (void)log_.LogWide(kMsgBadDefinitionName, routine.name);
        return false;
      }
    } else {
      text = tsql;
    }
    return SyncProcedure(text, snapshot, list, false, false);
  }

  // "DROP PROCEDURE <name>" (on PostgreSQL the routine of either kind, by
  // its stored signature) when the snapshot holds it.
  static bool Drop(std::u16string_view name, const ExistingSchema& snapshot, SqlStatementList& list) {
    // DropProcedureIfExists is given the head of a CREATE statement rather than a bare name.
    // PostgreSQL folds unquoted names to lower case, so the name is lowered there to match how the
    // routine is stored.
    std::u16string head = u"CREATE PROCEDURE ";
    head += snapshot.dialect == kDialectPostgreSql ? NSquemot::LowerAsciiCopy(name) : std::u16string(name);
    return DropProcedureIfExists(head, snapshot, list);
  }

  bool ok() const { return ok_; }

 private:
  NSquemot::GeneralLog& log_;
  bool ok_ = true;
};

// Refuses names that may not stand in a text of either database.
class NameCheck {
 public:
  NameCheck(NSquemot::GeneralLog& log, std::size_t limit) : log_(log), limit_(limit) {}

  // The first refused name latches the result: later calls return false without looking at their
  // name, so one run logs at most one name. Callers may therefore ignore the single results and
  // read ok() at the end.
  bool Check(std::u16string_view name) {
    if (!ok_) return false;
    if (!IsPlainIdentifier(name)) {
      ok_ = false;
      (void)log_.LogWide(kMsgBadDefinitionName, name);
    } else if (name.size() > limit_) {
      ok_ = false;
      (void)log_.LogWide(kMsgDefinitionNameTooLong, name);
    }
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  NSquemot::GeneralLog& log_;
  std::size_t limit_;
  bool ok_ = true;
};

// CheckNames tests the stem with each of these, so a procedure kind added to the generator needs
// its prefix here as well. All have three characters, which leaves the stem three fewer than the
// identifier limit.
constexpr std::u16string_view kRoutinePrefixes[] = {u"pd_", u"pf_", u"pe_", u"pa_", u"ph_", u"pt_"};

// One foreign-key field that refers to an array of the type.
struct Reference {
  // The four pointers refer to definitions owned elsewhere, which must outlive the generator that
  // holds this record.
  const DocumentType* type;
  const ArrayDefinition* array;  // the referring array
  const FieldDefinition* field;
  const ArrayDefinition* target;  // the referred array of this type
};

// Serves one run for one type. The steps pass their results on through members: StartTexts sets
// heads and routine names, ScanReferences fills the listing, the clearing texts and the deletion
// plan, GenerateUserReferences extends them, and GenerateDeletion uses up what has gathered. The
// members only grow, so a second Run on the same object would repeat their contents.
class DocumentProcedureGenerator {
 public:
  // Dereferences type.settings and type.root_array at once, so both must be set before
  // construction; GenerateDocumentProcedures tests them first.
  DocumentProcedureGenerator(DocumentType& type, NSquemot::GeneralLog& log, ExistingSchema& main,
                             ExistingSchema& archive)
      : type_(type),
        context_(type.context()),
        log_(log),
        main_(main),
        archive_(archive),
        lists_(type.settings->schema_lists),
        stem_(Stem(type)),
        root_table_(type.root_array->TableName()),
        queue_(log) {}

  // The names the type writes, before anything of the type is queued.
  bool CheckNames() {
    // One SQL Server database among the two is enough for its stem limit to apply, because the
    // same stem names the objects in both. The message names the history table, which is built
    // from the stem.
    const bool sql_server = main_.dialect == kDialectSqlServer || archive_.dialect == kDialectSqlServer;
    if (sql_server && stem_.size() > kMaxSqlServerStemLength) {
      (void)log_.LogWide(kMsgDefinitionNameTooLong, HistoryTableName(stem_));
      return false;
    }
    if (!HistoryDeclaration()->CheckDefinition(&log_)) return false;
    // The same names are written for both databases, so the smaller of the two limits applies to
    // every name checked below.
    NameCheck check(log_, std::min(MaxIdentifierLength(main_.dialect), MaxIdentifierLength(archive_.dialect)));
    for (std::u16string_view prefix : kRoutinePrefixes) check.Check(std::u16string(prefix) + stem_);
    // Needs references_ filled, which is why Run collects the references before it checks names.
    // The referring table and column belong to other definitions, yet they are pasted unquoted
    // into this type's texts.
    for (const Reference& reference : references_) {
      check.Check(reference.array->TableName());
      check.Check(reference.field->Name());
      check.Check(reference.target->TableName());
    }
    for (const auto& entry : type_.arrays_by_table) check.Check(entry.value->TableName());
    for (const ErasedValueSet& set : ErasedValueSets(type_)) {
      check.Check(set.node->TableName());
      for (const auto& [id, field] : set.node->fields) check.Check(field->Name());
    }
    // The users type's pf_ and pd_ also name the history table of each document type and each
    // author-kind column, so those names are checked here although other types own them.
    if (IsUsersType()) {
      for (const DocumentType* other : context_.document_types()) {
        check.Check(HistoryTableName(Stem(*other)));
        for (const auto& [id, field] : other->fields_by_id) {
          if (IsAuthorKind(*field)) {
            check.Check(field->node().TableName());
            check.Check(field->Name());
          }
        }
      }
    }
    return check.ok();
  }

  // Looks up, for each array of this type, the fields that refer to its key field. One target with
  // three referring fields gives three entries, and each becomes a SELECT of its own in pf_.
  void CollectReferences(const DocumentReferenceIndex& index) {
    for (const auto& entry : type_.arrays_by_table) {
      const ArrayDefinition* target = entry.value;
      for (const DocumentReferenceIndex::Referrer& referrer : index.To(target->key_field)) {
        references_.push_back({referrer.type, referrer.array, referrer.field, target});
      }
    }
  }

  // Returns false before anything is queued when a name is refused. The parameter changed is only
  // ever set to true, so a caller can pass one variable through many types and learn whether one
  // of them needs work.
  bool Run(const DocumentReferenceIndex& index, bool& changed) {
    // Taken before the first step that queues, so the comparison at the end notices a statement
    // added by any later step, whichever list it went to.
    const std::size_t before = lists_.Size();
    CollectReferences(index);
    if (!CheckNames()) return false;
    // 1. The nodes' own schemas.
    for (auto& [id, node] : type_.nodes_by_id) {
      if (!node->GenerateSchema(log_, main_, archive_, changed, false)) return false;
    }
    // 2.-4. The history table's declaration, ph_ and pt_.
    const std::u16string history = HistoryTableName(stem_);
    (void)type_.GenerateHistoryListProcedure(history, archive_);
    (void)type_.GenerateHistoryWriteProcedures(main_, archive_);
    // 5. The history table against the archive.
    QueueHistoryTable();
    // 6.-8.
    StartTexts();
    // Needs the heads and routine names from StartTexts, since the nodes append to those texts and
    // qualify their parameters with those names.
    GenerateErase();
    QueueDeletedFlag();
    // 9.-11.
    ScanReferences();
    // The users type has its own branch because its listing differs between main and archive
    // database; for other types one text serves both.
    if (IsUsersType()) {
      GenerateUserReferences();
    } else {
      QueueOrDropReferences();
    }
    // 12.
    GenerateDeletion();
    // The lists only grow during a run, so a different size means that at least one statement was
    // queued.
    if (lists_.Size() != before) changed = true;
    return queue_.ok();
  }

 private:
  // Compares addresses, not names: the type is the users type when the array registered as the
  // users area belongs to this very object. Without a registered area no type qualifies.
  bool IsUsersType() const {
    const ArrayDefinition* area = context_.references().Array(ReferencedArray::kUsersArea);
    return area != nullptr && &area->document_type() == &type_;
  }

  // Unstored fields are excluded because the callers write the field's name as a table column into
  // SELECT and UPDATE statements.
  static bool IsAuthorKind(const FieldDefinition& field) {
    return field.IsStored() && (field.IsAuthorField() || field.IsReaderAuthField() || field.IsLastAuthorField());
  }

  // Builds a fresh declaration on each call: CheckNames uses one to validate, QueueHistoryTable
  // another to create or alter. Both read the same settings and stem, so what was checked is what
  // gets queued. Foreign keys are left out when memory_optimized_ready is set.
  std::unique_ptr<SqlTableDef> HistoryDeclaration() const {
    const ServerSettings& settings = context_.settings();
    HistoryTableOptions options;
    options.dialect = archive_.dialect;
    options.folder_version = settings.folderversion.value_or(u"");
    options.foreign_keys = !settings.Flag(flag::memory_optimized_ready);
    return HistoryTableDeclaration(stem_, options);
  }

  // A missing table is created whole, with its keys and indexes going to lists of their own; an
  // existing one is compared and only the differences are queued. Nothing is executed here:
  // RunSchemaPhase later runs each list in its own phase.
  void QueueHistoryTable() {
    const std::unique_ptr<SqlTableDef> declaration = HistoryDeclaration();
    const bool unicode = context_.settings().Flag(flag::unicodedb);
    // The snapshot is searched by the name in the form its dialect uses; the declared spelling
    // alone could miss an existing table and lead to a second CREATE.
    const std::u16string key = SchemaLookupName(archive_.dialect, declaration->Name());
    if (archive_.FindTable(key) == ExistingSchema::kNotFound) {
      lists_.history_table.Append(declaration->CreateStatement(lists_.history_indexes, lists_.history_keys, unicode));
      return;
    }
    std::u16string add;
    SqlStatementList foreign_key_drops;
    (void)declaration->BuildAlter(&add, lists_.history_column_changes, lists_.history_indexes, lists_.history_keys,
                                  lists_.history_drops, archive_, unicode, &foreign_key_drops);
    // Added columns share the list that a CREATE would use and so run in phase 4: after drops (1)
    // and column changes (3), before keys (6) and indexes (7), which may need the new columns.
    if (!add.empty()) lists_.history_table.Append(std::move(add));
    // Dropped foreign keys join the other drops and run in phase 1, ahead of the column changes in
    // phase 3.
    for (const std::u16string& text : foreign_key_drops) lists_.history_drops.Append(text);
  }

  // With prefix pf_ and stem x this gives "CREATE PROCEDURE pf_x", the line "@pdk BigInt" with a
  // tab between the two, and "AS". The text ends with a line break, so a body can be appended
  // directly.
  std::u16string Head(std::u16string_view prefix) const {
    std::u16string head = u"CREATE PROCEDURE ";
    head += prefix;
    head += stem_;
    head += u"\n@pdk\tBigInt\nAS\n";
    return head;
  }

  // Must run before any fragment is appended: the twins' parameters are qualified with the routine
  // names stored here at the moment each fragment is written. Both clearing texts take the same
  // pd_ name because the two databases each hold a procedure of that name.
  void StartTexts() {
    references_text_.tsql = Head(u"pf_");
    references_text_.routine = DocumentRoutineName(u"pf_", stem_);
    main_clears_.routine = archive_clears_.routine = DocumentRoutineName(u"pd_", stem_);
    erase_.settings = ColumnSettingsOf(context_.settings());
    erase_.erase = Head(u"pe_");
    erase_.listing = Head(u"pa_");
    erase_.erase_routine = DocumentRoutineName(u"pe_", stem_);
    erase_.listing_routine = DocumentRoutineName(u"pa_", stem_);
  }

  // 7.
  void GenerateErase() {
    bool any = false;
    // The call stands left of || on purpose. With the operands swapped, the first node that has
    // erasable fields would short-circuit the rest, and their fields would be missing from the
    // procedure.
    for (auto& [id, node] : type_.nodes_by_id) any = node->AppendEraseStatements(erase_) || any;
    // Only the archive's pa_ is dropped. The main database's pa_ is a different procedure, queued
    // by QueueDeletedFlag whether or not the type has erasable fields.
    if (!any) {
      (void)RoutineQueue::Drop(u"pe_" + stem_, main_, lists_.main_procedures);
      (void)RoutineQueue::Drop(u"pe_" + stem_, archive_, lists_.archive_procedures);
      // Nothing calls it without the erase procedure.
      (void)RoutineQueue::Drop(u"pa_" + stem_, archive_, lists_.archive_procedures);
      return;
    }
    erase_.erase += u"RETURN @@ERROR";
    const RoutineDescriptor erase = EraseDocumentRoutine(stem_);
    (void)queue_.Queue(erase_.erase, erase, erase_.postgres_erase, main_, lists_.main_procedures);
    (void)queue_.Queue(erase_.erase, erase, erase_.postgres_erase, archive_, lists_.archive_procedures);
    // The listing goes to the archive alone. Its descriptor is built from ErasedValueSets, while
    // its twin opens one cursor for each node that added statements, so the two must describe the
    // same nodes in the same order.
    const RoutineDescriptor listing = ErasedValuesRoutine(stem_, ErasedValueSets(type_));
    (void)queue_.Queue(erase_.listing, listing, erase_.postgres_listing, archive_, lists_.archive_procedures);
    type_.type_flags |= kTypeHasEraseProcedure;
  }

  // 8.
  void QueueDeletedFlag() {
    // In the main database pa_ returns the xc_del flag of the root row; in the archive the same
    // name lists values erased by hash. The texts are therefore built separately and must not be
    // queued to the other database.
    const std::u16string routine = DocumentRoutineName(u"pa_", stem_);
    const std::u16string tsql =
        Head(u"pa_") + u"SELECT xc_del\nFROM dbo." + std::u16string(root_table_) + u"\nWHERE pdk = @pdk";
    // RETURN QUERY demands the column types the routine declares, hence the cast of xc_del to
    // boolean.
    const std::u16string statements = u"  RETURN QUERY SELECT r.xc_del::boolean FROM " +
                                      NSquemot::LowerAsciiCopy(root_table_) + u" AS r WHERE r.pdk = " +
                                      Param(routine, u"pdk") + u";\n";
    (void)queue_.Queue(tsql, DeletedFlagRoutine(stem_), statements, main_, lists_.main_procedures);
  }

  // 9.
  void ScanReferences() {
    // The mode decides what pd_ does with references to the deleted document. With 2 they are
    // cleared in the archive only, with 3 in both databases. With another non-zero mode pd_
    // deletes without clearing them, and with 0 GenerateDeletion writes no pd_ at all.
    const uint8_t mode = type_.RemovalMode();
    for (const Reference& reference : references_) {
      // The two flags are independent. to_root says what the field holds: a document key,
      // comparable with @pdk directly, or a row key, which needs a join to find its document.
      // from_root says which keys identify the referring row: a root row has just pdk, used for
      // both dkey and pkey, while other rows have tdk and psk.
      const bool to_root = reference.target == type_.root_array.get();
      const bool from_root = reference.array->parent == nullptr;
      const std::u16string table(reference.array->TableName());
      const std::u16string column(reference.field->Name());
      const std::u16string target(reference.target->TableName());
      // For type Order, table lines and column art that refers to the root, the text becomes
      // "SELECT 'Order' AS document, 'lines' AS array, 'art' AS keyname, r.tdk AS dkey, r.psk AS
      // pkey FROM dbo.lines AS r WHERE r.art = @pdk".
      std::u16string tsql = u"SELECT " + Literal(reference.type->name()) + u" AS document, " + Literal(table) +
                            u" AS array, " + Literal(column) + u" AS keyname, " +
                            (from_root ? u"r.pdk AS dkey, r.pdk AS pkey" : u"r.tdk AS dkey, r.psk AS pkey") +
                            u" FROM dbo." + table + u" AS r";
      // The literals and keys are cast to the types RETURN QUERY has to deliver. Only the table
      // name in FROM is lowered; the quoted one keeps its spelling, so both dialects report the
      // same array name.
      std::u16string postgres = u"SELECT " + Literal(reference.type->name()) + u"::text, " + Literal(table) +
                                u"::text, " + Literal(column) + u"::text, " +
                                (from_root ? u"r.pdk::bigint, r.pdk::bigint" : u"r.tdk::bigint, r.psk::bigint") +
                                u" FROM " + NSquemot::LowerAsciiCopy(table) + u" AS r";
      const std::u16string parameter = Param(references_text_.routine, u"pdk");
      if (to_root) {
        tsql.append(u" WHERE r.").append(column).append(u" = @pdk");
        postgres.append(u" WHERE r.").append(column).append(u" = ").append(parameter);
      } else {
        // The field holds the psk of a row in one of the document's sub-arrays. The join finds
        // that row and its tdk tells which document it belongs to.
        tsql.append(u"\nJOIN dbo.")
            .append(target)
            .append(u" AS a\nON r.")
            .append(column)
            .append(u" = a.psk\nWHERE a.tdk = @pdk");
        postgres.append(u" JOIN ")
            .append(NSquemot::LowerAsciiCopy(target))
            .append(u" AS a ON r.")
            .append(column)
            .append(u" = a.psk WHERE a.tdk = ")
            .append(parameter);
      }
      references_text_.Append(tsql, std::move(postgres));
      if (mode == 2 || mode == 3) {
        AppendReferenceClear(archive_clears_, table, column, target, to_root);
        if (mode == 3) AppendReferenceClear(main_clears_, table, column, target, to_root);
      }
    }
    // Records every array of the type with its depth; GenerateDeletion sorts this plan and turns
    // it into DELETE statements.
    for (const auto& entry : type_.arrays_by_table) {
      const ArrayDefinition* array = entry.value;
      plan_.push_back({array, Depth(*array)});
    }
  }

  // The references are set to NULL, unlike user keys, which AppendSystemReferenceClear sets to 0.
  // For a sub-array target the statement reads the psk values of the target's rows, so it has to
  // run while those rows still exist.
  static void AppendReferenceClear(ClearText& text, const std::u16string& table, const std::u16string& column,
                                   const std::u16string& target, bool to_root) {
    text.tsql += u"IF @@ERROR = 0 UPDATE dbo." + table + u" SET " + column + u" = NULL WHERE " + column;
    // The column after SET stays without the alias r, because PostgreSQL does not accept a
    // qualified column there; in the WHERE clause the alias is allowed.
    text.postgres +=
        u"  UPDATE " + NSquemot::LowerAsciiCopy(table) + u" AS r SET " + column + u" = NULL WHERE r." + column;
    const std::u16string parameter = Param(text.routine, u"pdk");
    if (to_root) {
      text.tsql += u" = @pdk\n";
      text.postgres += u" = " + parameter + u";\n";
    } else {
      text.tsql += u" IN (SELECT psk FROM dbo." + target + u" WHERE tdk = @pdk)\n";
      text.postgres +=
          u" IN (SELECT a.psk FROM " + NSquemot::LowerAsciiCopy(target) + u" AS a WHERE a.tdk = " + parameter + u");\n";
    }
  }

  // Counts the steps up to the root: the root array gives 0, its child 1, a grandchild 2. Add-ons
  // and arrays whose parent chain ends without meeting the root give 255, which puts them first in
  // the deletion order.
  int Depth(const ArrayDefinition& array) const {
    if (array.IsAddOn()) return 255;
    int depth = 0;
    const NodeDefinition* node = &array;
    while (node != nullptr && node != type_.root_array.get()) {
      node = node->parent;
      ++depth;
    }
    return node == nullptr ? 255 : depth;
  }

  // 10.
  void GenerateUserReferences() {
    // Copies what ScanReferences gathered, and from here the two listings diverge. Both receive
    // the author columns, only the archive copy the history tables, only references_text_ the
    // system tables. The copy carries the routine name along, so its parameters are qualified
    // alike.
    ReferenceText archive = references_text_;
    const uint8_t mode = type_.RemovalMode();
    const bool clears = mode == 2 || mode == 3;
    for (const DocumentType* other : context_.document_types()) {
      for (const auto& [id, field] : other->fields_by_id) {
        if (!IsAuthorKind(*field)) continue;
        const std::u16string table(field->node().TableName());
        const std::u16string column(field->Name());
        // Root rows are identified by pdk alone; rows of other nodes give their document in tdk
        // and their own key in psk.
        const bool root = field->node().IsRoot();
        std::u16string tsql = u"SELECT " + Literal(other->name());
        tsql.append(u" AS document, ")
            .append(Literal(table))
            .append(u" AS array, ")
            .append(Literal(column))
            .append(u" AS keyname, ")
            .append(root ? u" pdk AS dkey, pdk AS pkey" : u" tdk AS dkey, psk AS pkey")
            .append(u" FROM dbo.")
            .append(table)
            .append(u" WHERE ")
            .append(column)
            .append(u" = @pdk");
        std::u16string postgres = u"SELECT " + Literal(other->name()) + u"::text, " + Literal(table) + u"::text, " +
                                  Literal(column) + u"::text, " +
                                  (root ? u"r.pdk::bigint, r.pdk::bigint" : u"r.tdk::bigint, r.psk::bigint") +
                                  u" FROM " + NSquemot::LowerAsciiCopy(table) + u" AS r WHERE r." + column + u" = ";
        // Both listings qualify the parameter by the same routine name.
        postgres += Param(archive.routine, u"pdk");
        references_text_.Append(tsql, postgres);
        archive.Append(tsql, std::move(postgres));
        // An author column is reset to 0 by the same helper that clears the system tables. Mode 2
        // touches the archive only, mode 3 the main database too.
        if (clears) {
          AppendSystemReferenceClear(archive_clears_, table, column);
          if (mode == 3) AppendSystemReferenceClear(main_clears_, table, column);
        }
      }
    }
    // Visits every document type, the users type included, and feeds the archive texts only, since
    // the history tables are kept in the archive.
    for (const DocumentType* other : context_.document_types()) {
      const std::u16string stem = Stem(*other);
      const std::u16string history = HistoryTableName(stem);
      std::u16string tsql = u"SELECT " + Literal(other->name());
      // The T-SQL text spells the table out as ht_ plus stem while the twin takes
      // HistoryTableName, so both must yield the same name. The stem enters the quoted literal
      // unescaped and relies on CheckNames having accepted the history table's name.
      tsql.append(u" AS document, 'ht_")
          .append(stem)
          .append(u"' AS array, 'userid' AS keyname, dkey AS dkey, __histid__ AS pkey FROM dbo.ht_")
          .append(stem)
          .append(u" WHERE userid = @pdk");
      archive.Append(tsql, u"SELECT " + Literal(other->name()) + u"::text, " + Literal(history) +
                               u"::text, 'userid'::text, h.dkey::bigint, h.__histid__::bigint FROM " +
                               NSquemot::LowerAsciiCopy(history) + u" AS h WHERE h.userid = " +
                               Param(archive.routine, u"pdk"));
      // Does not depend on clears: with a mode of 1 the archive's pd_ still resets userid in the
      // history tables. With mode 0 the text is gathered but never used, because no pd_ is
      // written.
      archive_clears_.tsql += u"IF @@ERROR = 0 UPDATE dbo.ht_" + stem + u" SET userid = 0 WHERE userid = @pdk\n";
      archive_clears_.postgres += u"  UPDATE " + NSquemot::LowerAsciiCopy(history) +
                                  u" AS h SET userid = 0 WHERE h.userid = " + Param(archive_clears_.routine, u"pdk") +
                                  u";\n";
    }
    const RoutineDescriptor routine = ReferencesRoutine(stem_);
    (void)queue_.Queue(archive.tsql, routine, archive.PostgresStatements(), archive_, lists_.archive_procedures);
    // Added after the archive copy has been queued and only to the main text, since these tables
    // are queried in the main database.
    for (const SystemReference& reference : kSystemReferences) {
      AppendSystemReferenceSelect(references_text_, reference.label, reference.table, reference.column,
                                  reference.key_column);
    }
    (void)queue_.Queue(references_text_.tsql, routine, references_text_.PostgresStatements(), main_,
                       lists_.main_procedures);
    // Only mode 3 changes the main database's references, so the system tables keep the user's key
    // in other modes although pf_ lists them.
    if (mode == 3) {
      for (const SystemReference& reference : kSystemReferences) {
        AppendSystemReferenceClear(main_clears_, reference.table, reference.column);
      }
    }
    type_.type_flags |= kTypeHasReferenceProcedure;
  }

  // 11.
  void QueueOrDropReferences() {
    // Without a SELECT the text would consist of its head alone and the twin of a RETURN QUERY
    // without a query. The procedure is removed from both databases instead.
    if (!references_text_.HasSelect()) {
      (void)RoutineQueue::Drop(u"pf_" + stem_, main_, lists_.main_procedures);
      (void)RoutineQueue::Drop(u"pf_" + stem_, archive_, lists_.archive_procedures);
      return;
    }
    type_.type_flags |= kTypeHasReferenceProcedure;
    const RoutineDescriptor routine = ReferencesRoutine(stem_);
    const std::u16string statements = references_text_.PostgresStatements();
    (void)queue_.Queue(references_text_.tsql, routine, statements, main_, lists_.main_procedures);
    (void)queue_.Queue(references_text_.tsql, routine, statements, archive_, lists_.archive_procedures);
  }

  // 12.
  void GenerateDeletion() {
    if (type_.RemovalMode() == 0) {
      (void)RoutineQueue::Drop(u"pd_" + stem_, main_, lists_.main_procedures);
      (void)RoutineQueue::Drop(u"pd_" + stem_, archive_, lists_.archive_procedures);
      return;
    }
    // Deeper arrays come first, so that rows are deleted before the rows of the arrays above them.
    // Depths 0, 2, 1 and 255 are processed as 255, 2, 1, 0. The stable sort keeps arrays of equal
    // depth in collection order, so the same definitions give the same text.
    std::stable_sort(plan_.begin(), plan_.end(), [](const Planned& a, const Planned& b) { return a.depth > b.depth; });
    const std::u16string routine = DocumentRoutineName(u"pd_", stem_);
    const std::u16string parameter = Param(routine, u"pdk");
    std::u16string deletions;
    std::u16string postgres_deletions;
    for (const Planned& planned : plan_) {
      const std::u16string table(planned.array->TableName());
      // Only the root array has depth 0 and is matched by its own key; all others carry the
      // document's key in tdk.
      const std::u16string_view key = planned.depth == 0 ? u"pdk" : u"tdk";
      deletions += u"IF @@ERROR = 0 DELETE FROM dbo." + table + u" WHERE " + std::u16string(key) + u" = @pdk\n";
      postgres_deletions += u"  DELETE FROM " + NSquemot::LowerAsciiCopy(table) + u" AS r WHERE r." +
                            std::u16string(key) + u" = " + parameter + u";\n";
    }
    const std::u16string head = u"CREATE PROCEDURE pd_" + stem_ + u"\n@pdk\tBigInt\nAS\n";
    // One descriptor serves both databases because the signature is the same; only the bodies
    // differ. In each body the clearing statements precede the deletions, since their subqueries
    // read rows that the deletions remove.
    const RoutineDescriptor descriptor = DeleteDocumentRoutine(stem_);
    (void)queue_.Queue(head + main_clears_.tsql + deletions + u"RETURN @@ERROR", descriptor,
                       main_clears_.postgres + postgres_deletions, main_, lists_.main_procedures);
    // The archive body ends with one more deletion, of the document's history rows. They are found
    // by dkey, the history table's column for the document key.
    const std::u16string history = HistoryTableName(stem_);
    (void)queue_.Queue(head + archive_clears_.tsql + deletions + u"IF @@ERROR = 0 DELETE FROM dbo.ht" + u"_" + stem_ +
                           u" WHERE dkey = @pdk\nRETURN @@ERROR",
                       descriptor,
                       archive_clears_.postgres + postgres_deletions + u"  DELETE FROM " +
                           NSquemot::LowerAsciiCopy(history) + u" AS h WHERE h.dkey = " + parameter + u";\n",
                       archive_, lists_.archive_procedures);
  }

  struct Planned {
    const ArrayDefinition* array;
    // 0 for the root array only, 255 for arrays outside the root's tree; see Depth.
    int depth;
  };

  DocumentType& type_;
  DefinitionContext& context_;
  NSquemot::GeneralLog& log_;
  ExistingSchema& main_;
  ExistingSchema& archive_;
  DocumentSchemaLists& lists_;
  const std::u16string stem_;
  // A view into the root array's table name, which must stay unchanged while the generator lives.
  const std::u16string_view root_table_;
  RoutineQueue queue_;
  std::vector<Reference> references_;
  // The main database's listing. For types other than the users type it is queued to the archive
  // as well.
  ReferenceText references_text_;
  ClearText main_clears_;
  // Kept apart from main_clears_ because removal mode 2 clears in the archive only and because the
  // history tables are cleared here alone.
  ClearText archive_clears_;
  EraseTexts erase_;
  std::vector<Planned> plan_;
};

// The condition that picks the rows of `node` that belong to the document:
// its own table's key column, or for an attached node the attached rows
// through the chain of key owners. Column names of the updated table take
// `prefix`; `parameter` is the document key. Empty when the chain is broken.
std::u16string EraseCondition(NodeDefinition& node, std::u16string_view prefix, std::u16string_view dbo,
                              std::u16string_view parameter, bool lower) {
  // Prefixes the schema and, for PostgreSQL, lowers the name. The caller passes "dbo." with lower
  // false, or an empty prefix with lower true.
  auto table = [&](const NodeDefinition& n) {
    std::u16string name(dbo);
    name += lower ? NSquemot::LowerAsciiCopy(n.TableName()) : std::u16string(n.TableName());
    return name;
  };
  std::u16string condition(prefix);
  // The simple case: the rows carry the document key themselves. A non-root node of the twin gives
  // "r.tdk = pe_x.pdk", and the root in T-SQL gives "pdk = @pdk".
  if (node.HasTable()) {
    condition += node.IsRoot() ? u"pdk" : u"tdk";
    condition += u" = ";
    condition += parameter;
    return condition;
  }
  auto* attached = dynamic_cast<AttachedDocumentDefinition*>(&node);
  NodeDefinition* data = node.DataNode();
  // An attached node can be reached only with its owner, the key field of its data node and its
  // own key field all known. Otherwise the empty result makes AppendEraseStatements skip the node.
  if (attached == nullptr || attached->key_owner == nullptr || data == nullptr || data->key_field == nullptr ||
      node.key_field == nullptr) {
    return {};
  }
  // The attached rows are those whose key the owner's rows refer to. If the owner has a table of
  // its own, the loop below does not run and the result reads "k IN (SELECT a.f FROM dbo.t AS a
  // WHERE a.tdk = @pdk)", where k is the data node's key, f the node's key field and t the owner's
  // table.
  NodeDefinition* current = attached->key_owner;
  char16_t letter = u'a';
  condition += data->key_field->Name();
  condition += u" IN (SELECT a.";
  condition += node.key_field->Name();
  condition += u" FROM " + table(*current) + u" AS a";
  // An owner without its own table is itself attached, so its rows have to be traced to their
  // owner in turn. Each round joins one more table, linking the current rows' key to the field of
  // the next table that refers to them, until a table with the document's key is reached.
  while (!current->HasTable()) {
    auto* owner_of = dynamic_cast<AttachedDocumentDefinition*>(current);
    // Each table takes one letter from a to z as its alias. A chain that would need a letter after
    // z, that is more than 26 tables, counts as broken.
    if (owner_of == nullptr || owner_of->key_owner == nullptr || current->key_field == nullptr || letter == u'z') {
      return {};
    }
    const auto next = static_cast<char16_t>(letter + 1);
    condition += u" JOIN " + table(*owner_of->key_owner) + u" AS " + std::u16string(1, next) + u" ON " +
                 std::u16string(1, letter) + (current->IsRoot() ? u".pdk" : u".psk") + u" = " +
                 std::u16string(1, next) + u"." + std::u16string(current->key_field->Name());
    current = owner_of->key_owner;
    letter = next;
  }
  // The last table joined belongs to the document itself, so its key selects the rows: tdk for a
  // node with a parent, pdk for the root.
  condition += u" WHERE " + std::u16string(1, letter) + (current->parent != nullptr ? u".tdk" : u".pdk") + u" = ";
  condition += parameter;
  condition += u')';
  return condition;
}

}  // namespace

void ReferenceText::Append(std::u16string_view tsql_select, std::u16string postgres_select) {
  // HasSelect looks at the postgres vector, so the separator must be decided before this SELECT is
  // pushed there; otherwise even the first one would follow a UNION.
  if (HasSelect()) tsql += u"\nUNION\n";
  tsql += tsql_select;
  postgres.push_back(std::move(postgres_select));
}

// Expects at least one SELECT, as RETURN QUERY needs a query; test HasSelect first where the
// listing can be empty. UNION, unlike UNION ALL, also removes duplicate rows, in line with the
// T-SQL text.
std::u16string ReferenceText::PostgresStatements() const {
  std::u16string statements = u"  RETURN QUERY ";
  for (std::size_t i = 0; i < postgres.size(); ++i) {
    if (i > 0) statements += u"\n  UNION\n  ";
    statements += postgres[i];
  }
  statements += u";\n";
  return statements;
}

void AppendSystemReferenceSelect(ReferenceText& text, std::u16string_view label, std::u16string_view table,
                                 std::u16string_view column, std::u16string_view key_column) {
  const std::u16string table_text(table);
  const std::u16string column_text(column);
  // A table without a key column reports 0 as pkey. The entry for drafts gives "SELECT 'Draft' AS
  // document, 'drafts' AS array, 'userid' AS keyname, 0 AS dkey, 0 AS pkey FROM dbo.drafts WHERE
  // userid = @pdk".
  const std::u16string key = key_column.empty() ? u"0" : std::u16string(key_column);
  const std::u16string postgres_key = key_column.empty() ? u"0::bigint" : u"s." + key + u"::bigint";
  text.Append(u"SELECT " + Literal(label) + u" AS document, " + Literal(table) + u" AS array, " + Literal(column) +
                  u" AS keyname, 0 AS dkey, " + key + u" AS pkey FROM dbo." + table_text + u" WHERE " + column_text +
                  u" = @pdk",
              u"SELECT " + Literal(label) + u"::text, " + Literal(table) + u"::text, " + Literal(column) +
                  u"::text, 0::bigint, " + postgres_key + u" FROM " + table_text + u" AS s WHERE s." + column_text +
                  u" = " + Param(text.routine, u"pdk"));
}

// Used for the system tables and for the author columns of documents. text.routine must be set
// already, because the twin's parameter is qualified with it here.
void AppendSystemReferenceClear(ClearText& text, std::u16string_view table, std::u16string_view column) {
  const std::u16string table_text(table);
  const std::u16string column_text(column);
  text.tsql +=
      u"IF @@ERROR = 0 UPDATE dbo." + table_text + u" SET " + column_text + u" = 0 WHERE " + column_text + u" = @pdk\n";
  text.postgres += u"  UPDATE " + NSquemot::LowerAsciiCopy(table) + u" AS s SET " + column_text + u" = 0 WHERE s." +
                   column_text + u" = " + Param(text.routine, u"pdk") + u";\n";
}

// Appends one UPDATE to the erase procedure and one SELECT to the listing, in both dialects. The
// checks that can refuse the node come before the first append, so a result of false leaves the
// texts unchanged.
bool NodeDefinition::AppendEraseStatements(EraseTexts& texts) {
  NodeDefinition* data = DataNode();
  if (data == nullptr) return false;
  ColumnSettings tsql_settings = texts.settings;
  // Both dialects are always written, whatever the databases run on, so each copy of the settings
  // gets its dialect set explicitly.
  tsql_settings.main_dialect = kDialectSqlServer;
  ColumnSettings postgres_settings = texts.settings;
  postgres_settings.main_dialect = kDialectPostgreSql;
  std::u16string assignments;
  std::u16string postgres_assignments;
  std::u16string listing_columns;
  std::u16string postgres_listing_columns;
  for (auto& [field_id, field] : fields) {
    const uint8_t mode = field->EraseMode();
    if (mode == erase_mode::kNone) continue;
    const std::u16string column(field->Name());
    // Both assignment lists grow together, so testing one of them places the comma correctly in
    // both.
    if (!assignments.empty()) {
      assignments += u", ";
      postgres_assignments += u", ";
    }
    assignments += column + u" = ";
    AppendEraseValueSql(*field, tsql_settings, assignments);
    postgres_assignments += column + u" = ";
    AppendEraseValueSql(*field, postgres_settings, postgres_assignments);
    // Only values erased by hash can be listed. Fields with another erase mode are overwritten as
    // well but add no column, so a node without hash fields lists just its id, __histid__ and key.
    if (mode == erase_mode::kHash) {
      listing_columns += u", " + column;
      postgres_listing_columns += u", r." + column;
    }
  }
  if (assignments.empty()) return false;
  // Whether the condition comes out empty depends on the node alone, not on dialect or prefix.
  // This one test therefore covers the twins' conditions built further down.
  const std::u16string tsql_condition = EraseCondition(*this, u"", u"dbo.", u"@pdk", false);
  if (tsql_condition.empty()) return false;
  const std::u16string table(data->TableName());
  const std::u16string key = IsRoot() ? u"pdk" : u"psk";
  texts.erase += u"IF @@ERROR = 0 UPDATE dbo." + table + u" SET " + assignments + u" WHERE " + tsql_condition + u"\n";
  // Each result set starts with the node's id, so a reader can tell which node its rows belong to.
  texts.listing += u"SELECT " + Decimal(Id()) + u", __histid__, " + key + listing_columns + u" FROM dbo." + table +
                   u" WHERE " + tsql_condition + u"\n";
  texts.postgres_erase += u"  UPDATE " + NSquemot::LowerAsciiCopy(table) + u" AS r SET " + postgres_assignments +
                          u" WHERE " + EraseCondition(*this, u"r.", u"", Param(texts.erase_routine, u"pdk"), true) +
                          u";\n";
  // Raised before use, so the first cursor is set_1. Nodes that were skipped take no number, which
  // keeps the numbering free of gaps.
  ++texts.sets;
  texts.postgres_listing += u"  OPEN set_" + Decimal(texts.sets) + u" FOR SELECT " + Decimal(Id()) +
                            u", r.__histid__, r." + key + postgres_listing_columns + u" FROM " +
                            NSquemot::LowerAsciiCopy(table) + u" AS r WHERE " +
                            EraseCondition(*this, u"r.", u"", Param(texts.listing_routine, u"pdk"), true) + u";\n";
  node_flags |= kNodeHasErasableFields;
  return true;
}

bool DocumentType::GenerateDocumentProcedures(NSquemot::GeneralLog& log, ExistingSchema& main_snapshot,
                                              ExistingSchema& archive_snapshot, bool& changed,
                                              const DocumentReferenceIndex* references) {
  // Tested before the generator is constructed, because its constructor dereferences both.
  if (!settings || !root_array) return false;
  DocumentProcedureGenerator generator(*this, log, main_snapshot, archive_snapshot);
  // A caller that handles many types can build the index once and pass it in. Without one, an
  // index over all document types of the context is built for this call alone.
  if (references != nullptr) return generator.Run(*references, changed);
  const DocumentReferenceIndex own(context().document_types());
  return generator.Run(own, changed);
}

bool DocumentType::GenerateHistoryListProcedure(std::u16string_view history_table, ExistingSchema& archive_snapshot) {
  if (!settings || !root_array) return false;
  const std::u16string stem = Stem(*this);
  const std::u16string routine = DocumentRoutineName(u"ph_", stem);
  const std::u16string tsql = u"CREATE PROCEDURE ph_" + stem +
                              u"\n@dkey\tBigInt\nAS\nSELECT __histid__, userid, __histdt__, version, label, date, "
                              u"optiona, optionb, numkey, impersonate FROM dbo." +
                              std::u16string(history_table) + u" WHERE dkey = @dkey ORDER BY __histdt__ DESC";
  // Version and label are cast to text because RETURN QUERY does not convert them to the declared
  // types. Columns and order match the T-SQL text, so callers read the same row from either
  // server.
  const std::u16string statements =
      u"  RETURN QUERY SELECT h.__histid__, h.userid, h.__histdt__, h.version::text, h.label::text, h.date, "
      u"h.optiona, h.optionb, h.numkey, h.impersonate FROM " +
      NSquemot::LowerAsciiCopy(history_table) + u" AS h WHERE h.dkey = " + Param(routine, u"dkey") +
      u" ORDER BY h.__histdt__ DESC;\n";
  RoutineQueue queue(context().log());
  return queue.Queue(tsql, HistoryListRoutine(stem), statements, archive_snapshot,
                     settings->schema_lists.archive_procedures);
}

bool DocumentType::GenerateHistoryWriteProcedures(ExistingSchema& main_snapshot, ExistingSchema& archive_snapshot) {
  if (!settings || !root_array) return false;
  // Without a non-zero first entry in current_presence neither form of pt_ is queued, and nothing
  // is dropped either.
  if (settings->current_presence.empty() || settings->current_presence[0] == 0) return false;
  const std::u16string stem = Stem(*this);
  const std::u16string root(root_array->TableName());
  const std::u16string routine = DocumentRoutineName(u"pt_", stem);
  // Applies to @d only; @t is declared DateTime whatever the setting.
  const std::u16string date_type = context().settings().Flag(flag::usesmalldatetime) ? u"SmallDateTime" : u"DateTime";
  DocumentSchemaLists& lists = settings->schema_lists;
  RoutineQueue queue(context().log());

  // The main form stamps the current root row.
  std::u16string assignments;
  std::u16string postgres_assignments;
  for (const auto& [id, field] : root_array->current_fields) {
    std::u16string_view value;
    std::u16string_view parameter;
    // The date flag is tested first, so a field carrying both flags takes @d. A date field cd and
    // a time field ct give "cd = @d, ct = @t".
    if (IsStampField(*field, key_flag::kChangeDate)) {
      value = u" = @d";
      parameter = u"d";
    } else if (IsStampField(*field, key_flag::kChangeTime)) {
      value = u" = @t";
      parameter = u"t";
    } else {
      continue;
    }
    if (!assignments.empty()) {
      assignments += u", ";
      postgres_assignments += u", ";
    }
    assignments += std::u16string(field->Name()) + std::u16string(value);
    postgres_assignments += std::u16string(field->Name()) + u" = " + Param(routine, parameter);
  }
  const std::u16string head = u"CREATE PROCEDURE pt_" + stem + u"\n@dkey\tBigInt,\n@t\tDateTime,\n@d\t" + date_type;
  std::u16string main_text = head + u"\nAS\n";
  std::u16string main_statements;
  if (assignments.empty()) {
    // Nothing to stamp: an UPDATE without a SET list would not install.
    main_text += u"RETURN 0";
  } else {
    // @@ERROR is reset by the next statement, so it is saved to @err directly after the UPDATE and
    // only then tested and returned.
    main_text += u"DECLARE @err Integer\nUPDATE dbo." + root + u" SET " + assignments +
                 u" WHERE pdk = @dkey\nSET @err = @@ERROR\nIF @err <> 0 RETURN @err\nRETURN 0";
    main_statements = u"  UPDATE " + NSquemot::LowerAsciiCopy(root) + u" AS r SET " + postgres_assignments +
                      u" WHERE r.pdk = " + Param(routine, u"dkey") + u";\n";
  }
  bool queued = queue.Queue(main_text, TouchRoutine(stem), main_statements, main_snapshot, lists.main_procedures);

  // The archive form copies the newest version of the root row with the new
  // stamps and writes its history row.
  std::u16string columns;
  std::u16string values;
  std::u16string postgres_values;
  // Column names and values are appended in the same pass, so the value at each position belongs
  // to the column at that position. Meta fields and fields that are not stored are left out of the
  // copy.
  for (const auto& [id, field] : root_array->fields) {
    if (field->IsMetaField() || !field->IsStored()) continue;
    const std::u16string column(field->Name());
    // Stamp flags count only for fields in current_fields, the set the main form uses. A flagged
    // field outside it is copied unchanged.
    const bool current = root_array->current_fields.contains(id);
    columns += u", " + column;
    if (current && IsStampField(*field, key_flag::kChangeDate)) {
      values += u", @d";
      postgres_values += u", " + Param(routine, u"d");
    } else if (current && IsStampField(*field, key_flag::kChangeTime)) {
      values += u", @t";
      postgres_values += u", " + Param(routine, u"t");
    } else {
      values += u", " + column;
      postgres_values += u", r." + column;
    }
  }
  const std::u16string history = HistoryTableName(stem);
  const std::u16string archive_text =
      head +
      u",\n@dt\tDateTime,\n@author\tBigInt,\n@impersonate BigInt = NULL,\n@label VarChar(200) = NULL,\n@date DateTime "
      u"= NULL,\n@numkey BigInt = NULL,\n@optionA Bit = NULL,\n@optionB Bit = NULL\nAS\nDECLARE @err Integer\nINSERT "
      u"INTO dbo." +
      root + u" (__histdt__" + columns + u") " + u"\nSELECT TOP 1 @dt" + values + u"\nFROM dbo." + root +
      u"\nWHERE pdk = @dkey\nORDER BY __histid__ DESC\nSET @err = @@ERROR\nIF @err <> 0 RETURN @err\nINSERT INTO dbo." +
      history +
      u" (dkey, userid, impersonate, __histdt__, label, date, optiona, optionb, numkey) VALUES (@dkey, @author, "
      u"@impersonate, @dt, @label, @date, @optionA, @optionB, @numkey)\nSET @err = @@ERROR\nIF @err <> 0 RETURN "
      u"@err\nRETURN 0";
  // The T-SQL parameter @label is a VarChar(200), which cuts longer values; the twin gets the same
  // effect from left(..., 200). The VALUES must follow the order of kHistoryRowColumns, since the
  // column list is taken from there.
  const std::u16string archive_statements =
      u"  INSERT INTO " + NSquemot::LowerAsciiCopy(root) + u" (__histdt__" + columns + u") SELECT " +
      Param(routine, u"dt") + postgres_values + u" FROM " + NSquemot::LowerAsciiCopy(root) + u" AS r WHERE r.pdk = " +
      Param(routine, u"dkey") + u" ORDER BY r.__histid__ DESC LIMIT 1;\n  INSERT INTO " +
      NSquemot::LowerAsciiCopy(history) + u" (" + std::u16string(kHistoryRowColumns) + u") VALUES (" +
      Param(routine, u"dkey") + u", " + Param(routine, u"author") + u", " + Param(routine, u"impersonate") + u", " +
      Param(routine, u"dt") + u", left(" + Param(routine, u"label") + u", 200), " + Param(routine, u"date") + u", " +
      Param(routine, u"optiona") + u", " + Param(routine, u"optionb") + u", " + Param(routine, u"numkey") + u");\n";
  // The call stands left of || so that the archive form is queued even when the main form already
  // returned true.
  queued = queue.Queue(archive_text, ArchiveTouchRoutine(stem), archive_statements, archive_snapshot,
                       lists.archive_procedures) ||
           queued;
  return queued;
}

// Runs the type's own statements for one phase and then the same phase of the root array. Callers
// go through the phases in ascending order so that, for example, the history table (4) exists
// before its keys (6) and indexes (7).
bool DocumentType::RunSchemaPhase(NSquemot::GeneralLog& log, Database& main_database, Database& archive_database,
                                  int phase) {
  if (settings) {
    DocumentSchemaLists& lists = settings->schema_lists;
    std::vector<std::pair<SqlStatementList*, Database*>> steps;
    // A phase not named here has no statements at type level, but the call still reaches the root
    // array. The history lists run on the archive alone; phase 10 is the only one that touches
    // both databases.
    switch (phase) {
      case 1:
        steps = {{&lists.history_drops, &archive_database}};
        break;
      case 3:
        steps = {{&lists.history_column_changes, &archive_database}};
        break;
      case 4:
        steps = {{&lists.history_table, &archive_database}};
        break;
      case 6:
        steps = {{&lists.history_keys, &archive_database}};
        break;
      case 7:
        steps = {{&lists.history_indexes, &archive_database}};
        break;
      case 10:
        steps = {{&lists.main_procedures, &main_database}, {&lists.archive_procedures, &archive_database}};
        break;
      default:
        break;
    }
    for (auto& [list, database] : steps) {
      for (const std::u16string& text : *list) {
        // Stops at the first failing statement and skips the root array. Statements already run
        // are not undone here, and the lists keep their contents. The cursor is closed after each
        // statement so that the connection is free for the next.
        if (!database->ExecDirect(&log, text.c_str()) || !database->CloseCursor(&log)) return false;
      }
    }
  }
  // A type without a root array has nothing further to run and succeeds.
  return !root_array || root_array->RunSchemaPhase(log, main_database, archive_database, phase);
}

}  // namespace vantorel
