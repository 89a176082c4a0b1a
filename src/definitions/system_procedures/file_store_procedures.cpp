/*
 * Writes the SQL Server and PostgreSQL texts of the routines that manage uploads, stores,
 * stored-file records, file references and the scan table, and queues them on a ProcedureWriter.
 * Each Generate function makes one FileTexts, which reads table names, prefix, flags and reference
 * sites once, and passes it to the Queue helpers. A helper builds both texts side by side, and
 * FileTexts::Queue pairs them with their descriptor. The routines work together through columns of
 * the record table: opt, deleted and prevent are set by some and read by others. A Generate
 * function answers whether at least one item was queued.
 */
#include "definitions/system_procedures/file_store_procedures.h"

#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "database/stores/store_routine_bodies.h"
#include "definitions/definition_context.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/system_procedures/file_reference_sites.h"
#include "definitions/system_tables/system_table_set.h"
#include "platform/processor_count.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

// The width the file-name parameters are declared with on SQL Server and cut to in the twins, so
// that both sides compare and store the same text.
constexpr std::size_t kStoredNameWidth = 260;
// The length of a stem, the leading part of a name that identifies a file whatever its extension.
// Many of the SQL texts below spell 29 out, so changing this constant alone would make the texts
// disagree with the parameters cut by it.
constexpr std::size_t kStemWidth = 29;
constexpr std::size_t kStoreNameWidth = 128;

// The checks that stop a multi-statement body at its first failure.
constexpr std::u16string_view kErrorCheck = u"SET @err = @@ERROR\nIF @err <> 0 RETURN @err\n";
// The time SQL Server reads from "0" in a datetime column.
constexpr std::u16string_view kZeroTime = u"TIMESTAMP '1900-01-01 00:00:00'";
// The clock of a twin that reads it more than once.
constexpr std::u16string_view kClock = u"  clock timestamp := CAST(clock_timestamp() AS timestamp);\n";
// Orders and pages names byte-wise, whatever the cluster's locale.
constexpr std::u16string_view kCollateC = u" COLLATE \"C\"";

// `text` as an SQL string literal, its quotes doubled.
std::u16string StoreLiteral(std::u16string_view text) {
  // For example, it's becomes 'it''s', and an empty text becomes ''.
  std::u16string literal = u"'";
  for (char16_t c : text) {
    literal += c;
    if (c == u'\'') literal += u'\'';
  }
  literal += u'\'';
  return literal;
}

// Appends `parts` to `out` (the texts of the sites grow in loops).
void Append(std::u16string& out, std::initializer_list<std::u16string_view> parts) {
  for (std::u16string_view part : parts) out.append(part);
}

// The database the texts are generated for. It decides which setting names the other database,
// whether a rename touches the uploads, and which meta tables can have an index.
enum class Side : uint8_t { kMain, kArchive };

// What the texts of these families read from the settings and definitions.
class FileTexts {
 public:
  // The settings and the reference sites are read here once, so the texts queued through one
  // object agree on prefix, tables and flags. The object keeps a reference to the writer, which
  // must outlive it.
  explicit FileTexts(ProcedureWriter& writer, Side side)
      : writer_(writer),
        files_(writer.Table(SystemTable::kFiles)),
        stat_(writer.Table(SystemTable::kFileStat)),
        scan_(writer.Table(SystemTable::kScanFile)),
        sites_(CollectFileReferenceSites(writer.context())) {
    const ServerSettings& settings = writer.settings();
    prefix_ = settings.outfileprefix.value_or(u"files/");
    // Makes the prefix end in a slash, which the position arithmetic of N1 and N29 relies on.
    // "files" becomes "files/", and a setting that is present but empty becomes "/", because the
    // default applies only when the setting is absent.
    if (prefix_.empty() || prefix_.back() != u'/') prefix_ += u'/';
    no_extension_ = settings.Flag(flag::no_file_extension);
    // PostgreSQL reads no other database.
    same_db_ = settings.SameDbServer() && !writer.postgres();
    // Each side looks at the opposite database: the main one at archivedbase, the archive at
    // dbase. A missing setting leaves the name empty, which CheckNames then passes to
    // CheckDatabaseName if the cross-database texts are wanted.
    other_database_ = (side == Side::kMain ? settings.archivedbase : settings.dbase).value_or(u"");
    other_database_setting_ = side == Side::kMain ? u"archivedbase" : u"dbase";
  }

  // Checks every name the definitions and settings give before anything is
  // written: the sites' tables and columns and, for the cross-database
  // texts, the other database's name.
  bool CheckNames() {
    // The names are pasted into the statements without quoting, so each is checked first and the
    // first refused name ends the check. An empty key or kind column is legal and is skipped,
    // since it means the table has no key field or the reference has no kind. Table, reference and
    // size columns may not be empty.
    for (const FileReferenceSite& site : sites_.references) {
      for (const std::u16string* name : {&site.table, &site.reference_column}) {
        if (!writer_.CheckName(*name)) return false;
      }
      for (const std::u16string* name : {&site.key_column, &site.kind_column}) {
        if (!name->empty() && !writer_.CheckName(*name)) return false;
      }
    }
    for (const FileSizeSite& site : sites_.sizes) {
      for (const std::u16string* name : {&site.table, &site.size_column, &site.reference_column}) {
        if (!writer_.CheckName(*name)) return false;
      }
      if (!site.kind_column.empty() && !writer_.CheckName(site.kind_column)) return false;
    }
    // Without a shared server no text mentions the other database, so its name is not looked at.
    return !same_db_ || writer_.CheckDatabaseName(other_database_, other_database_setting_);
  }

  ProcedureWriter& writer() { return writer_; }
  const TypeWords& words() const { return writer_.words(); }
  bool postgres() const { return writer_.postgres(); }
  const std::u16string& files() const { return files_; }
  const std::u16string& stat() const { return stat_; }
  const std::u16string& scan() const { return scan_; }
  const FileReferenceSites& sites() const { return sites_; }
  bool no_extension() const { return no_extension_; }
  bool same_db() const { return same_db_; }
  // "<other database>.dbo.<table>".
  std::u16string Other(std::u16string_view table) const { return other_database_ + u".dbo." + std::u16string(table); }

  // P, the prefix as a literal, and a literal of the prefix followed by
  // `rest` (a LIKE pattern).
  std::u16string P() const { return StoreLiteral(prefix_); }
  // With the prefix "files/" and the rest "0%/%/%" this gives 'files/0%/%/%'. The quotes are
  // doubled after joining, so both parts are covered.
  std::u16string Pattern(std::u16string_view rest) const { return StoreLiteral(prefix_ + std::u16string(rest)); }
  // N29 and N1.
  std::u16string N29() const { return Decimal(prefix_.size() + kStemWidth); }
  // The position right behind the prefix, counted from 1 as SQL counts. For "files/", six
  // characters long, N1 is 7 and N29 is 35: SUBSTRING(c, 7, 29) takes the bare stem, and LEFT(c,
  // 35) takes the prefix with the stem.
  std::u16string N1() const { return Decimal(prefix_.size() + 1); }
  StoredNameRules Rules() const { return {prefix_.size(), no_extension_}; }

  // S(x) and U(x) in T-SQL.
  std::u16string S(std::u16string_view x) const {
    // S brings a name of the record table to its stem. Under no_file_extension praddstfile already
    // stored the name cut to 29 characters, so the column is taken as it is.
    return no_extension_ ? std::u16string(x) : u"LEFT(" + std::u16string(x) + u", 29)";
  }
  std::u16string U(std::u16string_view x) const {
    // U is the mirror image of S, applied to the uploads: it brings the name of an upload to the
    // form the record table holds. That is the stem under no_file_extension and the full name
    // otherwise, so exactly one of S and U cuts in either mode.
    return no_extension_ ? u"LEFT(" + std::u16string(x) + u", 29)" : std::u16string(x);
  }
  // The same in the twins.
  std::u16string PgS(std::u16string_view x) const {
    return no_extension_ ? std::u16string(x) : u"left(" + std::u16string(x) + u", 29)";
  }
  std::u16string PgU(std::u16string_view x) const {
    return no_extension_ ? u"left(" + std::u16string(x) + u", 29)" : std::u16string(x);
  }

  // A twin's "S(a.name) = LEFT(@name, 29)": the stem through the expression
  // index, and under no_file_extension the whole name as well.
  std::u16string PgStemIs(std::u16string_view alias, std::u16string_view routine) const {
    // The left side has to stay in this exact form, because PostgreSQL uses an expression index
    // only when the query repeats the indexed expression. Lowering both sides makes the comparison
    // ignore case.
    std::u16string text = u"lower(left(" + std::u16string(alias) + u".name, 29)) = lower(" +
                          CutParameter(routine, u"name", kStemWidth) + u")";
    // A stored name longer than 29 characters could share the stem. This second condition shuts it
    // out, as the T-SQL comparison of the whole name with the cut parameter does.
    if (no_extension_) {
      text += u" AND lower(" + std::u16string(alias) + u".name) = lower(" + CutParameter(routine, u"name", kStemWidth) +
              u")";
    }
    return text;
  }
  // A twin's "a.name = @name", through the same index.
  static std::u16string PgNameIs(std::u16string_view alias, std::u16string_view routine) {
    // The first condition narrows the search to one stem through the index, and the second settles
    // the full name. Without the first the result would be the same but the index could not serve
    // it; without the second, names that differ only in their extension would match too. The alias
    // is passed without its dot.
    return u"lower(left(" + std::u16string(alias) + u".name, 29)) = lower(" +
           CutParameter(routine, u"name", kStemWidth) + u") AND lower(" + std::u16string(alias) + u".name) = lower(" +
           CutParameter(routine, u"name", kStoredNameWidth) + u")";
  }

