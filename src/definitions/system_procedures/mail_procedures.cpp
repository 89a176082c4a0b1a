/*
 * Generates the mail procedures from one table of routines, which gives name, parameters and
 * result sets, plus the statement texts written by MailWriter. The descriptors are derived from
 * the same table, and both lists are addressed by position, so a number in a Queue or Arg call
 * means the same routine in each. MailWriter runs through profiles, folders, messages, searches
 * and actions in that order and composes a T-SQL body and a PL/pgSQL twin for each routine. Column
 * lists that several procedures share are kept once and feed both the SELECT lists and the result
 * shapes.
 */
#include "definitions/system_procedures/mail_procedures.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "database/ddl/sql_table_def.h"
#include "definitions/system_tables/system_table_set.h"

namespace vantorel {
namespace {

// The folder array of the built-in mail-profile document type.
constexpr std::u16string_view kProfileFolders = u"rt_xmlpr_fldr_fldr";

// The value kinds this family uses. TypeOf maps them to descriptor types and MailWriter::Queue to
// T-SQL types, so a new kind needs a case in both.
enum class Kind : uint8_t { kBigInt, kBit, kDateTime, kText };

// Describes a parameter or a result column. The width counts for text parameters only, where it
// sets the T-SQL type and the cut on PostgreSQL; result shapes ignore it, which is why many result
// columns give 0.
struct MailParam {
  std::u16string_view name;
  Kind kind = Kind::kBigInt;
  std::size_t width = 0;  // of a text
};

// One procedure of the family: its parameters and how it answers.
struct MailRoutine {
  std::u16string_view name;
  std::vector<MailParam> params;
  // Whether the descriptor declares a returned status. Every set-returning entry of the table
  // turns it off.
  bool status = true;
  // The PostgreSQL twin returns its rows as a function result instead of opening a cursor.
  bool set_returning = false;
  std::vector<ResultSetShape> sets;
  // The first result set is the row count of the second. For such an entry the PostgreSQL text is
  // a bare query, without RETURN QUERY and without a closing semicolon.
  bool count_set = false;
};

constexpr MailParam Big(std::u16string_view name) { return {name, Kind::kBigInt, 0}; }
constexpr MailParam Bit(std::u16string_view name) { return {name, Kind::kBit, 0}; }
constexpr MailParam Time(std::u16string_view name) { return {name, Kind::kDateTime, 0}; }
constexpr MailParam Text(std::u16string_view name, std::size_t width) { return {name, Kind::kText, width}; }

// The switch has no default, so a compiler that checks enum switches can point out a kind that was
// forgotten; kBigInt leaves it and takes the return at the end.
RoutineType TypeOf(Kind kind) {
  switch (kind) {
    case Kind::kBit:
      return RoutineType::kBool;
    case Kind::kDateTime:
      return RoutineType::kTimestamp;
    case Kind::kText:
      return RoutineType::kText;
    case Kind::kBigInt:
      break;
  }
  return RoutineType::kBigInt;
}

ResultSetShape Shape(std::initializer_list<MailParam> columns) {
  ResultSetShape shape;
  for (const MailParam& column : columns) shape.columns.push_back({std::u16string(column.name), TypeOf(column.kind)});
  return shape;
}

// The message columns M16, and the same without uid.
const std::vector<MailParam>& MessageColumns() {
  // This order is used for the SELECT lists as well as for the result shapes, so a column inserted
  // here moves in both at once.
  static const std::vector<MailParam> columns = {
      Big(u"mid"),    Big(u"uid"),      Text(u"msgid", 512), Big(u"size"),  Big(u"crc"),   Time(u"crdt"),
      Time(u"intdt"), Bit(u"answered"), Bit(u"flagged"),     Bit(u"seen"),  Bit(u"draft"), Text(u"flags", 512),
      Time(u"deldt"), Bit(u"mine"),     Bit(u"procsd"),      Bit(u"xmlerr")};
  return columns;
}
// F16: the messages found by identity.
const std::vector<MailParam>& FoundColumns() {
  // Unlike the message columns it carries uidval, because the search covers all folders of a
  // profile, and it omits msgid, which the caller passed in. The size and checksum come last.
  static const std::vector<MailParam> columns = {Big(u"mid"),    Big(u"uidval"),      Big(u"uid"),     Time(u"crdt"),
                                                 Time(u"intdt"), Bit(u"answered"),    Bit(u"flagged"), Bit(u"seen"),
                                                 Bit(u"draft"),  Text(u"flags", 512), Time(u"deldt"),  Bit(u"mine"),
                                                 Bit(u"procsd"), Bit(u"xmlerr"),      Big(u"crc"),     Big(u"size")};
  return columns;
}

// Turns a shared column list into a result shape, leaving out the column named in `without`.
// prfindimapmsguid drops uid this way, since its caller already knows it, and List drops the same
// column from the SELECT.
ResultSetShape ShapeOf(const std::vector<MailParam>& columns, std::u16string_view without = {}) {
  ResultSetShape shape;
  for (const MailParam& column : columns) {
    if (column.name != without) shape.columns.push_back({std::u16string(column.name), TypeOf(column.kind)});
  }
  return shape;
}

// The shape is also the source of the SELECT list in MailWriter::Profiles, so these names have to
// be real columns of the profile table and pdk has to stay first.
ResultSetShape ProfileShape() {
  ResultSetShape shape{{{u"pdk", RoutineType::kBigInt}}};
  for (std::u16string_view name :
       {u"hdr_prfnm",     u"smtp_srvr",     u"smtp_port",     u"smtp_sgnn",    u"smtp_usrid",    u"smtp_pssw",
        u"fdk1",          u"smtp_scp",      u"hdr_sndnm",     u"hdr_frmadd",   u"imap_srvr",     u"imap_port",
        u"imap_sgnn",     u"imap_usrid",    u"imap_pssw",     u"fdk2",         u"imap_scp",      u"hdr_mlusr",
        u"mthd_new",      u"mthd_chng",     u"mthd_dlt",      u"fldr_ngtlst",  u"imap_mxnmoflg", u"imap_mlinpr",
        u"sntstt_psscnt", u"sntstt_pssfll", u"sntstt_pssatt", u"sntstt_avdfl", u"imap_grnl",     u"imap_avdund"}) {
    // Only the two keys fdk1 and fdk2 are numbers; the remaining names, the ports among them, are
    // declared as text.
    shape.columns.push_back(
        {std::u16string(name), name == u"fdk1" || name == u"fdk2" ? RoutineType::kBigInt : RoutineType::kText});
  }
  return shape;
}

// The position in this list is the routine's index in MailWriter. An entry inserted in the middle
// shifts those after it: a new one at position 9 would receive the body meant for praddimapmsg.
// Append at the end, or renumber the Queue and Arg calls as well.
const std::vector<MailRoutine>& MailRoutines() {
  static const std::vector<MailRoutine> routines = {
      {u"prgetprofiles",
       {},
       false,
       false,
       {Shape({Big(u"count")}), ProfileShape(), Shape({Big(u"count")}),
        Shape({Big(u"tdk"), Text(u"fldr", 0), Text(u"mpptp", 0), Text(u"dsct", 0), Text(u"prfr", 0), Text(u"rcprf", 0),
               Text(u"stsn", 0), Text(u"rcstsn", 0)})}},
      {u"prgetimapfld",
       {Big(u"profile"), Big(u"uidval")},
       true,
       false,
       {Shape({Text(u"name", 0), Big(u"uidnext"), Big(u"exist"), Big(u"highmodseq"), Big(u"recent"), Big(u"unseen"),
               Big(u"changes"), Time(u"deldt")})}},
      {u"praddimapfld",
       {Big(u"profile"), Text(u"name", 256), Big(u"uidval"), Big(u"uidnext"), Big(u"exist"), Big(u"highmodseq"),
        Big(u"recent"), Big(u"unseen")},
       true,
       false,
       {}},
      {u"prsaveimapfldnm", {Big(u"profile"), Big(u"uidval"), Text(u"name", 256)}, true, false, {}},
      {u"prsaveimapfld",
       {Big(u"profile"), Big(u"uidval"), Big(u"uidnext"), Big(u"exist"), Big(u"highmodseq"), Big(u"recent"),
        Big(u"unseen"), Big(u"changes")},
       true,
       false,
       {}},
      {u"prsignimapflds", {Big(u"profile")}, true, false, {}},
      {u"prgetimapsignflds", {Big(u"profile")}, false, true, {Shape({Text(u"name", 0), Big(u"uidval")})}},
      {u"prdelimapfld", {Big(u"profile"), Big(u"uidval")}, true, false, {}},
      {u"prgetimapmsgid", {}, false, true, {Shape({Big(u"max")})}},
      {u"praddimapmsg",
       {Big(u"mid"), Big(u"profile"), Big(u"uidval"), Big(u"uid"), Text(u"msgid", 512), Big(u"size"), Big(u"crc"),
        Time(u"intdt"), Bit(u"answered"), Bit(u"flagged"), Bit(u"seen"), Bit(u"draft"), Text(u"flags", 512),
        Bit(u"mine"), Bit(u"procsd")},
       true,
       false,
       {}},
      {u"prsaveimapmsg",
       {Big(u"mid"), Bit(u"answered"), Bit(u"flagged"), Bit(u"seen"), Bit(u"draft"), Bit(u"xmlerr"),
        Text(u"flags", 512)},
       true,
       false,
       {}},
      {u"prunpimapmsg", {Big(u"mid"), Bit(u"xmlerr")}, true, false, {}},
      {u"prchimapmsgfld", {Big(u"mid"), Big(u"uidval"), Big(u"uid"), Big(u"crc"), Big(u"size")}, true, false, {}},
      {u"prdelimapmsg", {Big(u"profile"), Big(u"uidval"), Big(u"uid")}, true, false, {}},
      {u"prdelimapmsgs", {Big(u"profile"), Big(u"uidval"), Big(u"min"), Big(u"max")}, true, false, {}},
      {u"prdelimapmsgex", {Big(u"mid")}, true, false, {}},
      {u"prgetimapmsg",
       {Big(u"mid")},
       true,
       false,
       {Shape({Big(u"profile"), Big(u"uidval"), Big(u"uid"), Text(u"msgid", 0), Big(u"size"), Big(u"crc"),
               Time(u"crdt"), Time(u"intdt"), Bit(u"answered"), Bit(u"flagged"), Bit(u"seen"), Bit(u"draft"),
               Text(u"flags", 0), Time(u"deldt"), Bit(u"mine"), Bit(u"procsd"), Bit(u"xmlerr")})}},
      // The folder reads answer every message of a folder: their rows
      // stream from a function instead of a cursor.
      {u"prgetimapmsgs",
       {Big(u"profile"), Big(u"uidval")},
       false,
       true,
       {Shape({Big(u"count")}), Shape({Big(u"uid")})},
       true},
      {u"prgetimapmsgsex",
       {Big(u"profile"), Big(u"uidval")},
       false,
       true,
       {Shape({Big(u"count")}), Shape({Big(u"uid"), Big(u"mid"), Bit(u"answered"), Bit(u"flagged"), Bit(u"seen"),
                                       Bit(u"draft"), Text(u"flags", 0), Bit(u"procsd")})},
       true},
      {u"prfindimapmsgsuid",
       {Big(u"profile"), Big(u"uidval"), Big(u"min"), Big(u"max")},
       false,
       true,
       {ShapeOf(MessageColumns())}},
      {u"prfindimapmsgs", {Big(u"profile"), Big(u"uidval")}, false, true, {ShapeOf(MessageColumns())}},
      {u"prfindimapmsgsund", {Big(u"profile"), Big(u"uidval")}, false, true, {ShapeOf(MessageColumns())}},
      {u"prfindimapmsguid",
       {Big(u"profile"), Big(u"uidval"), Big(u"uid"), Bit(u"undel")},
       true,
       false,
       {ShapeOf(MessageColumns(), u"uid")}},
      {u"prfindimapmsgex",
       {Big(u"profile"), Text(u"msgid", 512), Big(u"crc"), Big(u"size"), Time(u"intdt")},
       false,
       false,
       {ShapeOf(FoundColumns())}},
      {u"prfindimapmsg",
       {Big(u"profile"), Text(u"msgid", 512), Big(u"crc"), Big(u"size")},
       false,
       false,
       {ShapeOf(FoundColumns())}},
      {u"prgetimapops",
       {Big(u"mid")},
       false,
       true,
       {Shape({Text(u"tp", 0), Text(u"spec", 0), Text(u"doc", 0), Big(u"dkey"), Text(u"note", 0), Big(u"mkey"),
               Time(u"dt")})}},
      {u"praddimapop",
       {Big(u"mid"), Text(u"tp", 16), Text(u"spec", 255), Text(u"doc", 128), Big(u"dkey"), Text(u"note", 512),
        Big(u"mkey")},
       true,
       false,
       {}},
      {u"prexchimapcor", {Big(u"profile")}, true, false, {}},
      {u"prexchimapcorex", {Big(u"profile"), Big(u"uidval")}, true, false, {}},
      {u"prgetexchimaperrs", {Big(u"profile"), Big(u"uidval")}, true, false, {ShapeOf(MessageColumns())}},
  };
  return routines;
}

// Every parameter of the family is an input; answers travel through the status and the result sets
// only.
RoutineDescriptor DescriptorOf(const MailRoutine& entry) {
  RoutineDescriptor routine{std::u16string(entry.name), entry.status, {}, entry.sets};
  for (const MailParam& param : entry.params) {
    routine.parameters.push_back({std::u16string(param.name), TypeOf(param.kind), ParamDirection::kInput});
  }
  routine.set_returning = entry.set_returning;
  routine.count_set = entry.count_set;
  return routine;
}

// Holds one descriptor for each entry of MailRoutines(), in the same order, so one index serves
// both lists. It is built once and never changed, which keeps the references handed out by
// MailRoutine valid.
const std::vector<RoutineDescriptor>& MailDescriptors() {
  static const std::vector<RoutineDescriptor> routines = [] {
    std::vector<RoutineDescriptor> list;
    for (const MailRoutine& entry : MailRoutines()) list.push_back(DescriptorOf(entry));
    return list;
  }();
  return routines;
}

// Writes the procedures of the family with the writer's table names.
class MailWriter {
 public:
  // The table names are kept as references, so this object must not outlive the writer or its
  // tables. The profile table is a document table and is found through the table set, not through
  // a SystemTable value.
  explicit MailWriter(ProcedureWriter& writer)
      : writer_(writer),
        folders_(writer.Table(SystemTable::kMailFolders)),
        messages_(writer.Table(SystemTable::kMailMessages)),
        actions_(writer.Table(SystemTable::kMailActions)),
        profiles_(writer.tables().mail_profile_table().Name()) {}

