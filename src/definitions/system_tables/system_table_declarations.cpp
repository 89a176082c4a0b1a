// The declarations of the system tables, column by column.
#include <span>

#include "database/ddl/sql_type_code.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "definitions/system_tables/system_table_set.h"

namespace vantorel {
namespace {

// Short names for the flag bits, so that a table row below stays on one line. They are combined
// with |, as in kKey | kIdentity, and a column whose flags stay 0 has none of them and so is not
// marked nullable.
constexpr uint8_t kNull = SqlColumnDef::kNullable;
constexpr uint8_t kKey = SqlColumnDef::kPrimaryKey;
constexpr uint8_t kIndex = SqlColumnDef::kIndexed;
constexpr uint8_t kIdentity = SqlColumnDef::kIdentity;

// The type codes as uint8_t, the type of ColumnSpec::type, so the aggregate initialisers below
// need no cast.
constexpr uint8_t kBigInt = kSqlBigInt;
constexpr uint8_t kVarChar = kSqlVarChar;
constexpr uint8_t kChar = kSqlChar;
constexpr uint8_t kText = kSqlText;
constexpr uint8_t kDateTime = kSqlDateTime;
constexpr uint8_t kBit = kSqlBit;
constexpr uint8_t kVarBinary = kSqlVarBinary;

// tblperftest.txt: SQL Server refuses NVarChar(4096), so its national form
// is the widest NVarChar there is.
constexpr uint16_t kPerfTextWidth = 4096;
constexpr uint16_t kPerfTextNationalWidth = 4000;

// What a column references.
enum class TargetKind : uint8_t { kNone, kUsers, kMailProfile, kSystemTable };

// Table and column count only for kSystemTable. The other kinds leave the table at kCount, which
// is no valid index into the table array, so it must not be read before the kind has been checked.
struct Target {
  TargetKind kind = TargetKind::kNone;
  SystemTable table = SystemTable::kCount;
  std::u16string_view column;
};

// No column name is given because the key of the users table is known only at run time, from
// UsersTableName. BuildSystemTableSet takes column 0 of the users definition instead.
constexpr Target kToUsers{TargetKind::kUsers, SystemTable::kCount, {}};
// Resolved like kToUsers, to column 0 of the mail profile definition, which is its key pdk.
constexpr Target kToMailProfile{TargetKind::kMailProfile, SystemTable::kCount, {}};
// The column name is looked up with FindColumn while the set is built, not by the compiler. It has
// to match a column of the target table letter for letter, since a name that is not found gives a
// null reference.
constexpr Target To(SystemTable table, std::u16string_view column) {
  return Target{TargetKind::kSystemTable, table, column};
}

// The defaults describe a mandatory BigInt without index, default value or reference, so
// {u"count"} alone is a complete column. The default value is bare text without SQL quotes, and
// nullptr means no default, which differs from u"0".
struct ColumnSpec {
  std::u16string_view name;
  uint8_t type = kBigInt;
  uint16_t size = 0;
  uint8_t flags = 0;
  const char16_t* default_value = nullptr;
  Target target = {};
};

// The id decides where the finished table is stored; the position in the list does not. The span
// only views a constant array of static lifetime, so nothing here owns columns.
struct TableSpec {
  SystemTable id;
  std::u16string_view name;
  bool clustered;
  std::span<const ColumnSpec> columns;
};

// The tables written out column by column.
constexpr ColumnSpec kSettingsColumns[] = {
    {u"id", kBigInt, 0, kKey | kIdentity},
    {u"type", kVarChar, 32},
    {u"userid", kBigInt, 0, kNull, nullptr, kToUsers},
    {u"tbid", kBigInt, 0, kNull},
    {u"clxml", kText, 0, kNull},
};
// Key and owner together form the primary key, so two users can hold drafts with the same dkey.
// The index ci_drafts_dkey covers the same pair with dkey in lower case.
constexpr ColumnSpec kDraftsColumns[] = {
    {u"dkey", kVarChar, 32, kKey},      {u"userid", kBigInt, 0, kKey | kIndex, nullptr, kToUsers},
    {u"type", kVarChar, 256, kNull},    {u"label", kVarChar, 256, kNull},
    {u"tplabel", kVarChar, 256, kNull}, {u"udate", kDateTime, 0, kNull},
    {u"clxml", kText, 0, kNull},
};
// The key is the pair of id and string, so one id can have several rows as long as their strings
// differ.
constexpr ColumnSpec kLocksColumns[] = {
    {u"id", kBigInt, 0, kKey},
    {u"string", kVarChar, 200, kKey},
    {u"userid", kBigInt, 0, 0, nullptr, kToUsers},
    {u"until", kDateTime, 0, kNull},
};
// The uid refers to the users table but is not part of the key. The column pwd takes the defaults
// of ColumnSpec and is therefore a mandatory BigInt, not text.
constexpr ColumnSpec kLogonsColumns[] = {
    {u"lid", kBigInt, 0, kKey},
    {u"uid", kBigInt, 0, 0, nullptr, kToUsers},
    {u"pwd"},
};
// The same file name can occur once per user, since uid belongs to the key. A row written without
// sys gets 1.
constexpr ColumnSpec kFilesColumns[] = {
    {u"name", kVarChar, 260, kKey | kIndex}, {u"uid", kBigInt, 0, kKey, nullptr, kToUsers},
    {u"dt", kDateTime, 0, kIndex},           {u"filename", kVarChar, 260, kNull},
    {u"sys", kBit, 0, kIndex, u"1"},
};
// Both uid and impuid refer to the users table, and only impuid may be NULL. The id has no
// identity flag, so whoever inserts a job must supply it.
constexpr ColumnSpec kJobsColumns[] = {
    {u"id", kBigInt, 0, kKey},
    {u"uid", kBigInt, 0, 0, nullptr, kToUsers},
    {u"type"},
    {u"start", kDateTime},
    {u"name", kVarChar, 128, kNull},
    {u"deleted", kBit, 0, kIndex},
    {u"count"},
    {u"data", kText, 0, kNull},
    {u"dt", kDateTime, 0, kNull},
    {u"impuid", kBigInt, 0, kNull, nullptr, kToUsers},
};
// This is the one table that BuildSystemTableSet creates with the dialect of the archive database;
// the others take that of the main database.
constexpr ColumnSpec kScanFileColumns[] = {
    {u"id", kBigInt, 0, kKey | kIdentity}, {u"name", kVarChar, 260, kNull | kIndex},
    {u"type", kBigInt, 0, kIndex, u"0"},   {u"tbl", kVarChar, 128, kNull | kIndex},
    {u"pkey", kBigInt, 0, kNull | kIndex},
};
// Only the first two columns stand here. The 59 names of kStatisticsCounters are appended when the
// set is built, which makes 61 columns.
constexpr ColumnSpec kStatisticsColumns[] = {
    {u"id", kBigInt, 0, kKey},
    {u"flags"},
};
// One row per statistics row and document name. The 37 names of kDocStatsCounters follow these two
// columns.
constexpr ColumnSpec kDocStatsColumns[] = {
    {u"id", kBigInt, 0, kKey, nullptr, To(SystemTable::kStatistics, u"id")},
    {u"doc", kVarChar, 128, kKey},
};
// The uid refers to the mail profile here, not to a user, and doc is a BigInt, whereas doc in
// tbldocstats is text of width 128.
constexpr ColumnSpec kSyncStatsColumns[] = {
    {u"id", kBigInt, 0, kKey, nullptr, To(SystemTable::kStatistics, u"id")},
    {u"uid", kBigInt, 0, kKey, nullptr, kToMailProfile},
    {u"doc"},
    {u"sent"},
    {u"notif"},
    {u"handled"},
    {u"loop"},
};
// Sender and recipient both refer to the users table, but only the recipient is indexed. The id is
// not an identity column, so the writer of a message has to supply it.
constexpr ColumnSpec kMessagesColumns[] = {
    {u"id", kBigInt, 0, kKey},
    {u"sender", kBigInt, 0, 0, nullptr, kToUsers},
    {u"recipient", kBigInt, 0, kIndex, nullptr, kToUsers},
    {u"type"},
    {u"submit", kDateTime},
    {u"delivered", kDateTime, 0, kNull},
    {u"msg", kVarChar, 900, kNull},
    {u"data", kVarBinary, 6144, kNull},
    {u"avoidjoin", kBit, 0, 0, u"0"},
};
// The table has a generated key of its own, pid. The reference id is only indexed, so many rows
// can belong to one statistics row.
constexpr ColumnSpec kQueryStatsColumns[] = {
    {u"pid", kBigInt, 0, kKey | kIdentity},
    {u"id", kBigInt, 0, kIndex, nullptr, To(SystemTable::kStatistics, u"id")},
    {u"uid", kBigInt, 0, kNull},
    {u"setting", kBigInt, 0, kNull},
    {u"type", kVarChar, 128, kNull},
    {u"cnt"},
    {u"average"},
    {u"sum2"},
    {u"disp"},
    {u"averagefetch", kBigInt, 0, 0, u"0"},
    {u"sum2fetch", kBigInt, 0, 0, u"0"},
    {u"dispfetch", kBigInt, 0, 0, u"0"},
};
// The pair of id and xdsid is the key. The extra index on id alone serves the reference to the
// statistics row.
constexpr ColumnSpec kIndexStatsColumns[] = {
    {u"id", kBigInt, 0, kKey | kIndex, nullptr, To(SystemTable::kStatistics, u"id")},
    {u"xdsid", kBigInt, 0, kKey},
    {u"cnt"},
};
// Keyed by statistics row and name, so a name has at most one row for each id.
constexpr ColumnSpec kActStatsColumns[] = {
    {u"id", kBigInt, 0, kKey | kIndex, nullptr, To(SystemTable::kStatistics, u"id")},
    {u"name", kVarChar, 128, kKey},
    {u"success"},
    {u"fail"},
    {u"average"},
    {u"sum2"},
    {u"disp"},
    {u"maxdepth"},
};
// The log rows of a job hang on jid, and their key is generated, so a job can have any number of
// them.
constexpr ColumnSpec kJobLogColumns[] = {
    {u"id", kBigInt, 0, kKey | kIdentity}, {u"jid", kBigInt, 0, kIndex, nullptr, To(SystemTable::kJobs, u"id")},
    {u"ord", kBigInt, 0, kIndex},          {u"dt", kDateTime, 0, kIndex},
    {u"status", kBigInt, 0, kIndex},       {u"detail", kVarChar, 800, kNull},
    {u"perf", kDateTime, 0, kIndex},       {u"out", kText, 0, kNull},
};
// Profile and uidval form the key only together, so a profile can hold several folders. The mail
// messages refer to this pair, and neither half alone identifies a folder.
constexpr ColumnSpec kMailFoldersColumns[] = {
    {u"profile", kBigInt, 0, kKey | kIndex, nullptr, kToMailProfile},
    {u"uidval", kBigInt, 0, kKey | kIndex},
    {u"name", kVarChar, 256, kIndex},
    {u"uidnext"},
    {u"exist"},
    {u"highmodseq"},
    {u"recent"},
    {u"unseen"},
    {u"crdt", kDateTime},
    {u"changes"},
    {u"deldt", kDateTime, 0, kNull},
    {u"sign", kBit},
};
// Profile and uidval must stay at positions 1 and 2, because BuildSystemTableSet joins them into
// one foreign key by position. A column inserted before them would move the grouping to the wrong
// columns.
constexpr ColumnSpec kMailMessagesColumns[] = {
    {u"mid", kBigInt, 0, kKey},
    {u"profile", kBigInt, 0, kIndex, nullptr, To(SystemTable::kMailFolders, u"profile")},
    {u"uidval", kBigInt, 0, kIndex, nullptr, To(SystemTable::kMailFolders, u"uidval")},
    {u"uid", kBigInt, 0, kNull | kIndex},
    {u"msgid", kVarChar, 512, kIndex},
    {u"size", kBigInt, 0, kIndex},
    {u"crc", kBigInt, 0, kIndex},
    {u"crdt", kDateTime},
    {u"intdt", kDateTime},
    {u"answered", kBit},
    {u"flagged", kBit},
    {u"seen", kBit},
    {u"draft", kBit},
    {u"flags", kVarChar, 512},
    {u"deldt", kDateTime, 0, kNull},
    {u"mine", kBit},
    {u"procsd", kBit},
    {u"xmlerr", kBit, 0, 0, u"0"},
};
// Only mid is a reference. The columns dkey and mkey are plain nullable numbers that no foreign
// key ties to a table.
constexpr ColumnSpec kMailActionsColumns[] = {
    {u"aid", kBigInt, 0, kKey | kIdentity},
    {u"mid", kBigInt, 0, kIndex, nullptr, To(SystemTable::kMailMessages, u"mid")},
    {u"tp", kVarChar, 16},
    {u"spec", kVarChar, 255, kNull},
    {u"doc", kVarChar, 128, kNull},
    {u"dkey", kBigInt, 0, kNull},
    {u"note", kVarChar, 512, kNull},
    {u"mkey", kBigInt, 0, kNull | kIndex},
    {u"dt", kDateTime},
};
// Three columns refer to the users table: uid is mandatory, while login and impersonate may be
// NULL. A row that leaves out what, resp_red, deny_red or dt gets r, 0, 0 and 1900-01-01.
constexpr ColumnSpec kRegisterColumns[] = {
    {u"ref", kVarChar, 32, kKey},
    {u"cnt", kBigInt, 0, kNull},
    {u"till", kDateTime, 0, kNull},
    {u"typ", kVarChar, 255, kIndex},
    {u"req", kText, 0, kNull},
    {u"pars", kVarChar, 512, kNull},
    {u"resp", kVarChar, 512, kNull},
    {u"uid", kBigInt, 0, kIndex, nullptr, kToUsers},
    {u"deldt", kDateTime, 0, kNull | kIndex},
    {u"optroles", kVarChar, 64, kNull},
    {u"denypage", kVarChar, 512, kNull},
    {u"login", kBigInt, 0, kNull, nullptr, kToUsers},
    {u"what", kChar, 1, kIndex, u"r"},
    {u"resp_red", kBit, 0, 0, u"0"},
    {u"deny_red", kBit, 0, 0, u"0"},
    {u"impersonate", kBigInt, 0, kNull, nullptr, kToUsers},
    {u"dt", kDateTime, 0, 0, u"1900-01-01"},
};
// The sid refers to tblstores, which comes later in kSystemTables. That works because references
// are resolved only after every table has been created.
constexpr ColumnSpec kFileStatColumns[] = {
    {u"name", kVarChar, 260, kKey},
    {u"size", kBigInt, 0, kIndex},
    {u"crc", kBigInt, 0, kIndex},
    {u"first", kDateTime, 0, kIndex},
    {u"last", kDateTime, 0, kIndex},
    {u"hits"},
    {u"sid", kBigInt, 0, 0, nullptr, To(SystemTable::kStores, u"sid")},
    {u"vod", kBigInt, 0, kIndex},
    {u"opt", kBit, 0, kNull | kIndex},
    {u"deleted", kDateTime, 0, kNull | kIndex},
    {u"prevent", kDateTime, 0, kNull | kIndex},
};
// The sid is the key but no identity column, so its value comes from the writer of the row. The
// column sid of tblfilestat refers to it.
constexpr ColumnSpec kStoresColumns[] = {
    {u"sid", kBigInt, 0, kKey},
    {u"name", kVarChar, 128},
    {u"path", kVarChar, 260},
    {u"crdt", kDateTime},
    {u"chdt", kDateTime},
    {u"prior"},
    {u"reserve"},
};
// All four value columns are nullable, so a row can fill just the one whose type fits its value.
constexpr ColumnSpec kHashColumns[] = {
    {u"id", kBigInt, 0, kKey | kIdentity}, {u"name", kVarChar, 64, kIndex},   {u"intvalue", kBigInt, 0, kNull},
    {u"bitvalue", kBit, 0, kNull},         {u"dtvalue", kDateTime, 0, kNull}, {u"strvalue", kVarChar, 256, kNull},
};
// The hash must stay at position 1, since BuildSystemTableSet adds the column at that position to
// the unique index.
constexpr ColumnSpec kErasedHashColumns[] = {
    {u"id", kBigInt, 0, kKey | kIdentity},
    {u"hash", kVarChar, 128, kIndex},
};
// The lowest level of a chain: aid leads to tblerasedarray, its did to tbleraseddoc and its eid to
// tblerased. The optional hashid leads to tblerasedhash besides.
constexpr ColumnSpec kErasedFieldColumns[] = {
    {u"id", kBigInt, 0, kKey | kIdentity},
    {u"aid", kBigInt, 0, kIndex, nullptr, To(SystemTable::kErasedArray, u"id")},
    {u"field", kVarChar, 128, kIndex},
    {u"xdsid", kBigInt, 0, kIndex},
    {u"virtxdsid", kBigInt, 0, kNull | kIndex},
    {u"hashid", kBigInt, 0, kNull | kIndex, nullptr, To(SystemTable::kErasedHash, u"id")},
};
// The column arr must stay at position 2, where BuildSystemTableSet records its previous name.
constexpr ColumnSpec kErasedArrayColumns[] = {
    {u"id", kBigInt, 0, kKey | kIdentity},
    {u"did", kBigInt, 0, kIndex, nullptr, To(SystemTable::kErasedDoc, u"id")},
    {u"arr", kVarChar, 128, kIndex},
    {u"pkey", kBigInt, 0, kIndex},
    {u"histid", kBigInt, 0, kIndex},
    {u"xdsid", kBigInt, 0, kIndex},
    {u"virtxdsid", kBigInt, 0, kNull | kIndex},
};
// The dkey is a plain indexed number without a reference, while eid ties the row to its entry in
// tblerased.
constexpr ColumnSpec kErasedDocColumns[] = {
    {u"id", kBigInt, 0, kKey | kIdentity},
    {u"eid", kBigInt, 0, kIndex, nullptr, To(SystemTable::kErased, u"id")},
    {u"doc", kVarChar, 128, kIndex},
    {u"dkey", kBigInt, 0, kIndex},
};
// The top of the chain of erased data. Its uid has no target, so unlike most user columns here it
// puts no foreign key on the users table.
constexpr ColumnSpec kErasedColumns[] = {
    {u"id", kBigInt, 0, kKey | kIdentity}, {u"uid", kBigInt, 0, kIndex}, {u"dt", kDateTime},
    {u"note", kVarChar, 512, kNull},       {u"erased", kBit, 0, kIndex},
};
// The txt column must stay at position 1. The width given here is the plain one; it is set again
// from the dialect and the unicode option once the tables are built, and whenever
// SetPerfTestDialect runs.
constexpr ColumnSpec kPerfTestColumns[] = {
    {u"id", kBigInt, 0, kKey},
    {u"txt", kVarChar, kPerfTextWidth},
};
// The 25 names of kPerfCounters are appended to these two columns, which makes 27.
constexpr ColumnSpec kPerfColumns[] = {
    {u"id", kBigInt, 0, kKey | kIdentity},
    {u"dt", kDateTime, 0, kIndex},
};
// The extension is the key. Its index ci_tblmimes_ext makes look-ups in lower case possible on
// PostgreSQL.
constexpr ColumnSpec kMimesColumns[] = {
    {u"ext", kVarChar, 128, kKey},
    {u"ct", kVarChar, 512, kIndex},
};

// The runs of BigInt columns that follow the written-out ones.
constexpr std::u16string_view kStatisticsCounters[] = {u"system_query_misses",
                                                       u"system_query_hits",
                                                       u"system_query_avg",
                                                       u"system_query_count",
                                                       u"system_query_size",
                                                       u"system_query_timelimit",
                                                       u"system_query_sizelimit",
                                                       u"system_draft_misses",
                                                       u"system_draft_hits",
                                                       u"system_draft_avg",
                                                       u"system_draft_count",
                                                       u"system_draft_size",
                                                       u"system_draft_timelimit",
                                                       u"system_draft_sizelimit",
                                                       u"system_disposed",
                                                       u"system_serviceloop",
                                                       u"system_dberror",
                                                       u"system_value",
                                                       u"system_job_count",
                                                       u"system_job_fimp",
                                                       u"system_job_imp",
                                                       u"system_job_exp",
                                                       u"system_job_file",
                                                       u"web_requests",
                                                       u"web_filerequests",
                                                       u"web_xmlrequests",
                                                       u"web_sessions",
                                                       u"web_compcount",
                                                       u"web_compression",
                                                       u"web_webloop",
                                                       u"web_disposed",
                                                       u"web_value",
                                                       u"web_misses",
                                                       u"web_hits",
                                                       u"web_avg",
                                                       u"web_count",
                                                       u"web_size",
                                                       u"web_timelimit",
                                                       u"web_sizelimit",
                                                       u"exchange_exchangeloop",
                                                       u"exchange_value",
                                                       u"web_sum2",
                                                       u"web_disp",
                                                       u"mem",
                                                       u"query_sum2",
                                                       u"query_disp",
                                                       u"draft_sum2",
                                                       u"draft_disp",
                                                       u"system_job_srv",
                                                       u"system_job_act",
                                                       u"system_job_req",
                                                       u"web_download",
                                                       u"web_sessionsterm",
                                                       u"web_sessionlasts",
                                                       u"web_xmldown",
                                                       u"web_soapdown",
                                                       u"web_filedown",
                                                       u"web_bigdown",
                                                       u"system_users"};
// The order matters at the end of the list: the last kDocStatsZeroDefaults names get the default
// 0. A name appended here joins that group and pushes state_collisions out unless the constant
// grows too.
constexpr std::u16string_view kDocStatsCounters[] = {
    u"cache_misses",     u"cache_hits",          u"cache_avg",          u"cache_count",    u"cache_size",
    u"cache_timelimit",  u"cache_sizelimit",     u"state_misses",       u"state_hits",     u"state_avg",
    u"state_timelimit",  u"histstate_misses",    u"histstate_hits",     u"histstate_avg",  u"histstate_timelimit",
    u"view_misses",      u"view_hits",           u"view_avg",           u"view_timelimit", u"histview_misses",
    u"histview_hits",    u"histview_avg",        u"histview_timelimit", u"adddoc",         u"cache_sum2",
    u"cache_disp",       u"state_sum2",          u"state_disp",         u"histstate_sum2", u"histstate_disp",
    u"view_sum2",        u"view_disp",           u"histview_sum2",      u"histview_disp",  u"abssize",
    u"state_collisions", u"histstate_collisions"};
// The last counters of tbldocstats that default to 0.
constexpr std::size_t kDocStatsZeroDefaults = 2;
// Each name becomes a mandatory BigInt without a default, so a row of tblperf has to give a value
// for every one.
constexpr std::u16string_view kPerfCounters[] = {
    u"cpu",       u"alloc",       u"rand",         u"cpuint",      u"write",      u"hash",      u"del",
    u"act_read",  u"act_write",   u"act_del",      u"hist_read",   u"hist_write", u"hist_del",  u"web_read",
    u"web_write", u"web_del",     u"files_read",   u"files_write", u"files_del",  u"sweb_read", u"sweb_write",
    u"sweb_del",  u"sfiles_read", u"sfiles_write", u"sfiles_del"};

// The order is free, as tables are stored by id and references are resolved afterwards. Each id
// has to occur exactly once.
constexpr TableSpec kSystemTables[] = {
    {SystemTable::kSettings, u"settings", true, kSettingsColumns},
    {SystemTable::kDrafts, u"drafts", false, kDraftsColumns},
    {SystemTable::kLocks, u"tbllocks", false, kLocksColumns},
    {SystemTable::kLogons, u"tbllogons", false, kLogonsColumns},
    {SystemTable::kFiles, u"tblfiles", false, kFilesColumns},
    {SystemTable::kJobs, u"tbljobs", true, kJobsColumns},
    {SystemTable::kScanFile, u"tblscanfile", true, kScanFileColumns},
    {SystemTable::kStatistics, u"tblstatistics", true, kStatisticsColumns},
    {SystemTable::kDocStats, u"tbldocstats", true, kDocStatsColumns},
    {SystemTable::kSyncStats, u"tblsyncstats", true, kSyncStatsColumns},
    {SystemTable::kMessages, u"messages", true, kMessagesColumns},
    {SystemTable::kQueryStats, u"tblquerystats", true, kQueryStatsColumns},
    {SystemTable::kIndexStats, u"tblindexstats", true, kIndexStatsColumns},
    {SystemTable::kActStats, u"tblactstats", true, kActStatsColumns},
    {SystemTable::kJobLog, u"tbljoblog", true, kJobLogColumns},
    {SystemTable::kMailFolders, u"tblmailfolds", true, kMailFoldersColumns},
    {SystemTable::kMailMessages, u"tblmailmsgs", true, kMailMessagesColumns},
    {SystemTable::kMailActions, u"tblmailacts", true, kMailActionsColumns},
    {SystemTable::kRegister, u"tblregister", false, kRegisterColumns},
    {SystemTable::kFileStat, u"tblfilestat", true, kFileStatColumns},
    {SystemTable::kStores, u"tblstores", true, kStoresColumns},
    {SystemTable::kHash, u"tblhash", true, kHashColumns},
    {SystemTable::kErasedHash, u"tblerasedhash", true, kErasedHashColumns},
    {SystemTable::kErasedField, u"tblerasedfield", true, kErasedFieldColumns},
    {SystemTable::kErasedArray, u"tblerasedarray", true, kErasedArrayColumns},
    {SystemTable::kErasedDoc, u"tbleraseddoc", true, kErasedDocColumns},
    {SystemTable::kErased, u"tblerased", true, kErasedColumns},
    {SystemTable::kPerfTest, u"tblperftest", true, kPerfTestColumns},
    {SystemTable::kPerf, u"tblperf", true, kPerfColumns},
    {SystemTable::kMimes, u"tblmimes", false, kMimesColumns},
};
// Compares only the number of entries. A repeated id would still pass and leave the slot of
// another table null, which the steps of BuildSystemTableSet dereference.
static_assert(std::size(kSystemTables) == kSystemTableCount);

// PostgreSQL uses an expression index only when the query contains the same expression, so a
// look-up has to write lower(ref), not ref. The entries ending in true cover the whole primary key
// of their table; those ending in false cover other columns or, with left(name, 29), just a part
// of the key that several rows can share.
constexpr CaseInsensitiveIndex kCaseInsensitiveIndexes[] = {
    {SystemTable::kDrafts, u"ci_drafts_dkey", u"lower(dkey), userid", true},
    {SystemTable::kLocks, u"ci_tbllocks_string", u"id, lower(string)", true},
    {SystemTable::kMailMessages, u"ci_tblmailmsgs_msgid", u"profile, lower(msgid)", false},
    {SystemTable::kRegister, u"ci_tblregister_ref", u"lower(ref)", true},
    // Stored files are looked up by their 29-character stem.
    {SystemTable::kFileStat, u"ci_tblfilestat_stem", u"lower(left(name, 29))", false},
    // The scan looks a name up (and changes its rows) once per file.
    {SystemTable::kScanFile, u"ci_tblscanfile_name", u"lower(name)", false},
    {SystemTable::kMimes, u"ci_tblmimes_ext", u"lower(ext)", true},
};

// Binary data is left out on purpose of the flag in AddColumn: VarBinary has no national form to
// switch off.
bool IsText(uint8_t type) { return type == kVarChar || type == kChar || type == kText; }

// Only SQL Server with unicode gets 4000. SQL Server without unicode and PostgreSQL with or
// without it get 4096.
uint16_t PerfTextWidth(uint8_t dialect, bool unicode) {
  return dialect == kDialectSqlServer && unicode ? kPerfTextNationalWidth : kPerfTextWidth;
}

// Appends one column and fills it in, so the order of calls fixes the positions that later steps
// rely on. Without unicode, a VarChar with kNull ends up with kNull and kNotUnicode, while a
// BigInt keeps its flags unchanged.
SqlColumnDef& AddColumn(SqlTableDef& table, std::u16string_view name, uint8_t type, uint16_t size, uint8_t flags,
                        const char16_t* default_value, bool unicode) {
  SqlColumnDef& column = table.Column(table.AddColumns(1));
  column.name = name;
  column.type_code = type;
  column.size = size;
  // The table synchronisation writes national text types; without unicodedb
  // every text column asks for the plain ones.
  column.flags = static_cast<uint8_t>(flags | (!unicode && IsText(type) ? SqlColumnDef::kNotUnicode : 0));
  // A null pointer leaves the default value of the new column untouched, so a column without a
  // default stays distinct from one whose default is 0.
  if (default_value != nullptr) column.default_value = default_value;
  return column;
}

// Compares names exactly, including case, and returns the first match or nullptr. The pointer
// leads into the given table and is valid only while that table lives.
const SqlColumnDef* FindColumn(const SqlTableDef& table, std::u16string_view name) {
  for (std::size_t i = 0; i < table.ColumnCount(); ++i) {
    if (table.Column(i).name == name) return &table.Column(i);
  }
  return nullptr;
}

}  // namespace

// The set owns the users and mail profile definitions along with the system tables, because the
// referenced_column pointers of the system tables lead into them. Releasing either one earlier
// would leave those pointers dangling.
SystemTableSet::SystemTableSet(std::array<std::unique_ptr<SqlTableDef>, kSystemTableCount> tables,
                               std::unique_ptr<SqlTableDef> users_table,
                               std::unique_ptr<SqlTableDef> mail_profile_table, bool unicode)
    : tables_(std::move(tables)),
      users_table_(std::move(users_table)),
      mail_profile_table_(std::move(mail_profile_table)),
      unicode_(unicode) {}

// Dialect and text width have to change together. With unicode, a switch from PostgreSQL to SQL
// Server takes txt from 4096 to 4000, and a switch back restores 4096.
void SystemTableSet::SetPerfTestDialect(uint8_t dialect) {
  SqlTableDef& table = Table(SystemTable::kPerfTest);
  table.SetDialect(dialect);
  table.Column(1).size = PerfTextWidth(dialect, unicode_);  // txt
}

// Tests the dialect of each index's own table, because the main and archive databases can differ.
// With SQL Server as main and PostgreSQL as archive, only the index of tblscanfile is returned;
// the other way round, the remaining six are.
std::vector<CaseInsensitiveIndex> SystemTableSet::CaseInsensitiveIndexes() const {
  std::vector<CaseInsensitiveIndex> indexes;
  for (const CaseInsensitiveIndex& index : kCaseInsensitiveIndexes) {
    if (Table(index.table).dialect() == kDialectPostgreSql) indexes.push_back(index);
  }
  return indexes;
}

// Works in passes that depend on each other: create the tables with their written-out columns,
// append the counters, resolve the references, then adjust single columns by position. The order
// of columns in the specifications is therefore part of the contract.
std::unique_ptr<SystemTableSet> BuildSystemTableSet(const ExistingSchema& main_snapshot,
                                                    const ExistingSchema& archive_snapshot,
                                                    const SystemTableOptions& options, const UsersTableName& users) {
  const uint8_t main_dialect = main_snapshot.dialect;
  // Reaches the system tables through their constructor. The references are recorded below in
  // either case; this flag does not skip that pass.
  const bool foreign_keys = !options.memory_optimized_ready;
  const bool unicode = options.unicode;

  // Holds only the key column and serves as a target for references. Its name, key column and
  // identity setting come from the caller.
  auto users_table = std::make_unique<SqlTableDef>(0, main_dialect, users.table, false, true);
  AddColumn(*users_table, users.key_column, kBigInt, 0, static_cast<uint8_t>(kKey | (users.identity ? kIdentity : 0)),
            nullptr, unicode);
  // The mail profile counterpart of the users definition, with a fixed table name and key column.
  auto mail_profile_table = std::make_unique<SqlTableDef>(0, main_dialect, u"rt_xmlpr", false, true);
  AddColumn(*mail_profile_table, u"pdk", kBigInt, 0, kKey | kIdentity, nullptr, unicode);

  std::array<std::unique_ptr<SqlTableDef>, kSystemTableCount> tables;
  for (const TableSpec& spec : kSystemTables) {
    // The file scan table follows the archive database. With a PostgreSQL archive and a SQL Server
    // main database it is the only table built for PostgreSQL.
    const uint8_t dialect = spec.id == SystemTable::kScanFile ? archive_snapshot.dialect : main_dialect;
    auto table = std::make_unique<SqlTableDef>(0, dialect, std::u16string(spec.name), foreign_keys, spec.clustered);
    for (const ColumnSpec& column : spec.columns) {
      AddColumn(*table, column.name, column.type, column.size, column.flags, column.default_value, unicode);
    }
    // Stores by enum value, which is what lets later steps and SystemTableSet find a table by its
    // SystemTable id.
    tables[static_cast<std::size_t>(spec.id)] = std::move(table);
  }

  SqlTableDef& statistics = *tables[static_cast<std::size_t>(SystemTable::kStatistics)];
  // These counters are nullable, unlike those of tbldocstats and tblperf, so a row can be written
  // without them.
  for (std::u16string_view name : kStatisticsCounters) AddColumn(statistics, name, kBigInt, 0, kNull, nullptr, unicode);
  SqlTableDef& doc_stats = *tables[static_cast<std::size_t>(SystemTable::kDocStats)];
  for (std::size_t i = 0; i < std::size(kDocStatsCounters); ++i) {
    // With 37 names and 2 zero defaults, i = 34 gives 36 >= 37, which is false, and i = 35 gives
    // 37 >= 37, which is true. Exactly state_collisions and histstate_collisions get the default.
    const bool zero_default = i + kDocStatsZeroDefaults >= std::size(kDocStatsCounters);
    AddColumn(doc_stats, kDocStatsCounters[i], kBigInt, 0, 0, zero_default ? u"0" : nullptr, unicode);
  }
  SqlTableDef& perf = *tables[static_cast<std::size_t>(SystemTable::kPerf)];
  for (std::u16string_view name : kPerfCounters) AddColumn(perf, name, kBigInt, 0, 0, nullptr, unicode);

  // References, once every table exists.
  for (const TableSpec& spec : kSystemTables) {
    SqlTableDef& table = *tables[static_cast<std::size_t>(spec.id)];
    // Position i in the specification is also position i in the table, because the written-out
    // columns were added first and in order. The counters come after them and have no target, so
    // the loop need not reach them.
    for (std::size_t i = 0; i < spec.columns.size(); ++i) {
      const Target& target = spec.columns[i].target;
      const SqlColumnDef* referenced = nullptr;
      switch (target.kind) {
        case TargetKind::kNone:
          // Continues the for loop, not the switch, so a column without a target skips the
          // assignment below.
          continue;
        case TargetKind::kUsers:
          referenced = &users_table->Column(0);
          break;
        case TargetKind::kMailProfile:
          referenced = &mail_profile_table->Column(0);
          break;
        case TargetKind::kSystemTable:
          // For tblfilestat.sid this searches tblstores for sid. The target table must already
          // have its columns, which is why this is a separate pass.
          referenced = FindColumn(*tables[static_cast<std::size_t>(target.table)], target.column);
          break;
      }
      // A plain pointer without ownership into another table of the set. Columns are no longer
      // added once these pointers are taken.
      table.Column(i).referenced_column = referenced;
    }
  }
  // The mail messages reference their folder by both columns of its key.
  SqlTableDef& mail_messages = *tables[static_cast<std::size_t>(SystemTable::kMailMessages)];
  // Positions 1 and 2 are profile and uidval. The same group number joins them into one foreign
  // key; as two separate ones, each would point at half of the folder key, which need not be
  // unique.
  mail_messages.Column(1).foreign_key_group = 1;
  mail_messages.Column(2).foreign_key_group = 1;

  SqlTableDef& settings = *tables[static_cast<std::size_t>(SystemTable::kSettings)];
  // A second common setting (NULL userid and tbid) must be refused as SQL
  // Server refuses it.
  settings.SetUniqueNullsNotDistinct(true);
  // The positions are type, userid and tbid. PostgreSQL by default treats NULLs in a unique index
  // as different, so without the setting above two rows with the same type and both other columns
  // NULL would be accepted.
  for (std::size_t position : {1, 2, 3}) (void)settings.AddUniqueIndexColumn(position);  // in range
  // The id is generated and so never collides; it is the unique index on hash, at position 1, that
  // refuses a repeated value.
  SqlTableDef& erased_hash = *tables[static_cast<std::size_t>(SystemTable::kErasedHash)];
  erased_hash.SetUniqueNullsNotDistinct(true);
  (void)erased_hash.AddUniqueIndexColumn(1);  // in range

  SqlTableDef& erased_array = *tables[static_cast<std::size_t>(SystemTable::kErasedArray)];
  // Position 2 follows id and did. The column is now called arr, and its former name is kept with
  // it.
  erased_array.Column(2).previous_name = u"array";

  SqlTableDef& perf_test = *tables[static_cast<std::size_t>(SystemTable::kPerfTest)];
  // Replaces the width copied from the specification. For a SQL Server main database with unicode,
  // 4096 becomes 4000.
  perf_test.Column(1).size = PerfTextWidth(main_dialect, unicode);

  // Moving the pointers transfers ownership but leaves each SqlTableDef at its address, so the
  // references set above stay valid inside the finished set.
  return std::make_unique<SystemTableSet>(std::move(tables), std::move(users_table), std::move(mail_profile_table),
                                          unicode);
}

}  // namespace vantorel