  // Queues one procedure with its descriptor from FileStoreRoutine.
  bool Queue(std::u16string_view name, std::span<const TsqlParameter> parameters, std::u16string_view body,
             std::u16string_view statements, std::u16string_view declarations = u"") {
    // The descriptor is dereferenced without a check, so a routine must be listed for
    // FileStoreRoutine before it is queued here. `statements` is the body of the twin and
    // `declarations` its local variables, such as kClock.
    const std::u16string tsql = TsqlProcedureText(name, parameters, body);
    return writer_.Queue(tsql, {*FileStoreRoutine(name), declarations, statements});
  }

 private:
  ProcedureWriter& writer_;
  std::u16string files_;
  std::u16string stat_;
  std::u16string scan_;
  FileReferenceSites sites_;
  std::u16string prefix_;
  bool no_extension_ = false;
  bool same_db_ = false;
  std::u16string other_database_;
  const char16_t* other_database_setting_ = u"";
};

// The T-SQL condition under which a site's row counts (no alias, or "t.").
std::u16string Counted(std::u16string_view alias, std::u16string_view reference, std::u16string_view kind) {
  // Counted(u"t.", u"ref", u"typ") gives t.typ = 'file', and with an empty kind Counted(u"t.",
  // u"img", u"") gives t.img IS NOT NULL. The alias therefore has to bring its own dot, unlike the
  // alias CountedReference takes for the twins.
  if (kind.empty()) return std::u16string(alias) + std::u16string(reference) + u" IS NOT NULL";
  return std::u16string(alias) + std::u16string(kind) + u" = 'file'";
}

std::u16string VcName(const FileTexts& texts) { return texts.words().Vc(kStoredNameWidth); }

// ---------------------------------------------------------------------------
// Temporary and uploaded files.

bool QueueTemporaryFiles(FileTexts& texts) {
  const std::u16string& files = texts.files();
  const std::u16string& stat = texts.stat();
  const std::u16string vc = VcName(texts);
  // Each later call stands to the left of || so that it runs whatever the earlier ones answered.
  // Written as queued || texts.Queue(...), the first success would skip the remaining procedures.
  bool queued = false;
  {
    // sys may be omitted and is then 0. The twin turns a NULL sys into false with coalesce, so a
    // row never carries an unknown flag there.
    const std::array<TsqlParameter, 5> parameters = {
        {{u"name", vc}, {u"uid", u"BigInt"}, {u"dt", u"DateTime"}, {u"filename", vc}, {u"sys", u"Bit = 0"}}};
    queued =
        texts.Queue(u"praddfile", parameters,
                    u"INSERT INTO dbo." + files +
                        u" (name, uid, dt, filename, sys) VALUES (@name, @uid, @dt, @filename, @sys)\n"
                        u"RETURN @@ERROR",
                    u"  INSERT INTO " + files + u" (name, uid, dt, filename, sys) VALUES (" +
                        CutParameter(u"praddfile", u"name", kStoredNameWidth) + u", praddfile.uid, praddfile.dt, " +
                        CutParameter(u"praddfile", u"filename", kStoredNameWidth) +
                        u", coalesce(praddfile.sys, false));\n") ||
        queued;
  }
  const std::array<TsqlParameter, 2> by_user = {{{u"name", vc}, {u"uid", u"BigInt"}}};
  // The twin's condition for one user's upload, shared by prdelfile and prtestfile. The parameter
  // is qualified with the routine name because a bare uid would clash with the column of the same
  // name in PL/pgSQL.
  const auto upload_is = [](std::u16string_view routine) {
    return u"lower(f.name) = lower(" + CutParameter(routine, u"name", kStoredNameWidth) + u") AND f.uid = " +
           std::u16string(routine) + u".uid";
  };
  // The status is the number of deleted rows and not an error code: 0 says that this user has no
  // upload of that name. The twin takes the number from GET DIAGNOSTICS, which must directly
  // follow the DELETE it reports on.
  queued = texts.Queue(u"prdelfile", by_user,
                       u"DELETE FROM dbo." + files + u" WHERE name = @name AND uid = @uid\nRETURN @@ROWCOUNT",
                       u"  DELETE FROM " + files + u" f WHERE " + upload_is(u"prdelfile") +
                           u";\n  GET DIAGNOSTICS return_status = ROW_COUNT;\n") ||
           queued;
  queued = texts.Queue(u"prdelfiles", {}, u"DELETE FROM dbo." + files + u"\nRETURN @@ERROR",
                       u"  DELETE FROM " + files + u";\n") ||
           queued;
  queued = texts.Queue(u"prgetfiles", {},
                       u"SET NOCOUNT ON\nSELECT name, uid, dt, sys FROM dbo." + files + u"\nRETURN @@ROWCOUNT",
                       u"  RETURN QUERY SELECT f.name::text, f.uid, f.dt, f.sys FROM " + files + u" f;\n") ||
           queued;
  // The status is the number of matching rows. Opening a cursor yields no row count on PostgreSQL,
  // so the twin counts with a query of its own before it opens the cursor on the same condition.
  queued = texts.Queue(u"prtestfile", by_user,
                       u"SET NOCOUNT ON\nSELECT filename FROM dbo." + files +
                           u" WHERE name = @name AND uid = @uid\nRETURN @@ROWCOUNT",
                       u"  SELECT count(*) INTO return_status FROM " + files + u" f WHERE " + upload_is(u"prtestfile") +
                           u";\n  OPEN set_1 FOR SELECT f.filename::text FROM " + files + u" f WHERE " +
                           upload_is(u"prtestfile") + u";\n") ||
           queued;
  {
    const std::array<TsqlParameter, 1> parameters = {{{u"th", u"DateTime"}}};
    // Lists records that still belong to an upload which has run out: a sys upload after 600
    // seconds, or an upload of either kind dated before @th. U makes the upload's name comparable
    // with the record's. The twin reads the time through the clock variable declared by kClock.
    queued = texts.Queue(u"prgetsttfile", parameters,
                         u"SET NOCOUNT ON\nSELECT res.sid, res.name FROM dbo." + stat + u" AS res JOIN dbo." + files +
                             u" AS test ON " + texts.U(u"test.name") +
                             u" = res.name WHERE (test.sys = 1 AND test.dt < DATEADD(ss, -600, GETDATE())) OR "
                             u"test.dt < @th\nRETURN @@ERROR",
                         u"  OPEN set_1 FOR SELECT res.sid, res.name::text FROM " + stat + u" res JOIN " + files +
                             u" test ON lower(" + texts.PgU(u"test.name") +
                             u") = lower(res.name) WHERE (test.sys AND test.dt < clock - interval '600 seconds') OR "
                             u"test.dt < prgetsttfile.th;\n",
                         kClock) ||
             queued;
  }
  return queued;
}

// ---------------------------------------------------------------------------
// Stores.