  bool Run();

 private:
  // Queues the procedure `index` of MailRoutines() with its T-SQL body and its
  // PL/pgSQL statements (a counted one's query).
  bool Queue(std::size_t index, const std::u16string& body, const std::u16string& statements,
             std::u16string_view declarations = u"") {
    // One entry supplies the name, the parameters and the count flag for both dialects, so the two
    // halves cannot disagree about them.
    const MailRoutine& entry = MailRoutines()[index];
    std::vector<TsqlParameter> parameters;
    for (const MailParam& param : entry.params) {
      switch (param.kind) {
        case Kind::kBigInt:
          parameters.push_back({param.name, u"BigInt"});
          break;
        case Kind::kBit:
          parameters.push_back({param.name, u"Bit"});
          break;
        case Kind::kDateTime:
          parameters.push_back({param.name, u"DateTime"});
          break;
        case Kind::kText:
          // SQL Server cuts a longer argument to this declared width. The twin's parameter is
          // plain text, and Arg applies the same width there.
          parameters.push_back({param.name, writer_.words().Vc(param.width)});
          break;
      }
    }
    return writer_.Queue(TsqlProcedureText(entry.name, parameters, body),
                         {MailDescriptors()[index], declarations, statements, entry.count_set});
  }

  // A parameter of procedure `index` as the twin reads it: qualified by the
  // routine, a text cut to its width.
  static std::u16string Arg(std::size_t index, std::u16string_view name) {
    // Arg(2, "uidval") gives praddimapfld.uidval, while Arg(2, "name") gives that routine's name
    // cut to 256 characters. A name the routine does not have is not noticed here; it ends up in
    // the text as an unknown reference.
    const MailRoutine& entry = MailRoutines()[index];
    for (const MailParam& param : entry.params) {
      if (param.name == name && param.kind == Kind::kText) return CutParameter(entry.name, name, param.width);
    }
    return std::u16string(entry.name) + u'.' + std::u16string(name);
  }