bool QueueStores(FileTexts& texts) {
  const std::u16string& stat = texts.stat();
  const std::u16string& stores = texts.writer().Table(SystemTable::kStores);
  const std::u16string max_name = u"SELECT MAX(name) AS name FROM dbo." + stat + u"\n";
  // The greatest name as one row, which holds NULL while the record table is empty. Both
  // prgetstores and prgetstmax use it, so the two agree on which name is last.
  const std::u16string pg_max_name = u"SELECT max(s.name" + std::u16string(kCollateC) + u")::text FROM " + stat + u" s";
  // Two results leave in a fixed order, the greatest name and then the stores by sid. The
  // descriptor of prgetstores lists its result sets in the same order, so swapping the statements
  // would make the caller read the wrong columns.
  bool queued = texts.Queue(
      u"prgetstores", {},
      u"SET NOCOUNT ON\n" + max_name + u"SELECT sid, name, path, crdt, chdt, prior, reserve FROM dbo." + stores +
          u" ORDER BY sid\nRETURN @@ERROR",
      u"  OPEN set_1 FOR " + pg_max_name +
          u";\n  OPEN set_2 FOR SELECT st.sid, st.name::text, st.path::text, st.crdt, st.chdt, st.prior, st.reserve "
          u"FROM " +
          stores + u" st ORDER BY st.sid;\n");
  queued = texts.Queue(u"prgetstmax", {}, u"SET NOCOUNT ON\n" + max_name + u"RETURN @@ERROR",
                       u"  RETURN QUERY " + pg_max_name + u";\n") ||
           queued;
  const TypeWords& words = texts.words();
  {
    const std::array<TsqlParameter, 7> parameters = {{{u"sid", u"BigInt"},
                                                      {u"name", words.Vc(kStoreNameWidth)},
                                                      {u"path", words.Vc(kStoredNameWidth)},
                                                      {u"crdt", u"DateTime"},
                                                      {u"chdt", u"DateTime"},
                                                      {u"prior", u"BigInt"},
                                                      {u"reserve", u"BigInt"}}};
    // The twin cuts name to 128 and path to 260 characters itself, because its text parameters
    // carry no length; on SQL Server the declared parameter type limits them.
    queued = texts.Queue(u"praddstore", parameters,
                         u"INSERT INTO dbo." + stores +
                             u" (sid, name, path, crdt, chdt, prior, reserve) VALUES (@sid, @name, @path, @crdt, "
                             u"@chdt, @prior, @reserve)\nRETURN @@ERROR",
                         u"  INSERT INTO " + stores +
                             u" (sid, name, path, crdt, chdt, prior, reserve) VALUES (praddstore.sid, " +
                             CutParameter(u"praddstore", u"name", kStoreNameWidth) + u", " +
                             CutParameter(u"praddstore", u"path", kStoredNameWidth) +
                             u", praddstore.crdt, praddstore.chdt, praddstore.prior, praddstore.reserve);\n") ||
             queued;
  }
  {
    const std::array<TsqlParameter, 6> parameters = {{{u"sid", u"BigInt"},
                                                      {u"name", words.Vc(kStoreNameWidth)},
                                                      {u"path", words.Vc(kStoredNameWidth)},
                                                      {u"chdt", u"DateTime"},
                                                      {u"prior", u"BigInt"},
                                                      {u"reserve", u"BigInt"}}};
    // sid selects the row and is not changed, and crdt is left as praddstore wrote it. An unknown
    // sid updates nothing and still answers 0, so the status does not tell whether the store
    // exists.
    queued = texts.Queue(u"prsavestore", parameters,
                         u"UPDATE dbo." + stores +
                             u" SET name = @name, path = @path, chdt = @chdt, prior = @prior, reserve = @reserve "
                             u"WHERE sid = @sid\nRETURN @@ERROR",
                         u"  UPDATE " + stores + u" st SET name = " +
                             CutParameter(u"prsavestore", u"name", kStoreNameWidth) + u", path = " +
                             CutParameter(u"prsavestore", u"path", kStoredNameWidth) +
                             u", chdt = prsavestore.chdt, prior = prsavestore.prior, reserve = prsavestore.reserve "
                             u"WHERE st.sid = prsavestore.sid;\n") ||
             queued;
  }
  {
    const std::array<TsqlParameter, 1> parameters = {{{u"sid", u"BigInt"}}};
    // A store that still has file records is kept, and the status 1 says so. The test has to come
    // before the DELETE, or records would be left with a sid that no store has.
    queued = texts.Queue(u"prdelstore", parameters,
                         u"IF EXISTS (SELECT sid FROM dbo." + stat + u" WHERE sid = @sid)\nRETURN 1\nDELETE FROM dbo." +
                             stores + u" WHERE sid = @sid\nRETURN @@ERROR",
                         u"  IF EXISTS (SELECT 1 FROM " + stat +
                             u" s WHERE s.sid = prdelstore.sid) THEN\n    return_status := 1;\n    RETURN;\n  END IF;\n"
                             u"  DELETE FROM " +
                             stores + u" st WHERE st.sid = prdelstore.sid;\n") ||
             queued;
  }
  return queued;
}

// ---------------------------------------------------------------------------
// Stored-file records.

// A procedure of one name parameter whose body is one UPDATE or DELETE of
// the record of that name.
bool QueueByName(FileTexts& texts, std::u16string_view name, std::u16string_view tsql_statement,
                 std::u16string_view pg_statement) {
  // Both statements must stop before their WHERE clause, which is added here, and the twin's
  // statement must give the table the alias s that PgNameIs is called with. The match is on the
  // full name, so records of the same stem with another extension stay untouched.
  const std::array<TsqlParameter, 1> parameters = {{{u"name", VcName(texts)}}};
  return texts.Queue(name, parameters, std::u16string(tsql_statement) + u" WHERE name = @name\nRETURN @@ERROR",
                     u"  " + std::u16string(pg_statement) + u" WHERE " + FileTexts::PgNameIs(u"s", name) + u";\n");
}

bool QueueStoredFileReads(FileTexts& texts) {
  const std::u16string& stat = texts.stat();
  const std::u16string vc = VcName(texts);
  const std::array<TsqlParameter, 1> by_name = {{{u"name", vc}}};
  // Compares with @name after the body has cut it to 29 characters. The SET that cuts must
  // therefore run before either statement that uses this condition.
  const std::u16string stem_is = texts.S(u"name") + u" = @name";
  // Reading a record also counts as a use: hits grows by one and last becomes the current time,
  // the two values prcountvod rates the file by. The search is by stem, so a file is found
  // whichever extension the caller passes. The UPDATE repeats the condition of the SELECT so that
  // the same records are answered and counted.
  bool queued = texts.Queue(u"prgetstfile", by_name,
                            u"SET NOCOUNT ON\nSET @name = LEFT(@name, 29)\nSELECT sid, size, crc, name FROM dbo." +
                                stat + u" WHERE " + stem_is + u"\nUPDATE dbo." + stat +
                                u" SET hits = hits + 1, last = GETDATE() WHERE " + stem_is + u"\nRETURN @@ERROR",
                            u"  OPEN set_1 FOR SELECT s.sid, s.size, s.crc, s.name::text FROM " + stat + u" s WHERE " +
                                texts.PgStemIs(u"s", u"prgetstfile") + u";\n  UPDATE " + stat +
                                u" s SET hits = s.hits + 1, last = CAST(clock_timestamp() AS timestamp) WHERE " +
                                texts.PgStemIs(u"s", u"prgetstfile") + u";\n");
  // Asking for the size of a file also takes back its deletion mark, so it leaves the list of
  // prgetstdfile. The test for a set mark keeps the UPDATE from rewriting records that have none.
  queued =
      texts.Queue(u"prgetstfsize", by_name,
                  u"SET NOCOUNT ON\nSET @name = LEFT(@name, 29)\nSELECT size FROM dbo." + stat + u" WHERE " + stem_is +
                      u"\nUPDATE dbo." + stat + u" SET deleted = NULL WHERE " + stem_is +
                      u" AND deleted IS NOT NULL\nRETURN @@ERROR",
                  u"  OPEN set_1 FOR SELECT s.size FROM " + stat + u" s WHERE " +
                      texts.PgStemIs(u"s", u"prgetstfsize") + u";\n  UPDATE " + stat + u" s SET deleted = NULL WHERE " +
                      texts.PgStemIs(u"s", u"prgetstfsize") + u" AND s.deleted IS NOT NULL;\n") ||
      queued;
  return queued;
}

bool QueueStoredFileChanges(FileTexts& texts) {
  const std::u16string& stat = texts.stat();
  const std::u16string vc = VcName(texts);
  bool queued = false;
  {
    const std::array<TsqlParameter, 4> parameters = {
        {{u"name", vc}, {u"size", u"BigInt"}, {u"crc", u"BigInt"}, {u"sid", u"BigInt"}}};
    // Shared by both texts, so the two VALUES lists below must follow this order of columns.
    const std::u16string columns = u" (name, size, crc, first, last, hits, sid, vod, opt, deleted) VALUES (";
    // A new record starts without hits, with first and last at the current time and opt, deleted
    // and prevent unset. vod starts at the largest BigInt until prcountvod computes it. Under
    // no_file_extension the name is cut to its stem here, and S relies on that. The twin writes
    // one clock value into both times so that they are equal.
    queued = texts.Queue(
        u"praddstfile", parameters,
        (texts.no_extension() ? u"SET @name = LEFT(@name, 29)\n" : u"") + std::u16string(u"INSERT INTO dbo.") + stat +
            columns +
            u"@name, @size, @crc, GETDATE(), GETDATE(), 0, @sid, 9223372036854775807, NULL, NULL)\n"
            u"RETURN @@ERROR",
        u"  INSERT INTO " + stat + columns +
            CutParameter(u"praddstfile", u"name", texts.no_extension() ? kStemWidth : kStoredNameWidth) +
            u", praddstfile.size, praddstfile.crc, clock, clock, 0, praddstfile.sid, 9223372036854775807, NULL, "
            u"NULL);\n",
        kClock);
  }
  {
    // New content sets opt to 0, which marks the record as changed. prhasstchng looks for that
    // mark, and prchngstsize copies the new sizes into the documents and then clears it to NULL.
    // Without the mark, document sizes would keep the old value.
    const std::array<TsqlParameter, 3> parameters = {{{u"name", vc}, {u"size", u"BigInt"}, {u"crc", u"BigInt"}}};
    queued =
        texts.Queue(u"prupdstfile", parameters,
                    u"UPDATE dbo." + stat +
                        u" SET size = @size, crc = @crc, opt = 0 WHERE name = @name\n"
                        u"RETURN @@ERROR",
                    u"  UPDATE " + stat + u" s SET size = prupdstfile.size, crc = prupdstfile.crc, opt = false WHERE " +
                        FileTexts::PgNameIs(u"s", u"prupdstfile") + u";\n") ||
        queued;
  }
  {
    const std::array<TsqlParameter, 2> parameters = {{{u"name", vc}, {u"sid", u"BigInt"}}};
    queued = texts.Queue(u"prupdstsid", parameters,
                         u"UPDATE dbo." + stat + u" SET sid = @sid WHERE name = @name\nRETURN @@ERROR",
                         u"  UPDATE " + stat + u" s SET sid = prupdstsid.sid WHERE " +
                             FileTexts::PgNameIs(u"s", u"prupdstsid") + u";\n") ||
             queued;
  }
  // opt 1 marks a record as dealt with. prgetstopt stops listing a group of equal files once every
  // eligible record in it has this mark.
  queued = QueueByName(texts, u"prsetstopt", u"UPDATE dbo." + stat + u" SET opt = 1",
                       u"UPDATE " + stat + u" s SET opt = true") ||
           queued;
  {
    const std::array<TsqlParameter, 2> parameters = {{{u"name", vc}, {u"prev", u"Bit"}}};
    const std::u16string where = u" WHERE " + FileTexts::PgNameIs(u"s", u"prsetstprev") + u";\n";
    // Switching the prevention off does not clear the column at once: it writes the zero time and
    // sets opt to 0. The record therefore stays out of prgetstopt, which wants prevent to be NULL,
    // until prresetstprev runs. A NULL @prev takes the ELSE branch on both servers.
    queued = texts.Queue(u"prsetstprev", parameters,
                         u"IF @prev = 1\nUPDATE dbo." + stat +
                             u" SET prevent = GETDATE() WHERE name = @name\nELSE\n"
                             u"UPDATE dbo." +
                             stat + u" SET prevent = 0, opt = 0 WHERE name = @name\nRETURN @@ERROR",
                         u"  IF prsetstprev.prev THEN\n    UPDATE " + stat +
                             u" s SET prevent = CAST(clock_timestamp() AS timestamp)" + where + u"  ELSE\n    UPDATE " +
                             stat + u" s SET prevent = " + std::u16string(kZeroTime) + u", opt = false" + where +
                             u"  END IF;\n") ||
             queued;
  }
  // Finishes what prsetstprev began, turning the zero time into NULL. The twin finds the records
  // by equality, so it must compare with the same kZeroTime that prsetstprev wrote; real
  // prevention times are left alone.
  queued =
      texts.Queue(
          u"prresetstprev", {}, u"UPDATE dbo." + stat + u" SET prevent = NULL WHERE prevent = 0\nRETURN @@ERROR",
          u"  UPDATE " + stat + u" s SET prevent = NULL WHERE s.prevent = " + std::u16string(kZeroTime) + u";\n") ||
      queued;
  // Only marks the record, with the time of the mark. prgetstdfile lists it once that time is old
  // enough, and prgetstfsize and prundelstf can still take the mark back until prdelstfile removes
  // the record.
  queued = QueueByName(texts, u"prmdelstfile", u"UPDATE dbo." + stat + u" SET opt = 1, deleted = GETDATE()",
                       u"UPDATE " + stat + u" s SET opt = true, deleted = CAST(clock_timestamp() AS timestamp)") ||
           queued;
  queued = QueueByName(texts, u"prdelstfile", u"DELETE FROM dbo." + stat, u"DELETE FROM " + stat + u" s") || queued;
  {
    const std::array<TsqlParameter, 1> parameters = {{{u"name", vc}}};
    // Under no_file_extension the caller's name is compared uncut with the upload's stem, so a
    // name longer than 29 characters matches no upload. Otherwise both sides are cut, and uploads
    // of the same stem go whatever their extension.
    const bool whole = texts.no_extension();
    // Removes the record by its full name first and the uploads by stem second. On SQL Server the
    // error check between them leaves the uploads in place when the first DELETE fails.
    queued =
        texts.Queue(u"prdelsttfile", parameters,
                    u"DECLARE @err Int\nDELETE FROM dbo." + stat + u" WHERE name = @name\n" +
                        std::u16string(kErrorCheck) + u"DELETE FROM dbo." + texts.files() +
                        u" WHERE LEFT(name, 29) = " + (whole ? u"@name" : u"LEFT(@name, 29)") + u"\nRETURN @@ERROR",
                    u"  DELETE FROM " + stat + u" s WHERE " + FileTexts::PgNameIs(u"s", u"prdelsttfile") +
                        u";\n  DELETE FROM " + texts.files() + u" f WHERE lower(left(f.name, 29)) = lower(" +
                        CutParameter(u"prdelsttfile", u"name", whole ? kStoredNameWidth : kStemWidth) + u");\n") ||
        queued;
  }
  {
    const std::array<TsqlParameter, 1> parameters = {{{u"dt", u"DateTime"}}};
    // The caller chooses the cut-off, so a marked record can be kept for a while before it is
    // listed. A record marked exactly at @dt is not yet included.
    queued = texts.Queue(u"prgetstdfile", parameters,
                         u"SET NOCOUNT ON\nSELECT sid, name FROM dbo." + stat +
                             u" WHERE deleted IS NOT NULL AND deleted < @dt\nRETURN @@ERROR",
                         u"  OPEN set_1 FOR SELECT s.sid, s.name::text FROM " + stat +
                             u" s WHERE s.deleted IS NOT NULL AND s.deleted < prgetstdfile.dt;\n") ||
             queued;
  }
  return queued;
}

// A record that may take part in an optimisation: not deleted, not
// prevented, stored more than a day ago and not the name of a pending upload.
std::u16string Mergeable(const FileTexts& texts, std::u16string_view a) {
  // The alias comes without its dot and may be used three times in one query, as prgetstopt does
  // with r, g and c. The upload's name passes through U to have the form the record's name has.
  const std::u16string x(a);
  return x + u".deleted IS NULL AND " + x + u".prevent IS NULL AND " + x +
         u".first < DATEADD(day, -1, GETDATE()) AND " + x + u".name NOT IN (SELECT " + texts.U(u"f.name") +
         u" FROM dbo." + texts.files() + u" AS f)";
}

std::u16string PgMergeable(const FileTexts& texts, std::u16string_view a) {
  const std::u16string x(a);
  // Reads the variable clock, so a text that uses this condition has to be queued with kClock as
  // its declarations. The names are lowered on both sides to match without regard to case.
  return x + u".deleted IS NULL AND " + x + u".prevent IS NULL AND " + x +
         u".first < clock - interval '1 day' AND lower(" + x + u".name) NOT IN (SELECT lower(" + texts.PgU(u"f.name") +
         u") FROM " + texts.files() + u" f)";
}