  // "a, b, c" of `columns`, qualified by "m." on PostgreSQL with the texts
  // cast for a set-returning function.
  static std::u16string List(const std::vector<MailParam>& columns, bool postgres, std::u16string_view without = {}) {
    // For mid and msgid the PostgreSQL form is "m.mid, m.msgid::text" and the T-SQL form "mid,
    // msgid". The cast matters because RETURN QUERY refuses a varchar column where the function
    // declares text. The PostgreSQL form needs the message table to be aliased as m.
    std::u16string list;
    for (const MailParam& column : columns) {
      if (column.name == without) continue;
      if (!list.empty()) list += u", ";
      if (postgres) list += u"m.";
      list += column.name;
      if (postgres && column.kind == Kind::kText) list += u"::text";
    }
    return list;
  }

  // Each of these queues a fixed range of MailRoutines(): Profiles 0, Folders 1 to 7, Messages 8
  // to 18, Finds 19 to 24 and Actions 25 to 29.
  bool Profiles();
  bool Folders();
  bool Messages();
  bool Finds();
  bool Actions();

  ProcedureWriter& writer_;
  const std::u16string& folders_;
  const std::u16string& messages_;
  const std::u16string& actions_;
  const std::u16string& profiles_;
};

// The clock at the moment of evaluation, without time zone, as GETDATE() gives it. It moves on
// within a transaction, so a procedure that needs one time for two statements has to store it
// first, as prdelimapfld does.
constexpr std::u16string_view kNow = u"CAST(clock_timestamp() AS timestamp)";

// Answers four sets: the number of active profiles, the profiles, the number of their folder rows,
// and those rows. Each count uses the condition of the set that follows it, so a reader can size
// its storage beforehand. The twin sorts with NULLS LAST, because PostgreSQL would put null names
// first in descending order and SQL Server puts them last.
bool MailWriter::Profiles() {
  // A profile whose flag was never set (null) counts as active. The PostgreSQL form says the same
  // more briefly, since IS NOT TRUE accepts both false and null.
  const std::u16string active_sql = u"(p.xc_del = 0 OR p.xc_del IS NULL) AND (p.xc_arch = 0 OR p.xc_arch IS NULL)";
  const std::u16string active_pg = u"p.xc_del IS NOT TRUE AND p.xc_arch IS NOT TRUE";
  // The loop starts at 1 because pdk is already in the list. Taking the names from the descriptor
  // keeps the SELECT in the order the descriptor promises.
  std::u16string columns = u"p.pdk";
  for (std::size_t i = 1; i < MailDescriptors()[0].result_sets[1].columns.size(); ++i) {
    columns += u", p." + MailDescriptors()[0].result_sets[1].columns[i].name;
  }
  // One text for both the count and the rows, so the two cannot drift apart. Folder rows of a
  // deleted or archived profile drop out through the join.
  const std::u16string join_sql = DboName(kProfileFolders) + u" f JOIN " + DboName(profiles_) +
                                  u" p ON f.tdk = p.pdk WHERE f.__deleted__ = 0 AND " + active_sql;
  const std::u16string join_pg = std::u16string(kProfileFolders) + u" f JOIN " + profiles_ +
                                 u" p ON f.tdk = p.pdk WHERE f.__deleted__ = false AND " + active_pg;
  // Same order as the fourth shape of prgetprofiles in MailRoutines().
  const std::u16string folder_columns = u"f.tdk, f.fldr, f.mpptp, f.dsct, f.prfr, f.rcprf, f.stsn, f.rcstsn";
  const std::u16string body = u"SET NOCOUNT ON\nSELECT COUNT(*) FROM " + DboName(profiles_) + u" p WHERE " +
                              active_sql + u"\nSELECT " + columns + u" FROM " + DboName(profiles_) + u" p WHERE " +
                              active_sql + u" ORDER BY p.pdk\nSELECT COUNT(*) FROM " + join_sql + u"\nSELECT " +
                              folder_columns + u" FROM " + join_sql + u" ORDER BY f.tdk, f.fldr DESC\nRETURN @@ERROR";
  // Folder names sort as the case-insensitive collation sorts them.
  const std::u16string statements = u"  OPEN set_1 FOR SELECT count(*) FROM " + profiles_ + u" p WHERE " + active_pg +
                                    u";\n  OPEN set_2 FOR SELECT " + columns + u" FROM " + profiles_ + u" p WHERE " +
                                    active_pg + u" ORDER BY p.pdk;\n  OPEN set_3 FOR SELECT count(*) FROM " + join_pg +
                                    u";\n  OPEN set_4 FOR SELECT " + folder_columns + u" FROM " + join_pg +
                                    u" ORDER BY f.tdk, lower(f.fldr) DESC NULLS LAST;\n";
  return Queue(0, body, statements);
}

// A folder is identified by profile and uidval. The sign column finds folders that have
// disappeared: prsignimapflds marks the present ones, prgetimapfld clears the mark of each folder
// it reads, and prgetimapsignflds lists what is still marked. With A, B and C marked and A and C
// read again, B is listed and can be passed to prdelimapfld. The calls have to come in that order.
bool MailWriter::Folders() {
  const std::u16string key_sql = u" WHERE profile = @profile AND uidval = @uidval";
  // The parameters are qualified by the routine's name, so the condition has to be built anew for
  // each index; the T-SQL condition above can be shared.
  auto key_pg = [](std::size_t index) {
    return u" WHERE f.profile = " + Arg(index, u"profile") + u" AND f.uidval = " + Arg(index, u"uidval");
  };
  bool queued = false;
  // prgetimapfld: the cursor keeps the row as it was read; a folder read
  // again is present and unmarked.
  queued = Queue(1,
                 u"SET NOCOUNT ON\nSELECT name, uidnext, exist, highmodseq, recent, unseen, changes, deldt FROM " +
                     DboName(folders_) + key_sql + u"\nIF @@ROWCOUNT > 0 UPDATE " + DboName(folders_) +
                     u" SET deldt = NULL, sign = 0" + key_sql + u"\nRETURN @@ERROR",
                 u"  OPEN set_1 FOR SELECT f.name, f.uidnext, f.exist, f.highmodseq, f.recent, f.unseen, f.changes, "
                 u"f.deldt FROM " +
                     folders_ + u" f" + key_pg(1) + u";\n  UPDATE " + folders_ + u" f SET deldt = NULL, sign = false" +
                     key_pg(1) + u";\n") ||
           queued;
  // A new folder starts with no changes, present and unmarked, so one added after prsignimapflds
  // is not taken for a vanished folder.
  queued =
      Queue(2,
            u"INSERT INTO " + DboName(folders_) +
                u" (profile, uidval, name, uidnext, exist, highmodseq, recent, unseen, crdt, changes, deldt, "
                u"sign) VALUES (@profile, @uidval, @name, @uidnext, @exist, @highmodseq, @recent, @unseen, "
                u"GETDATE(), 0, NULL, 0)\nRETURN @@ERROR",
            u"  INSERT INTO " + folders_ +
                u" (profile, uidval, name, uidnext, exist, highmodseq, recent, unseen, crdt, changes, deldt, "
                u"sign) VALUES (" +
                Arg(2, u"profile") + u", " + Arg(2, u"uidval") + u", " + Arg(2, u"name") + u", " + Arg(2, u"uidnext") +
                u", " + Arg(2, u"exist") + u", " + Arg(2, u"highmodseq") + u", " + Arg(2, u"recent") + u", " +
                Arg(2, u"unseen") + u", " + std::u16string(kNow) + u", 0, NULL, false);\n") ||
      queued;
  // The folder is found by uidval and not by its old name, so a rename keeps the row, its counters
  // and its messages.
  queued = Queue(3, u"UPDATE " + DboName(folders_) + u" SET name = @name" + key_sql + u"\nRETURN @@ERROR",
                 u"  UPDATE " + folders_ + u" f SET name = " + Arg(3, u"name") + key_pg(3) + u";\n") ||
           queued;
  // Builds "uidnext = prsaveimapfld.uidnext, exist = prsaveimapfld.exist, ...". The columns on the
  // left stay bare because PostgreSQL allows no alias in SET.
  std::u16string counters_pg;
  for (std::u16string_view name : {u"uidnext", u"exist", u"highmodseq", u"recent", u"unseen", u"changes"}) {
    counters_pg += (counters_pg.empty() ? u"" : u", ") + std::u16string(name) + u" = " + Arg(4, name);
  }
  // Overwrites all six counters with what is passed, nulls included; changes is the new total and
  // not an increment. The marks deldt and sign are left alone.
  queued = Queue(4,
                 u"UPDATE " + DboName(folders_) +
                     u" SET uidnext = @uidnext, exist = @exist, highmodseq = @highmodseq, recent = @recent, unseen = "
                     u"@unseen, changes = @changes" +
                     key_sql + u"\nRETURN @@ERROR",
                 u"  UPDATE " + folders_ + u" f SET " + counters_pg + key_pg(4) + u";\n") ||
           queued;
  // Folders already marked as deleted are skipped, so they do not show up again as newly vanished.
  queued = Queue(5,
                 u"UPDATE " + DboName(folders_) +
                     u" SET sign = 1 WHERE profile = @profile AND deldt IS NULL AND sign = 0\nRETURN 0",
                 u"  UPDATE " + folders_ + u" f SET sign = true WHERE f.profile = " + Arg(5, u"profile") +
                     u" AND f.deldt IS NULL AND f.sign = false;\n") ||
           queued;
  queued = Queue(6,
                 u"SET NOCOUNT ON\nSELECT name, uidval FROM " + DboName(folders_) +
                     u" WHERE profile = @profile AND deldt IS NULL AND sign = 1\nRETURN @@ERROR",
                 u"  RETURN QUERY SELECT f.name::text, f.uidval FROM " + folders_ + u" f WHERE f.profile = " +
                     Arg(6, u"profile") + u" AND f.deldt IS NULL AND f.sign = true;\n") ||
           queued;
  // prdelimapfld: one time for the folder and its messages; the messages
  // stay untouched when the folder's update fails.
  queued = Queue(7,
                 u"DECLARE @t DateTime, @err Int\nSET @t = GETDATE()\nUPDATE " + DboName(folders_) +
                     u" SET deldt = @t" + key_sql + u"\nSET @err = @@ERROR\nIF @err <> 0 RETURN @err\nUPDATE " +
                     DboName(messages_) + u" SET deldt = @t" + key_sql + u"\nRETURN @@ERROR",
                 u"  t := " + std::u16string(kNow) + u";\n  UPDATE " + folders_ + u" f SET deldt = t" + key_pg(7) +
                     u";\n  UPDATE " + messages_ + u" m SET deldt = t WHERE m.profile = " + Arg(7, u"profile") +
                     u" AND m.uidval = " + Arg(7, u"uidval") + u";\n",
                 u"  t timestamp;\n") ||
           queued;
  return queued;
}

// Message rows are marked and not removed: deldt holds the time a message vanished, and several of
// these procedures clear it again when the message turns up. A message is found either by its mid
// or by profile, uidval and uid.
bool MailWriter::Messages() {
  // praddimapmsg takes the mid from its caller, and this maximum tells which ids are in use. It
  // includes vanished messages; an empty table gives one row holding null.
  bool queued = Queue(8, u"SET NOCOUNT ON\nSELECT MAX(mid) FROM " + DboName(messages_) + u"\nRETURN @@ERROR",
                      u"  RETURN QUERY SELECT max(m.mid) FROM " + messages_ + u" m;\n");
  // The PostgreSQL value list is assembled in pieces below and has to follow these eighteen
  // columns exactly.
  const std::u16string insert_columns =
      u"mid, profile, uidval, uid, msgid, size, crc, crdt, intdt, answered, flagged, seen, draft, flags, deldt, mine, "
      u"procsd, xmlerr";
  // The first seven columns, mid to crc. Each is followed by a comma, since the creation time
  // comes next.
  std::u16string values_pg;
  for (std::u16string_view name : {u"mid", u"profile", u"uidval", u"uid", u"msgid", u"size", u"crc"}) {
    values_pg += Arg(9, name) + u", ";
  }
  // crdt is the server's clock at the insert, while intdt is the date the caller supplies.
  values_pg += std::u16string(kNow) + u", " + Arg(9, u"intdt");
  for (std::u16string_view name : {u"answered", u"flagged", u"seen", u"draft", u"flags"})
    values_pg += u", " + Arg(9, name);
  // The last four columns: deldt is null, so the message starts present, mine and procsd come from
  // the caller, and xmlerr starts false.
  values_pg += u", NULL, " + Arg(9, u"mine") + u", " + Arg(9, u"procsd") + u", false";
  queued = Queue(9,
                 u"INSERT INTO " + DboName(messages_) + u" (" + insert_columns +
                     u") VALUES (@mid, @profile, @uidval, @uid, @msgid, @size, @crc, GETDATE(), @intdt, @answered, "
                     u"@flagged, @seen, @draft, @flags, NULL, @mine, @procsd, 0)\nRETURN @@ERROR",
                 u"  INSERT INTO " + messages_ + u" (" + insert_columns + u") VALUES (" + values_pg + u");\n") ||
           queued;
  // Each assignment ends with a comma because the statement continues with deldt.
  std::u16string flags_pg;
  for (std::u16string_view name : {u"answered", u"flagged", u"seen", u"draft", u"xmlerr", u"flags"}) {
    flags_pg += std::u16string(name) + u" = " + Arg(10, name) + u", ";
  }
  // Besides storing the flags this marks the message as processed and clears deldt, so saving a
  // vanished message makes it present again.
  queued = Queue(10,
                 u"UPDATE " + DboName(messages_) +
                     u" SET answered = @answered, flagged = @flagged, seen = @seen, draft = @draft, xmlerr = @xmlerr, "
                     u"flags = @flags, deldt = NULL, procsd = 1 WHERE mid = @mid\nRETURN @@ERROR",
                 u"  UPDATE " + messages_ + u" m SET " + flags_pg + u"deldt = NULL, procsd = true WHERE m.mid = " +
                     Arg(10, u"mid") + u";\n") ||
           queued;
  // Marks the message as processed and records the error flag, but leaves the flags and deldt as
  // they are; a vanished message stays vanished.
  queued =
      Queue(11, u"UPDATE " + DboName(messages_) + u" SET procsd = 1, xmlerr = @xmlerr WHERE mid = @mid\nRETURN @@ERROR",
            u"  UPDATE " + messages_ + u" m SET procsd = true, xmlerr = " + Arg(11, u"xmlerr") + u" WHERE m.mid = " +
                Arg(11, u"mid") + u";\n") ||
      queued;
  // Moves a message to another folder of its profile by changing uidval and uid while the mid
  // stays, so the actions recorded under that mid remain attached. Clearing deldt undoes a
  // deletion noted in the old folder.
  queued = Queue(12,
                 u"UPDATE " + DboName(messages_) +
                     u" SET uidval = @uidval, uid = @uid, crc = @crc, size = @size, deldt = NULL WHERE mid = "
                     u"@mid\nRETURN @@ERROR",
                 u"  UPDATE " + messages_ + u" m SET uidval = " + Arg(12, u"uidval") + u", uid = " + Arg(12, u"uid") +
                     u", crc = " + Arg(12, u"crc") + u", size = " + Arg(12, u"size") +
                     u", deldt = NULL WHERE m.mid = " + Arg(12, u"mid") + u";\n") ||
           queued;
  // The PostgreSQL condition for one folder, with the parameters of the given routine; the
  // routines that use it all have profile and uidval.
  auto folder_pg = [](std::size_t index) {
    return u" WHERE m.profile = " + Arg(index, u"profile") + u" AND m.uidval = " + Arg(index, u"uidval");
  };
  const std::u16string folder_sql = u" WHERE profile = @profile AND uidval = @uidval";
  // Sets the time even if the message was already marked, unlike the range form below, which
  // leaves earlier times alone.
  queued = Queue(13,
                 u"UPDATE " + DboName(messages_) + u" SET deldt = GETDATE()" + folder_sql +
                     u" AND uid = @uid\nRETURN @@ERROR",
                 u"  UPDATE " + messages_ + u" m SET deldt = " + std::u16string(kNow) + folder_pg(13) +
                     u" AND m.uid = " + Arg(13, u"uid") + u";\n") ||
           queued;
  // Messages that vanished before keep the time they vanished.
  queued = Queue(14,
                 u"UPDATE " + DboName(messages_) + u" SET deldt = GETDATE()" + folder_sql +
                     u" AND deldt IS NULL AND uid >= @min AND uid <= @max\nRETURN @@ERROR",
                 u"  UPDATE " + messages_ + u" m SET deldt = " + std::u16string(kNow) + folder_pg(14) +
                     u" AND m.deldt IS NULL AND m.uid >= " + Arg(14, u"min") + u" AND m.uid <= " + Arg(14, u"max") +
                     u";\n") ||
           queued;
  // Two steps with different conditions: the time is set only if the message had not vanished yet,
  // but the uid is dropped in either case. A message that vanished at 09:00 keeps 09:00 and still
  // loses its uid. Merging them into one UPDATE with the first condition would leave that uid in
  // place.
  queued = Queue(15,
                 u"DECLARE @err Int\nUPDATE " + DboName(messages_) +
                     u" SET deldt = GETDATE() WHERE mid = @mid AND deldt IS NULL\nSET @err = @@ERROR\nIF @err <> 0 "
                     u"RETURN @err\nUPDATE " +
                     DboName(messages_) + u" SET uid = NULL WHERE mid = @mid\nRETURN @@ERROR",
                 u"  UPDATE " + messages_ + u" m SET deldt = " + std::u16string(kNow) + u" WHERE m.mid = " +
                     Arg(15, u"mid") + u" AND m.deldt IS NULL;\n  UPDATE " + messages_ +
                     u" m SET uid = NULL WHERE m.mid = " + Arg(15, u"mid") + u";\n") ||
           queued;
  // All message columns except mid, which the caller passed in, in the order of the shape of
  // prgetimapmsg.
  const std::u16string one =
      u"profile, uidval, uid, msgid, size, crc, crdt, intdt, answered, flagged, seen, draft, flags, deldt, mine, "
      u"procsd, xmlerr";
  std::u16string one_pg;
  // Puts "m." before each name by cutting the list at its separators. For "profile, uidval, ..."
  // the first round takes 0 to 7 and goes on at 9, past the comma and the blank. For the last name
  // find() answers npos, min() turns that into the length, and the loop ends.
  for (std::size_t at = 0; at < one.size();) {
    const std::size_t end = std::min(one.find(u", ", at), one.size());
    one_pg += (one_pg.empty() ? u"m." : u", m.") + one.substr(at, end - at);
    at = end == one.size() ? end : end + 2;
  }
  // There is no test of deldt, so a vanished message is returned too; its deldt column tells.
  queued =
      Queue(16,
            u"SET NOCOUNT ON\nSELECT " + one + u" FROM " + DboName(messages_) + u" WHERE mid = @mid\nRETURN @@ERROR",
            u"  OPEN set_1 FOR SELECT " + one_pg + u" FROM " + messages_ + u" m WHERE m.mid = " + Arg(16, u"mid") +
                u";\n") ||
      queued;
  // A message counts as present in its folder if it has not vanished and still has a uid.
  // prdelimapmsgex and the prexchimapcor procedures take the uid away, which hides a message from
  // the folder reads below.
  const std::u16string present_sql = folder_sql + u" AND deldt IS NULL AND uid IS NOT NULL";
  auto present_pg = [&](std::size_t index) { return folder_pg(index) + u" AND m.deldt IS NULL AND m.uid IS NOT NULL"; };
  // Counting uid equals counting rows here, because the condition already excludes null uids. The
  // twin passes the query alone, as the entry is a counted one.
  queued = Queue(17,
                 u"SET NOCOUNT ON\nSELECT COUNT(uid) FROM " + DboName(messages_) + present_sql + u"\nSELECT uid FROM " +
                     DboName(messages_) + present_sql + u" ORDER BY uid\nRETURN @@ERROR",
                 u"SELECT m.uid FROM " + messages_ + u" m" + present_pg(17) + u" ORDER BY m.uid") ||
           queued;
  // Same rows and order as prgetimapmsgs, with the state of each message added, so both lists of
  // one folder can be compared side by side.
  queued = Queue(18,
                 u"SET NOCOUNT ON\nSELECT COUNT(uid) FROM " + DboName(messages_) + present_sql +
                     u"\nSELECT uid, mid, answered, flagged, seen, draft, flags, procsd FROM " + DboName(messages_) +
                     present_sql + u" ORDER BY uid\nRETURN @@ERROR",
                 u"SELECT m.uid, m.mid, m.answered, m.flagged, m.seen, m.draft, m.flags::text, m.procsd FROM " +
                     messages_ + u" m" + present_pg(18) + u" ORDER BY m.uid") ||
           queued;
  return queued;
}

// The searches come in two groups. Those by folder answer the message columns; those by message
// identity look through a whole profile, whatever the folder, and answer the found columns in a
// fixed order of preference.
bool MailWriter::Finds() {
  // The same columns for both dialects; the PostgreSQL list has the alias and the text casts that
  // a set-returning function needs.
  const std::u16string m16 = List(MessageColumns(), false);
  const std::u16string m16_pg = List(MessageColumns(), true);
  const std::u16string folder_sql = u" WHERE profile = @profile AND uidval = @uidval";
  auto folder_pg = [](std::size_t index) {
    return u" WHERE m.profile = " + Arg(index, u"profile") + u" AND m.uidval = " + Arg(index, u"uidval");
  };
  // Both bounds are inclusive, so equal bounds read a single uid. Vanished messages are included,
  // while messages without a uid fail the comparison and drop out. No order is promised.
  bool queued = Queue(19,
                      u"SET NOCOUNT ON\nSELECT " + m16 + u" FROM " + DboName(messages_) + folder_sql +
                          u" AND uid >= @min AND uid <= @max\nRETURN @@ERROR",
                      u"  RETURN QUERY SELECT " + m16_pg + u" FROM " + messages_ + u" m" + folder_pg(19) +
                          u" AND m.uid >= " + Arg(19, u"min") + u" AND m.uid <= " + Arg(19, u"max") + u";\n");
  // Vanished messages are included as long as they still have a uid; the next procedure is the
  // same search without them.
  queued = Queue(20,
                 u"SET NOCOUNT ON\nSELECT " + m16 + u" FROM " + DboName(messages_) + folder_sql +
                     u" AND uid IS NOT NULL\nRETURN @@ERROR",
                 u"  RETURN QUERY SELECT " + m16_pg + u" FROM " + messages_ + u" m" + folder_pg(20) +
                     u" AND m.uid IS NOT NULL;\n") ||
           queued;
  queued = Queue(21,
                 u"SET NOCOUNT ON\nSELECT " + m16 + u" FROM " + DboName(messages_) + folder_sql +
                     u" AND uid IS NOT NULL AND deldt IS NULL\nRETURN @@ERROR",
                 u"  RETURN QUERY SELECT " + m16_pg + u" FROM " + messages_ + u" m" + folder_pg(21) +
                     u" AND m.uid IS NOT NULL AND m.deldt IS NULL;\n") ||
           queued;
  // prfindimapmsguid: the rows are read before @undel clears deldt (the
  // cursor keeps what it read).
  queued = Queue(22,
                 u"SET NOCOUNT ON\nSELECT " + List(MessageColumns(), false, u"uid") + u" FROM " + DboName(messages_) +
                     folder_sql + u" AND uid = @uid\nIF @@ROWCOUNT > 0 AND @undel = 1 UPDATE " + DboName(messages_) +
                     u" SET deldt = NULL" + folder_sql + u" AND uid = @uid\nRETURN @@ERROR",
                 u"  OPEN set_1 FOR SELECT " + List(MessageColumns(), true, u"uid") + u" FROM " + messages_ + u" m" +
                     folder_pg(22) + u" AND m.uid = " + Arg(22, u"uid") + u";\n  IF " + Arg(22, u"undel") +
                     u" THEN\n    UPDATE " + messages_ + u" m SET deldt = NULL" + folder_pg(22) + u" AND m.uid = " +
                     Arg(22, u"uid") + u";\n  END IF;\n") ||
           queued;
  // Present messages first, then the vanished ones, the last to vanish
  // first: SQL Server sorts NULL first, so its text says so in full. Their
  // result names parameters (crc, size, intdt): on PostgreSQL a result
  // column may not share a parameter's name, so the twins answer through a
  // cursor instead of as set-returning functions.
  const std::u16string f16 = List(FoundColumns(), false);
  // The list carries the alias m, so the statements below have to name the message table m as
  // well.
  const std::u16string f16_pg = List(FoundColumns(), true);
  // The CASE gives 0 to present messages and 1 to vanished ones. Rows with deldt 09:00, null and
  // 12:00 come out as null, 12:00, 09:00. PostgreSQL gets the same order from NULLS FIRST alone.
  const std::u16string order_sql = u" ORDER BY CASE WHEN deldt IS NULL THEN 0 ELSE 1 END, deldt DESC";
  const std::u16string order_pg = u" ORDER BY m.deldt DESC NULLS FIRST";
  // The message id is compared without regard to case, as the SQL Server collation does, after the
  // argument is cut to 512 characters. A null id matches nothing.
  auto identity_pg = [](std::size_t index) {
    return u" WHERE m.profile = " + Arg(index, u"profile") + u" AND lower(m.msgid) = lower(" + Arg(index, u"msgid") +
           u")";
  };
  // The message id has to match, and besides it either checksum and size together or the date. A
  // stored message with crc 7, size 900 and date T is still found when crc 8 and size 950 are
  // asked for with date T. The parentheses around the OR keep the profile and id conditions in
  // force for both alternatives.
  queued = Queue(23,
                 u"SET NOCOUNT ON\nSELECT " + f16 + u" FROM " + DboName(messages_) +
                     u" WHERE profile = @profile AND msgid = @msgid AND ((crc = @crc AND size = @size) OR intdt = "
                     u"@intdt)" +
                     order_sql + u"\nRETURN @@ERROR",
                 u"  OPEN set_1 FOR SELECT " + f16_pg + u" FROM " + messages_ + u" m" + identity_pg(23) +
                     u" AND ((m.crc = " + Arg(23, u"crc") + u" AND m.size = " + Arg(23, u"size") + u") OR m.intdt = " +
                     Arg(23, u"intdt") + u")" + order_pg + u";\n") ||
           queued;
  // The strict form, without the date as an alternative: in the example above, crc 8 and size 950
  // would find nothing.
  queued = Queue(24,
                 u"SET NOCOUNT ON\nSELECT " + f16 + u" FROM " + DboName(messages_) +
                     u" WHERE profile = @profile AND msgid = @msgid AND crc = @crc AND size = @size" + order_sql +
                     u"\nRETURN @@ERROR",
                 u"  OPEN set_1 FOR SELECT " + f16_pg + u" FROM " + messages_ + u" m" + identity_pg(24) +
                     u" AND m.crc = " + Arg(24, u"crc") + u" AND m.size = " + Arg(24, u"size") + order_pg + u";\n") ||
           queued;
  return queued;
}

// Covers the record of actions per message and the handling of uids that more than one message
// claims.
bool MailWriter::Actions() {
  bool queued = Queue(25,
                      u"SET NOCOUNT ON\nSELECT tp, spec, doc, dkey, note, mkey, dt FROM " + DboName(actions_) +
                          u" WHERE mid = @mid ORDER BY dt\nRETURN @@ERROR",
                      u"  RETURN QUERY SELECT a.tp::text, a.spec::text, a.doc::text, a.dkey, a.note::text, a.mkey, "
                      u"a.dt FROM " +
                          actions_ + u" a WHERE a.mid = " + Arg(25, u"mid") + u" ORDER BY a.dt;\n");
  // The trailing comma of each argument is wanted, since the current time follows as the value of
  // dt.
  std::u16string values_pg;
  for (std::u16string_view name : {u"mid", u"tp", u"spec", u"doc", u"dkey", u"note", u"mkey"}) {
    values_pg += Arg(26, name) + u", ";
  }
  // An entry is only ever added here. Its dt is the server's time, by which prgetimapops lists the
  // entries, oldest first.
  queued = Queue(26,
                 u"INSERT INTO " + DboName(actions_) +
                     u" (mid, tp, spec, doc, dkey, note, mkey, dt) VALUES (@mid, @tp, @spec, @doc, @dkey, @note, "
                     u"@mkey, GETDATE())\nRETURN @@ERROR",
                 u"  INSERT INTO " + actions_ + u" (mid, tp, spec, doc, dkey, note, mkey, dt) VALUES (" + values_pg +
                     std::u16string(kNow) + u");\n") ||
           queued;
  // A UID claimed by more than one message of the profile (in the same
  // UIDVALIDITY) is no message's UID.
  const std::u16string twin_sql = u" AND EXISTS (SELECT o.mid FROM " + DboName(messages_) +
                                  u" o WHERE o.profile = m.profile AND o.uidval = m.uidval AND o.uid = m.uid AND "
                                  u"o.mid <> m.mid)";
  // Rows without a uid never match each other, because null equals nothing, so they are neither
  // cleared nor reported. Vanished messages take part, as deldt is not tested.
  const std::u16string twin_pg = u" AND EXISTS (SELECT o.mid FROM " + messages_ +
                                 u" o WHERE o.profile = m.profile AND o.uidval = m.uidval AND o.uid = m.uid AND "
                                 u"o.mid <> m.mid)";
  // The subquery sees the table as it was when the statement began, so all claimants lose the uid
  // and none is kept: if mids 10 and 11 both hold uid 5 in one folder, both end with null. The
  // messages themselves remain and can be given a uid again by prchimapmsgfld.
  queued = Queue(27,
                 u"UPDATE m SET uid = NULL FROM " + DboName(messages_) + u" m WHERE m.profile = @profile" + twin_sql +
                     u"\nRETURN @@ERROR",
                 u"  UPDATE " + messages_ + u" m SET uid = NULL WHERE m.profile = " + Arg(27, u"profile") + twin_pg +
                     u";\n") ||
           queued;
  // The same clearing limited to one folder of the profile.
  queued = Queue(28,
                 u"UPDATE m SET uid = NULL FROM " + DboName(messages_) +
                     u" m WHERE m.profile = @profile AND m.uidval = @uidval" + twin_sql + u"\nRETURN @@ERROR",
                 u"  UPDATE " + messages_ + u" m SET uid = NULL WHERE m.profile = " + Arg(28, u"profile") +
                     u" AND m.uidval = " + Arg(28, u"uidval") + twin_pg + u";\n") ||
           queued;
  // List() adds the alias only in the PostgreSQL form, together with casts that T-SQL does not
  // accept, so the aliased T-SQL list is built here.
  std::u16string m16_sql;
  for (const MailParam& column : MessageColumns())
    m16_sql += (m16_sql.empty() ? u"m." : u", m.") + std::u16string(column.name);
  // Lists the messages that prexchimapcorex would clear, so it has to be called before it;
  // afterwards their uids are null and nothing is found. Sorting by uid puts the claimants of one
  // uid next to each other, the latest intdt first.
  queued = Queue(29,
                 u"SET NOCOUNT ON\nSELECT " + m16_sql + u" FROM " + DboName(messages_) +
                     u" m WHERE m.profile = @profile AND m.uidval = @uidval" + twin_sql +
                     u" ORDER BY m.uid, m.intdt DESC\nRETURN @@ERROR",
                 u"  OPEN set_1 FOR SELECT " + List(MessageColumns(), true) + u" FROM " + messages_ +
                     u" m WHERE m.profile = " + Arg(29, u"profile") + u" AND m.uidval = " + Arg(29, u"uidval") +
                     twin_pg + u" ORDER BY m.uid, m.intdt DESC;\n") ||
           queued;
  return queued;
}

// The order here is the order in which the procedures are queued. Each call stands left of ||, so
// it is made even when something was queued before.
bool MailWriter::Run() {
  bool queued = Profiles();
  queued = Folders() || queued;
  queued = Messages() || queued;
  queued = Finds() || queued;
  queued = Actions() || queued;
  return queued;
}

}  // namespace

// Compares names exactly, including case. An unknown name gives a shared empty descriptor instead
// of an error, so a caller that cannot be sure of the name has to check the name of the result.
const RoutineDescriptor& MailRoutine(std::u16string_view name) {
  static const RoutineDescriptor none{};
  const std::vector<RoutineDescriptor>& routines = MailDescriptors();
  for (const RoutineDescriptor& routine : routines) {
    if (routine.name == name) return routine;
  }
  return none;
}

bool GenerateMailProcedures(ProcedureWriter& writer) { return MailWriter(writer).Run(); }

}  // namespace vantorel