bool QueueStoredFileLists(FileTexts& texts) {
  const std::u16string& stat = texts.stat();
  // Lists the files that are equal in size and crc, when such a group has at least two eligible
  // records and at least one of them is not yet marked with opt 1. Of two equal files with opt 1
  // and NULL both are listed; once both have 1, neither is. Within a group the marked records come
  // first, which on PostgreSQL needs NULLS LAST. The twin wraps its DISTINCT in a subquery,
  // because PostgreSQL would refuse to order a DISTINCT select by a collated expression it does
  // not select.
  bool queued = texts.Queue(
      u"prgetstopt", {},
      u"SET NOCOUNT ON\nSELECT DISTINCT r.sid, r.name, r.size, r.crc, r.opt FROM dbo." + stat + u" AS r WHERE " +
          Mergeable(texts, u"r") + u" AND EXISTS (SELECT g.name FROM dbo." + stat +
          u" AS g WHERE g.size = r.size AND g.crc = r.crc AND " + Mergeable(texts, u"g") +
          u" AND (g.opt IS NULL OR g.opt = 0)) AND (SELECT COUNT(*) FROM dbo." + stat +
          u" AS c WHERE c.size = r.size AND c.crc = r.crc AND " + Mergeable(texts, u"c") +
          u") > 1\nORDER BY r.size DESC, r.crc, r.opt DESC, r.name\nRETURN @@ERROR",
      u"  RETURN QUERY SELECT d.sid, d.name, d.size, d.crc, d.opt FROM (SELECT DISTINCT r.sid, r.name::text AS name, "
      u"r.size, r.crc, r.opt FROM " +
          stat + u" r WHERE " + PgMergeable(texts, u"r") + u" AND EXISTS (SELECT 1 FROM " + stat +
          u" g WHERE g.size = r.size AND g.crc = r.crc AND " + PgMergeable(texts, u"g") +
          u" AND g.opt IS NOT TRUE) AND (SELECT count(*) FROM " + stat +
          u" c WHERE c.size = r.size AND c.crc = r.crc AND " + PgMergeable(texts, u"c") +
          u") > 1) d ORDER BY d.size DESC, d.crc, d.opt DESC NULLS LAST, d.name" + std::u16string(kCollateC) + u";\n",
      kClock);
  queued =
      texts.Queue(u"prhasstext", {},
                  u"SET NOCOUNT ON\nSELECT TOP 1 name FROM dbo." + stat + u" WHERE name LIKE '%.%'\nRETURN @@ERROR",
                  StoredNameWithExtensionStatements(stat)) ||
      queued;
  // An existence test that answers one name or no row. It looks for opt 0 exactly, so NULL, the
  // state of new and settled records, does not count as a change.
  queued = texts.Queue(u"prhasstchng", {},
                       u"SET NOCOUNT ON\nSELECT TOP 1 name FROM dbo." + stat + u" WHERE opt = 0\nRETURN @@ERROR",
                       u"  RETURN QUERY SELECT s.name::text FROM " + stat + u" s WHERE s.opt = false LIMIT 1;\n") ||
           queued;
  // One batch for every processor to check.
  const std::u16string batch = Decimal(static_cast<std::size_t>(NSquemot::ProcessorCount()) * 1000);
  // The batch size is written into the text when it is generated: with eight processors the limit
  // is 8000 names. Dots mark the names that still have an extension, and prdelstext removes them,
  // so a renamed record drops out of the next batch and repeated calls move forward without a
  // position.
  queued =
      texts.Queue(u"prgetstext", {},
                  u"SET NOCOUNT ON\nSELECT TOP " + batch + u" name, sid FROM dbo." + stat + u" WHERE name LIKE '%.%'",
                  u"  RETURN QUERY SELECT s.name::text, s.sid FROM " + stat +
                      u" s WHERE strpos(s.name, '.') > 0 LIMIT " + batch + u";\n") ||
      queued;
  {
    const std::array<TsqlParameter, 1> parameters = {{{u"name", VcName(texts)}}};
    // Cuts the name at its first dot, so abc.tar.gz becomes abc. The condition on the dot is
    // needed as well as the name: without a dot CHARINDEX gives 0 and LEFT would be asked for a
    // length of -1.
    queued = texts.Queue(u"prdelstext", parameters,
                         u"UPDATE dbo." + stat +
                             u" SET name = LEFT(name, CHARINDEX('.', name) - 1) WHERE name = @name AND "
                             u"CHARINDEX('.', name) > 0",
                         u"  UPDATE " + stat + u" s SET name = split_part(s.name, '.', 1) WHERE " +
                             FileTexts::PgNameIs(u"s", u"prdelstext") + u" AND strpos(s.name, '.') > 0;\n") ||
             queued;
  }
  // Lists the names with fewer than two slashes, with the prefix put in front as document
  // references carry it. With "files/", a/b.jpg is answered as files/a/b.jpg, while 01/02/c.jpg is
  // skipped.
  queued = texts.Queue(u"prgetstonet", {},
                       u"SET NOCOUNT ON\nSELECT " + texts.P() + u" + name AS name FROM dbo." + stat +
                           u" WHERE name NOT LIKE '%/%/%' ORDER BY name\nRETURN @@ERROR",
                       u"  OPEN set_1 FOR SELECT " + texts.P() + u" || s.name FROM " + stat +
                           u" s WHERE s.name NOT LIKE '%/%/%' ORDER BY s.name" + std::u16string(kCollateC) + u";\n") ||
           queued;
  // "TOP 1 of a stem" with no order is, in the twin, the stem's smallest
  // name.
  queued =
      texts.Queue(
          u"prgetstolds", {},
          u"SET NOCOUNT ON\nSELECT " + texts.P() + u" + a.name AS name FROM dbo." + stat +
              u" AS a WHERE (SELECT COUNT(*) FROM dbo." + stat +
              u" AS b WHERE LEFT(b.name, 29) = LEFT(a.name, 29)) > 1 AND a.name <> (SELECT TOP 1 c.name FROM dbo." +
              stat + u" AS c WHERE LEFT(c.name, 29) = LEFT(a.name, 29)) ORDER BY a.name\nRETURN @@ERROR",
          u"  RETURN QUERY SELECT " + texts.P() + u" || a.name FROM " + stat + u" a WHERE (SELECT count(*) FROM " +
              stat +
              u" b WHERE lower(left(b.name, 29)) = lower(left(a.name, 29))) > 1 AND a.name <> (SELECT min(c.name" +
              std::u16string(kCollateC) + u") FROM " + stat +
              u" c WHERE lower(left(c.name, 29)) = lower(left(a.name, 29))) ORDER BY a.name" +
              std::u16string(kCollateC) + u";\n") ||
      queued;
  return queued;
}

// vod = hits * 10^10 / (D1 * D2), computed in numeric so that a large hit
// count cannot overflow, truncated as integer division truncates, and
// capped at the largest BigInt.
bool QueueCountVod(FileTexts& texts) {
  const std::u16string& stat = texts.stat();
  // Whole days between two times, with 0 replaced by 1. A file first and last used on the same day
  // would otherwise bring a division by zero into prcountvod.
  const auto days = [](std::u16string_view from, std::u16string_view to) {
    const std::u16string diff = u"DATEDIFF(day, " + std::u16string(from) + u", " + std::u16string(to) + u")";
    return u"CAST(CASE WHEN " + diff + u" = 0 THEN 1 ELSE " + diff + u" END AS BigInt)";
  };
  // The third argument of ROUND makes it truncate instead of round. As an example, 6 hits, 10 days
  // from first to last and 3 days from last to today give 6 * 10000000000 / (10 * 3) = 2000000000.
  const std::u16string quotient = u"ROUND(CAST(hits AS Numeric(38, 0)) * 10000000000 / (" + days(u"first", u"last") +
                                  u" * " + days(u"last", u"GETDATE()") + u"), 0, 1)";
  const auto pg_days = [](std::u16string_view from, std::u16string_view to) {
    // Subtracting two dates gives whole days on PostgreSQL. Casting to date first makes it count
    // midnights passed, as DATEDIFF(day) does, and not spans of 24 hours.
    const std::u16string diff = std::u16string(to) + u"::date - " + std::u16string(from) + u"::date";
    return u"(CASE WHEN " + diff + u" = 0 THEN 1 ELSE " + diff + u" END)::numeric";
  };
  // The cap has to apply before the value becomes a BigInt, since the conversion of a larger
  // number would fail. That is why the T-SQL compares the quotient first and casts it only in the
  // ELSE branch, and the twin takes least before its final cast.
  return texts.Queue(u"prcountvod", {},
                     u"UPDATE dbo." + stat + u" SET vod = CASE WHEN " + quotient +
                         u" > 9223372036854775807 THEN 9223372036854775807 ELSE CAST(" + quotient +
                         u" AS BigInt) END\nRETURN @@ERROR",
                     u"  UPDATE " + stat + u" s SET vod = least(trunc(s.hits::numeric * 10000000000 / (" +
                         pg_days(u"s.first", u"s.last") + u" * " + pg_days(u"s.last", u"clock") +
                         u")), 9223372036854775807)::bigint;\n",
                     kClock);
}

// ---------------------------------------------------------------------------
// File references in the document tables.

// prchngstfile (by stem, `exact` false) or prchngstfilee (`exact` true) of
// one database; the main database's also renames the uploads.
bool QueueRename(FileTexts& texts, bool exact, Side side) {
  const std::u16string_view name = exact ? u"prchngstfilee" : u"prchngstfile";
  const std::u16string vc = VcName(texts);
  const std::array<TsqlParameter, 2> parameters = {{{u"old", vc}, {u"new", vc}}};
  // A rename by stem cuts both names to 29 characters, so the caller may pass them with their
  // extensions. The exact rename needs the whole names, and under no_file_extension the names are
  // used as passed.
  const bool cut = !exact && !texts.no_extension();
  const bool uploads = side == Side::kMain;
  const std::vector<FileReferenceSite>& sites = texts.sites().references;

  std::u16string body;
  // @err is used by the error checks, so it is declared only when there will be at least one
  // UPDATE to check. The archive without any reference site gets a body that just sets the names
  // and returns 0.
  if (uploads || !sites.empty()) body += u"DECLARE @err Int\n";
  if (cut) body += u"SET @old = LEFT(@old, 29)\nSET @new = LEFT(@new, 29)\n";
  std::u16string statements;
  if (uploads) {
    const std::u16string& files = texts.files();
    if (exact) {
      body += u"UPDATE dbo." + files + u" SET name = @new WHERE name = @old\n";
      statements += u"  UPDATE " + files + u" f SET name = new_name WHERE lower(f.name) = lower(old_name);\n";
    } else {
      // Replaces the first 29 characters and leaves what follows, so an upload keeps its own
      // extension although only the stem was passed. The twin does the same with overlay.
      body += u"UPDATE dbo." + files + u" SET name = STUFF(name, 1, 29, @new) WHERE LEFT(name, 29) = @old\n";
      statements += u"  UPDATE " + files +
                    u" f SET name = overlay(f.name placing new_name from 1 for 29) WHERE lower(left(f.name, 29)) = "
                    u"lower(old_name);\n";
    }
    body += kErrorCheck;
  }
  // From here on both names carry the prefix. The uploads are stored without it and the document
  // columns with it, so this step has to stand between the two groups of updates; moved up, it
  // would make the uploads' condition match nothing.
  body += u"SET @new = " + texts.P() + u" + @new\nSET @old = " + texts.P() + u" + @old\n";
  statements += u"  old_name := " + texts.P() + u" || old_name;\n  new_name := " + texts.P() + u" || new_name;\n";
  const std::u16string n29 = texts.N29();
  for (const FileReferenceSite& site : sites) {
    const std::u16string& c = site.reference_column;
    const std::u16string counted = Counted(u"", c, site.kind_column);
    const std::u16string pg_counted = CountedReference(u"t", c, site.kind_column);
    if (exact) {
      Append(body, {u"UPDATE dbo.", site.table, u" SET ", c, u" = @new WHERE ", c, u" = @old AND ", counted, u"\n"});
      Append(statements, {u"  UPDATE ", site.table, u" t SET ", c, u" = new_name WHERE lower(t.", c,
                          u") = lower(old_name) AND ", pg_counted, u";\n"});
    } else {
      // The same replacement in a document column, where the part to replace is prefix plus stem:
      // 35 characters with "files/". The twin's condition repeats the indexed expression of
      // QueueReferenceIndexes letter for letter apart from the alias, so that each changed file is
      // found through the index.
      Append(body, {u"UPDATE dbo.", site.table, u" SET ", c, u" = STUFF(", c, u", 1, ", n29, u", @new) WHERE LEFT(", c,
                    u", ", n29, u") = @old AND ", counted, u"\n"});
      Append(statements,
             {u"  UPDATE ", site.table, u" t SET ", c, u" = overlay(t.", c, u" placing new_name from 1 for ", n29,
              u") WHERE lower(left(t.", c, u", ", n29, u")) = lower(old_name) AND ", pg_counted, u";\n"});
    }
    // Stops at the first table that fails and answers its error, so RETURN 0 at the end is reached
    // only when the updates before it succeeded.
    body += kErrorCheck;
  }
  body += u"RETURN 0";
  // The twin cuts its names in the declarations, where the T-SQL body uses SET. The width has to
  // follow `cut` so that both rename the same files.
  const std::size_t width = cut ? kStemWidth : kStoredNameWidth;
  const std::u16string declarations = u"  old_name text := " + CutParameter(name, u"old", width) +
                                      u";\n  new_name text := " + CutParameter(name, u"new", width) + u";\n";
  return texts.Queue(name, parameters, body, statements, declarations);
}

// Whether the definitions give `table` a stored table with the column
// `column` in the database of `side`: a meta node has no table in the
// archive, and in the main database only as a meta table; a bookmark table
// is a site by its name, whether or not it declares the reference column.
// An index on anything else would fail the install.
bool HasStoredColumn(const DefinitionContext& context, std::u16string_view table, std::u16string_view column,
                     Side side) {
  const ArrayDefinition* array = context.FindArrayByTable(table);
  if (array == nullptr || array->LookupField(column) == nullptr) return false;
  return !array->IsMetaNode() || (side == Side::kMain && array->IsMetaTable());
}

// The expression index each reference column is searched by on PostgreSQL:
// prchngstfile finds a file's references by "lower(left(<column>, N29))",
// once per changed file, which without it scans the whole table. Named with
// N29, so that another prefix length gets an index its twin can use.
bool QueueReferenceIndexes(FileTexts& texts, Side side) {
  // SQL Server gets no such index, and false here means that nothing was queued, not that
  // something failed.
  if (!texts.writer().postgres()) return false;
  const std::u16string n29 = texts.N29();
  bool queued = false;
  for (const FileReferenceSite& site : texts.sites().references) {
    if (!HasStoredColumn(texts.writer().context(), site.table, site.reference_column, side)) continue;
    // For the table rt_xishd, its column bkmprp_rfrn and the prefix "files/" the name is
    // ci_rt_xishd_bkmprp_rfrn_35.
    const std::u16string name = u"ci_" + site.table + u"_" + site.reference_column + u"_" + n29;
    const std::u16string expression = u"lower(left(" + site.reference_column + u", " + n29 + u"))";
    queued = texts.writer().QueueIndex(site.table, name, expression) || queued;
  }
  return queued;
}

bool QueueChangeVirtual(FileTexts& texts) {
  std::u16string body;
  for (const FileReferenceSite& site : texts.sites().references) {
    // A site without a kind column has no virtual state to change. If no site has one, the body is
    // only RETURN 0, and the declaration of @err is left out with the updates.
    if (site.kind_column.empty()) continue;
    if (body.empty()) body += u"DECLARE @err Int\n";
    Append(body, {u"UPDATE dbo.", site.table, u" SET ", site.kind_column, u" = 'file' WHERE ", site.kind_column,
                  u" = 'virt'\n", kErrorCheck});
  }
  body += u"RETURN 0";
  return texts.Queue(u"prchngstvirt", {}, body, ChangeVirtualReferencesStatements(texts.sites().references));
}

// Ties a procedure to the rule that chooses the rows it rewrites. QueueSizes takes the T-SQL
// condition and the twin's statements from the same rule, so the two cannot drift apart by name.
struct SizeProcedure {
  std::u16string_view name;
  SizeRewrite rewrite;
};

constexpr std::array<SizeProcedure, 4> kSizeProcedures = {{{u"prchngstsizes", SizeRewrite::kAll},
                                                           {u"prchngstsize", SizeRewrite::kChanged},
                                                           {u"prchngstsizesn", SizeRewrite::kMissing},
                                                           {u"prchngstsizesz", SizeRewrite::kZero}}};

bool QueueSizes(FileTexts& texts, const SizeProcedure& procedure) {
  const std::u16string& stat = texts.stat();
  std::u16string body;
  for (const FileSizeSite& site : texts.sites().sizes) {
    const std::u16string& z = site.size_column;
    std::u16string condition = Counted(u"t.", site.reference_column, site.kind_column);
    // Adds the rule of this procedure to the condition that the reference counts. kAll adds
    // nothing, kChanged looks at the record, and the other two look at the size already in the
    // document: NULL for kMissing and 0 for kZero.
    switch (procedure.rewrite) {
      case SizeRewrite::kAll:
        break;
      case SizeRewrite::kChanged:
        condition += u" AND ts.opt = 0";
        break;
      case SizeRewrite::kMissing:
        condition += u" AND t." + z + u" IS NULL";
        break;
      case SizeRewrite::kZero:
        condition += u" AND t." + z + u" = 0";
        break;
    }
    // On a shared server the same table of the other database is updated too, against this
    // database's records. Each site then yields two UPDATE statements instead of one.
    std::vector<std::u16string> tables = {u"dbo." + site.table};
    if (texts.same_db()) tables.push_back(texts.Other(site.table));
    const std::u16string stem = texts.S(u"ts.name");
    const std::u16string n1 = texts.N1();
    for (const std::u16string& table : tables) {
      // Matches a document row with its record by stem: the 29 characters behind the prefix
      // against S of the record's name. With "files/" the reference is read from position 7. A row
      // whose file has no record is not joined and keeps its size.
      Append(body,
             {u"UPDATE t SET ", z, u" = ts.size FROM ", table, u" AS t JOIN dbo.", stat, u" AS ts ON SUBSTRING(t.",
              site.reference_column, u", ", n1, u", 29) = ", stem, u" WHERE ", condition, u"\n", kErrorCheck});
    }
  }
  // The declaration is put in front afterwards, when it is known that there are updates with error
  // checks. Without size sites the body starts directly with its last statement.
  if (!body.empty()) body.insert(0, u"DECLARE @err Int\n");
  // The mark opt 0 is cleared only after the last table, because each of the joins above selects
  // its records by it. Clearing it earlier would leave the remaining tables with old sizes, and so
  // would going on after an error, which the checks prevent.
  body += procedure.rewrite == SizeRewrite::kChanged
              ? u"UPDATE dbo." + stat + u" SET opt = NULL WHERE opt = 0\nRETURN @@ERROR"
              : std::u16string(u"RETURN 0");
  return texts.Queue(procedure.name, {}, body,
                     RewriteSizesStatements(procedure.rewrite, stat, texts.sites().sizes, texts.Rules()));
}

bool QueueStoredFilesWithScan(FileTexts& texts) {
  const std::u16string& stat = texts.stat();
  const std::array<TsqlParameter, 1> parameters = {{{u"last", VcName(texts)}}};
  std::u16string body =
      u"SET NOCOUNT ON\nSELECT DISTINCT res.name, res.sid, res.size, res.crc, res.deleted, res.prevent";
  // The extra column exists only with the join below, so both tests of same_db must stay together.
  // A record whose file has scan rows of two types is answered twice, since DISTINCT compares the
  // type as well.
  if (texts.same_db()) body += u", scan.type";
  body += u" FROM dbo." + stat + u" AS res";
  if (texts.same_db()) {
    // The scan table holds names with the prefix, so the prefix is put before the record's stem to
    // compare them. The LEFT JOIN keeps records that the scan did not meet, with a NULL type.
    body += u" LEFT JOIN " + texts.Other(texts.scan()) + u" AS scan ON LEFT(scan.name, " + texts.N29() + u") = " +
            texts.P() + u" + " + texts.S(u"res.name");
  }
  // @last is an inclusive upper bound on the name. A caller that takes it from the greatest known
  // name gets no records added beyond that name later.
  body += u" WHERE " + texts.S(u"res.name") + u" <= @last\nRETURN @@ERROR";
  return texts.Queue(u"prgetstallf", parameters, body,
                     u"  RETURN QUERY SELECT DISTINCT res.name::text, res.sid, res.size, res.crc, res.deleted, "
                     u"res.prevent FROM " +
                         stat + u" res WHERE " + texts.PgS(u"res.name") + std::u16string(kCollateC) + u" <= " +
                         CutParameter(u"prgetstallf", u"last", kStoredNameWidth) + u";\n");
}

bool QueueUndelete(FileTexts& texts) {
  const std::u16string& stat = texts.stat();
  const std::u16string n1 = texts.N1();
  // Takes the deletion mark back from records that are still in use, first by the documents,
  // through _files, and then by an upload. Names in _files carry the prefix and are read from N1
  // on, while upload names start with the stem. Both comparisons are by stem in either extension
  // mode, so a reference with another extension also keeps the file.
  return texts.Queue(
      u"prundelstf", {},
      u"DECLARE @err Int\nUPDATE dbo." + stat +
          u" SET deleted = NULL WHERE deleted IS NOT NULL AND LEFT(name, 29) IN (SELECT SUBSTRING(name, " + n1 +
          u", 29) FROM dbo._files)\n" + std::u16string(kErrorCheck) + u"UPDATE dbo." + stat +
          u" SET deleted = NULL WHERE deleted IS NOT NULL AND LEFT(name, 29) IN (SELECT LEFT(name, 29) FROM dbo." +
          texts.files() + u")\nRETURN @@ERROR",
      u"  UPDATE " + stat +
          u" s SET deleted = NULL WHERE s.deleted IS NOT NULL AND lower(left(s.name, 29)) IN (SELECT "
          u"lower(substring(v.name from " +
          n1 + u" for 29)) FROM _files v);\n  UPDATE " + stat +
          u" s SET deleted = NULL WHERE s.deleted IS NOT NULL AND lower(left(s.name, 29)) IN (SELECT "
          u"lower(left(f.name, 29)) FROM " +
          texts.files() + u" f);\n");
}

// Only with same_db_server, so only on SQL Server.
bool QueueArchiveOrphans(FileTexts& texts) {
  // Lists the rows of the other database's _files that have no record here. Its names carry the
  // prefix, so the prefix is added to the record's stem before comparing.
  if (!texts.same_db()) return false;
  return texts.Queue(u"prgetsdel", {},
                     u"SET NOCOUNT ON\nSELECT * FROM " + texts.Other(u"_files") + u" WHERE LEFT(name, " + texts.N29() +
                         u") NOT IN (SELECT " + texts.P() + u" + " + texts.S(u"name") + u" FROM dbo." + texts.stat() +
                         u")\nRETURN @@ERROR",
                     u"");
}

// ---------------------------------------------------------------------------
// The scan table (archive).

bool QueueScanRows(FileTexts& texts) {
  const std::u16string& scan = texts.scan();
  const std::u16string vc = VcName(texts);
  bool queued = false;
  {
    const std::array<TsqlParameter, 2> parameters = {{{u"name", vc}, {u"type", u"BigInt"}}};
    queued = texts.Queue(u"praddscan", parameters,
                         u"INSERT INTO dbo." + scan + u" (name, type) VALUES (@name, @type)\nRETURN @@ERROR",
                         u"  INSERT INTO " + scan + u" (name, type) VALUES (" +
                             CutParameter(u"praddscan", u"name", kStoredNameWidth) + u", praddscan.type);\n");
  }
  {
    const std::array<TsqlParameter, 2> parameters = {{{u"id", u"BigInt"}, {u"type", u"BigInt"}}};
    // Changes the one row of this id, where prchnscan below changes every row of a name. A file
    // referenced from several tables has several rows, since prfilescan keeps table and key with
    // each name.
    queued = texts.Queue(u"prchscan", parameters,
                         u"UPDATE dbo." + scan + u" SET type = @type WHERE id = @id\nRETURN @@ERROR",
                         u"  UPDATE " + scan + u" s SET type = prchscan.type WHERE s.id = prchscan.id;\n") ||
             queued;
  }
  {
    const std::array<TsqlParameter, 2> parameters = {{{u"name", vc}, {u"type", u"BigInt"}}};
    queued = texts.Queue(u"prchnscan", parameters,
                         u"UPDATE dbo." + scan + u" SET type = @type WHERE name = @name\nRETURN @@ERROR",
                         u"  UPDATE " + scan + u" s SET type = prchnscan.type WHERE lower(s.name) = lower(" +
                             CutParameter(u"prchnscan", u"name", kStoredNameWidth) + u");\n") ||
             queued;
  }
  const std::array<TsqlParameter, 1> by_name = {{{u"name", vc}}};
  // A NULL name needs its own branch, because name = NULL is never true in SQL. It finds the
  // all-NULL row that prfilescan puts in as the status row of the scan.
  queued = texts.Queue(u"prfindscan", by_name,
                       u"SET NOCOUNT ON\nIF @name IS NULL\nSELECT id, type FROM dbo." + scan +
                           u" WHERE name IS NULL\nELSE\nSELECT id, type FROM dbo." + scan +
                           u" WHERE name = @name\nRETURN @@ERROR",
                       u"  IF prfindscan.name IS NULL THEN\n    RETURN QUERY SELECT s.id, s.type FROM " + scan +
                           u" s WHERE s.name IS NULL;\n  ELSE\n    RETURN QUERY SELECT s.id, s.type FROM " + scan +
                           u" s WHERE lower(s.name) = lower(" + CutParameter(u"prfindscan", u"name", kStoredNameWidth) +
                           u");\n  END IF;\n") ||
           queued;
  const std::u16string n29 = texts.N29();
  // Compares the first N29 characters of the scanned name with the parameter as a whole, so the
  // caller has to pass prefix and stem without an extension. With "files/" that is 35 characters;
  // a longer parameter matches nothing.
  queued = texts.Queue(u"prfindscanne", by_name,
                       u"SET NOCOUNT ON\nSELECT id, type FROM dbo." + scan + u" WHERE LEFT(name, " + n29 +
                           u") = @name\nRETURN @@ERROR",
                       u"  RETURN QUERY SELECT s.id, s.type FROM " + scan + u" s WHERE lower(left(s.name, " + n29 +
                           u")) = lower(" + CutParameter(u"prfindscanne", u"name", kStoredNameWidth) + u");\n") ||
           queued;
  const std::array<TsqlParameter, 1> by_type = {{{u"type", u"BigInt"}}};
  // Each name is answered once however many rows refer to it, and the status row is left out
  // because its name is NULL.
  queued = texts.Queue(u"prselscan", by_type,
                       u"SET NOCOUNT ON\nSELECT DISTINCT name FROM dbo." + scan +
                           u" WHERE type = @type AND name IS NOT NULL\nRETURN @@ERROR",
                       u"  OPEN set_1 FOR SELECT DISTINCT s.name::text FROM " + scan +
                           u" s WHERE s.type = prselscan.type AND s.name IS NOT NULL;\n") ||
           queued;
  // Answers every row and not each name once, with the table and key it was found in, so that a
  // caller can go to the document row holding the reference.
  queued = texts.Queue(u"prselvscan", by_type,
                       u"SET NOCOUNT ON\nSELECT id, name, tbl, pkey FROM dbo." + scan +
                           u" WHERE type = @type AND name IS NOT NULL\nRETURN @@ERROR",
                       u"  OPEN set_1 FOR SELECT s.id, s.name::text, s.tbl::text, s.pkey FROM " + scan +
                           u" s WHERE s.type = prselvscan.type AND s.name IS NOT NULL;\n") ||
           queued;
  // Counts files and not references: a name found in three tables counts once for its type. The
  // twin lowers the names so that spellings differing only in case are one file.
  queued = texts.Queue(u"prscanresult", {},
                       u"SET NOCOUNT ON\nSELECT type, COUNT(DISTINCT name) AS count FROM dbo." + scan +
                           u" WHERE name IS NOT NULL GROUP BY type ORDER BY type\nRETURN @@ERROR",
                       u"  OPEN set_1 FOR SELECT s.type, count(DISTINCT lower(s.name)) FROM " + scan +
                           u" s WHERE s.name IS NOT NULL GROUP BY s.type ORDER BY s.type;\n") ||
           queued;
  queued =
      texts.Queue(u"prdelscan", {}, u"DELETE FROM dbo." + scan + u"\nRETURN @@ERROR", DeleteScanStatements(scan)) ||
      queued;
  // MAX skips NULL, so the status row does not count as a name. One row is answered in any case,
  // and it holds NULL when nothing but the status row was scanned.
  queued = texts.Queue(
               u"prlastscan", {}, u"SET NOCOUNT ON\nSELECT MAX(name) AS name FROM dbo." + scan + u"\nRETURN @@ERROR",
               u"  RETURN QUERY SELECT max(s.name" + std::u16string(kCollateC) + u")::text FROM " + scan + u" s;\n") ||
           queued;
  return queued;
}

// prfilescan: the all-NULL row (the status row of a scan) and one branch per
// reference site, in one INSERT.
bool QueueFileScan(FileTexts& texts) {
  const std::u16string& scan = texts.scan();
  const std::array<TsqlParameter, 1> parameters = {{{u"last", VcName(texts)}}};
  // With the prefix "files/" the pattern is 'files/0%', which limits the scan to names that begin
  // with 0 behind the prefix.
  const std::u16string pattern = texts.Pattern(u"0%");
  // The old scan is emptied first, and on SQL Server the insert is not tried if that fails. The
  // all-NULL select comes first, so that the INSERT is complete even without a reference site and
  // every site can simply add a UNION branch.
  std::u16string body = u"DECLARE @err Int\nDELETE FROM dbo." + scan + u"\n" + std::u16string(kErrorCheck) +
                        u"INSERT INTO dbo." + scan + u" (name, tbl, pkey) SELECT NULL, NULL, NULL";
  // The NULLs are cast because the first select of a UNION helps settle the column types; untyped
  // ones could be taken as text and clash with the key.
  std::u16string statements = u"  DELETE FROM " + scan + u";\n  INSERT INTO " + scan +
                              u" (name, tbl, pkey) SELECT NULL::varchar, NULL::varchar, NULL::bigint";
  const std::u16string last = CutParameter(u"prfilescan", u"last", kStoredNameWidth);
  for (const FileReferenceSite& site : texts.sites().references) {
    const std::u16string& c = site.reference_column;
    // A table without a key field scans its references without one.
    const bool keyed = !site.key_column.empty();
    const std::u16string pg_key = keyed ? u"t." + site.key_column : u"NULL::bigint";
    // UNION, not UNION ALL, drops repeated combinations of name, table and key, while the same
    // file in two tables keeps both rows. @last is excluded here, so references from that name on
    // are left for later.
    Append(body, {u"\nUNION\nSELECT ", c, u", '", site.table, u"', ", keyed ? site.key_column : u"NULL", u" FROM dbo.",
                  site.table, u" WHERE ", c, u" LIKE ", pattern, u" AND ", c, u" < @last AND ",
                  Counted(u"", c, site.kind_column)});
    // ESCAPE '' switches off the backslash as an escape character, which PostgreSQL has by default
    // and T-SQL does not. ILIKE ignores case, while the bound on the name is compared byte by
    // byte.
    Append(statements, {u"\n  UNION\n  SELECT t.", c, u", '", site.table, u"', ", pg_key, u" FROM ", site.table,
                        u" t WHERE t.", c, u" ILIKE ", pattern, u" ESCAPE '' AND t.", c, kCollateC, u" < ", last,
                        u" AND ", CountedReference(u"t", c, site.kind_column)});
  }
  body += u"\nRETURN @@ERROR";
  statements += u";\n";
  return texts.Queue(u"prfilescan", parameters, body, statements);
}

// prgetstfiles (`numbered`) lists the references of the numbered scheme
// above @from, with same_db_server the main database's uploads too;
// prgetstfilesn every other non-empty reference. Without any branch each
// answers a typed empty select rather than a body without SELECT.
bool QueueReferenceList(FileTexts& texts, bool numbered) {
  const std::u16string_view name = numbered ? u"prgetstfiles" : u"prgetstfilesn";
  // With "files/" this is 'files/0%/%/%': a 0 behind the prefix and at least two more slashes.
  // prgetstfiles takes the names that fit and prgetstfilesn those that do not, so a counted,
  // non-empty reference belongs to one list or the other.
  const std::u16string pattern = texts.Pattern(u"0%/%/%");
  std::vector<std::u16string> branches;
  std::vector<std::u16string> pg_branches;
  const std::u16string after = CutParameter(u"prgetstfiles", u"after", kStoredNameWidth);
  // Only the SQL Server branches gain the uploads, because same_db is false on PostgreSQL. They
  // are stored without the prefix, so it is added both to the answered name and in the comparison
  // with @from.
  if (numbered && texts.same_db()) {
    branches.push_back(u"SELECT " + texts.P() + u" + name AS name FROM " + texts.Other(texts.files()) + u" WHERE " +
                       texts.P() + u" + name > @from");
  }
  for (const FileReferenceSite& site : texts.sites().references) {
    const std::u16string& c = site.reference_column;
    std::u16string branch;
    std::u16string pg;
    Append(branch, {u"SELECT ", c, u" AS name FROM dbo.", site.table, u" WHERE ", c});
    Append(pg, {u"SELECT t.", c, u"::text AS v FROM ", site.table, u" t WHERE t.", c});
    if (numbered) {
      // @from is excluded, so a caller can pass the last name it received to get the ones after
      // it. The twin compares in the C collation, the same one it sorts by; with two different
      // orders, names could be skipped or repeated.
      Append(branch, {u" LIKE ", pattern, u" AND ", c, u" > @from AND ", Counted(u"", c, site.kind_column)});
      Append(pg, {u" ILIKE ", pattern, u" ESCAPE '' AND t.", c, kCollateC, u" > ", after, u" AND ",
                  CountedReference(u"t", c, site.kind_column)});
    } else {
      Append(branch, {u" NOT LIKE ", pattern, u" AND ", c, u" IS NOT NULL AND ", c, u" > ''"});
      Append(pg, {u" NOT ILIKE ", pattern, u" ESCAPE '' AND t.", c, u" IS NOT NULL AND t.", c, kCollateC, u" > ''"});
      // Without a kind column the counting condition is just IS NOT NULL, which the branch already
      // has, so it is added only for sites that have one.
      if (!site.kind_column.empty()) {
        Append(branch, {u" AND ", Counted(u"", c, site.kind_column)});
        Append(pg, {u" AND ", CountedReference(u"t", c, site.kind_column)});
      }
    }
    branches.push_back(std::move(branch));
    pg_branches.push_back(std::move(pg));
  }
  // The cast gives the column its type, and 1 = 0 keeps the select empty.
  if (branches.empty()) branches.push_back(u"SELECT CAST(NULL AS VarChar(260)) AS name WHERE 1 = 0");
  if (pg_branches.empty()) pg_branches.push_back(u"SELECT NULL::text AS v WHERE false");
  std::u16string body = u"SET NOCOUNT ON\nSELECT DISTINCT name FROM (\n";
  // The separator goes before every branch but the first, so a single branch stands alone without
  // a dangling UNION.
  for (std::size_t i = 0; i < branches.size(); ++i) Append(body, {i == 0 ? u"" : u"\nUNION\n", branches[i]});
  body += u"\n) AS refs\nORDER BY name\nRETURN @@ERROR";
  std::u16string statements = u"  RETURN QUERY SELECT u.v FROM (";
  for (std::size_t i = 0; i < pg_branches.size(); ++i)
    Append(statements, {i == 0 ? u"\n    " : u"\n    UNION\n    ", pg_branches[i]});
  // GROUP BY makes the names unique here in place of DISTINCT, since PostgreSQL accepts the
  // collated ORDER BY after a GROUP BY on the same column but not after SELECT DISTINCT.
  statements += u"\n  ) u GROUP BY u.v ORDER BY u.v" + std::u16string(kCollateC) + u";\n";
  if (numbered) {
    const std::array<TsqlParameter, 1> parameters = {{{u"from", VcName(texts)}}};
    return texts.Queue(name, parameters, body, statements);
  }
  return texts.Queue(name, {}, body, statements);
}

}  // namespace

// These texts use neither a reference site nor the other database, so unlike the two functions
// below this one does not call CheckNames.
bool GenerateTemporaryFileProcedures(ProcedureWriter& writer) {
  FileTexts texts(writer, Side::kMain);
  return QueueTemporaryFiles(texts);
}

// The names are checked before the first text is queued, so a refused name leaves the writer
// without half a family. That case answers false, as does a run in which nothing was queued. The
// helpers do not depend on each other's results, and each is called even if an earlier one
// answered false.
bool GenerateStoreProcedures(ProcedureWriter& writer) {
  FileTexts texts(writer, Side::kMain);
  if (!texts.CheckNames()) return false;
  bool queued = QueueStores(texts);
  queued = QueueStoredFileReads(texts) || queued;
  queued = QueueStoredFileChanges(texts) || queued;
  queued = QueueStoredFileLists(texts) || queued;
  queued = QueueCountVod(texts) || queued;
  queued = QueueReferenceIndexes(texts, Side::kMain) || queued;
  queued = QueueRename(texts, false, Side::kMain) || queued;
  queued = QueueRename(texts, true, Side::kMain) || queued;
  queued = QueueChangeVirtual(texts) || queued;
  for (const SizeProcedure& procedure : kSizeProcedures) {
    const bool sized = QueueSizes(texts, procedure);
    // Sizes recorded as 0 before are filled once the install is done.
    if (sized && procedure.rewrite == SizeRewrite::kZero && texts.same_db()) {
      // The call is registered only for a procedure that was itself queued in this run, and only
      // on a shared SQL Server, where its updates reach the other database's tables too.
      writer.AddPostInstallCall(procedure.name);
    }
    queued = sized || queued;
  }
  queued = QueueStoredFilesWithScan(texts) || queued;
  queued = QueueUndelete(texts) || queued;
  queued = QueueArchiveOrphans(texts) || queued;
  return queued;
}

// The archive's share: the scan table, the lists of references and the texts that change
// references. With Side::kArchive the other database is the one named by dbase, and the renames
// leave the uploads alone. Records and stores are queued only by GenerateStoreProcedures.
bool GenerateScanProcedures(ProcedureWriter& writer) {
  FileTexts texts(writer, Side::kArchive);
  if (!texts.CheckNames()) return false;
  bool queued = QueueScanRows(texts);
  queued = QueueFileScan(texts) || queued;
  queued = QueueReferenceList(texts, true) || queued;
  queued = QueueReferenceList(texts, false) || queued;
  queued = QueueReferenceIndexes(texts, Side::kArchive) || queued;
  queued = QueueRename(texts, false, Side::kArchive) || queued;
  queued = QueueRename(texts, true, Side::kArchive) || queued;
  queued = QueueChangeVirtual(texts) || queued;
  return queued;
}

}  // namespace vantorel
