#pragma once
// The fixed tables every instance database holds beside the document tables:
// stored settings, drafts, locks, logons, temporary files, jobs and their log,
// hourly statistics, internal messages, mail-synchronisation state,
// registrations, file-store bookkeeping, the erase journal, performance-test
// data and the MIME table. Their columns, types, keys and index names are a
// persistent format that existing databases hold and the system procedures
// rely on.
//
// The set is built fresh for every schema check, compared with the databases
// and discarded; nothing of it is kept between checks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/ddl/sql_table_def.h"

namespace vantorel {

class DefinitionContext;
class ExistingSchema;
class ServerSettings;

// The system tables in the order of their declaration.
enum class SystemTable : uint8_t {
  kSettings,
  kDrafts,
  kLocks,         // tbllocks
  kLogons,        // tbllogons
  kFiles,         // tblfiles
  kJobs,          // tbljobs
  kScanFile,      // tblscanfile, archive database only
  kStatistics,    // tblstatistics
  kDocStats,      // tbldocstats
  kSyncStats,     // tblsyncstats
  kMessages,      // messages
  kQueryStats,    // tblquerystats
  kIndexStats,    // tblindexstats
  kActStats,      // tblactstats
  kJobLog,        // tbljoblog
  kMailFolders,   // tblmailfolds
  kMailMessages,  // tblmailmsgs
  kMailActions,   // tblmailacts
  kRegister,      // tblregister
  kFileStat,      // tblfilestat
  kStores,        // tblstores
  kHash,          // tblhash
  kErasedHash,    // tblerasedhash
  kErasedField,   // tblerasedfield
  kErasedArray,   // tblerasedarray
  kErasedDoc,     // tbleraseddoc
  kErased,        // tblerased
  kPerfTest,      // tblperftest, main and archive database
  kPerf,          // tblperf
  kMimes,         // tblmimes
  kCount
};

inline constexpr std::size_t kSystemTableCount = static_cast<std::size_t>(SystemTable::kCount);

// The order in which the tables are compared and their statements queued:
// every table after the tables its foreign keys reference. First against the
// main database, then against the archive database.
inline constexpr std::array<SystemTable, 29> kMainComparisonOrder = {
    SystemTable::kSettings,    SystemTable::kDrafts,      SystemTable::kLocks,       SystemTable::kLogons,
    SystemTable::kFiles,       SystemTable::kJobs,        SystemTable::kJobLog,      SystemTable::kStatistics,
    SystemTable::kDocStats,    SystemTable::kSyncStats,   SystemTable::kMessages,    SystemTable::kQueryStats,
    SystemTable::kIndexStats,  SystemTable::kActStats,    SystemTable::kMailFolders, SystemTable::kMailMessages,
    SystemTable::kMailActions, SystemTable::kRegister,    SystemTable::kStores,      SystemTable::kFileStat,
    SystemTable::kHash,        SystemTable::kErasedHash,  SystemTable::kErased,      SystemTable::kErasedDoc,
    SystemTable::kErasedArray, SystemTable::kErasedField, SystemTable::kPerfTest,    SystemTable::kPerf,
    SystemTable::kMimes};
inline constexpr std::array<SystemTable, 2> kArchiveComparisonOrder = {SystemTable::kScanFile, SystemTable::kPerfTest};

// What of the instance settings shapes the declarations.
struct SystemTableOptions {
  bool unicode = false;                 // unicodedb: national text types on SQL Server
  bool memory_optimized_ready = false;  // no foreign-key constraints
};

SystemTableOptions SystemTableOptionsOf(const ServerSettings& settings);

// The users table the system tables refer to: the table of the users area
// and its key column.
struct UsersTableName {
  std::u16string table;
  std::u16string key_column;
  bool identity = true;
};

// The users table of validated definitions; nothing when no users area or
// no key field is known.
std::optional<UsersTableName> UsersTableOf(const DefinitionContext& context);

// An index over a lower-cased text column that PostgreSQL needs where SQL
// Server's case-insensitive collation compares and keeps keys unique
// without one. Written as given; looked up in a snapshot by its name.
struct CaseInsensitiveIndex {
  SystemTable table;
  std::u16string_view name;
  std::u16string_view columns;  // the index's column list, expressions included
  bool unique;
};

class SystemTableSet {
 public:
  SystemTableSet(std::array<std::unique_ptr<SqlTableDef>, kSystemTableCount> tables,
                 std::unique_ptr<SqlTableDef> users_table, std::unique_ptr<SqlTableDef> mail_profile_table,
                 bool unicode);
  SystemTableSet(const SystemTableSet&) = delete;
  SystemTableSet& operator=(const SystemTableSet&) = delete;

  SqlTableDef& Table(SystemTable table) { return *tables_[static_cast<std::size_t>(table)]; }
  const SqlTableDef& Table(SystemTable table) const { return *tables_[static_cast<std::size_t>(table)]; }
  const std::u16string& Name(SystemTable table) const { return Table(table).Name(); }

  // The two tables that serve only as foreign-key targets; they are never
  // compared or created.
  const SqlTableDef& users_table() const { return *users_table_; }
  const SqlTableDef& mail_profile_table() const { return *mail_profile_table_; }

  // tblperftest is declared once: before it is compared with the archive
  // database it takes the archive's dialect (and its text width there).
  void SetPerfTestDialect(uint8_t dialect);

  // The case-insensitive indexes of the tables of the main database; only
  // on PostgreSQL, empty on SQL Server.
  std::vector<CaseInsensitiveIndex> CaseInsensitiveIndexes() const;

 private:
  std::array<std::unique_ptr<SqlTableDef>, kSystemTableCount> tables_;
  std::unique_ptr<SqlTableDef> users_table_;
  std::unique_ptr<SqlTableDef> mail_profile_table_;
  bool unicode_;
};

// Declares the thirty tables (no I/O): each in the dialect of the snapshot
// of its database (tblscanfile the archive's, every other the main's), with
// foreign keys unless memory_optimized_ready, and with `users` as the target
// of every reference to the users table. The names are not checked here:
// CheckDefinition does that before anything is queued.
std::unique_ptr<SystemTableSet> BuildSystemTableSet(const ExistingSchema& main_snapshot,
                                                    const ExistingSchema& archive_snapshot,
                                                    const SystemTableOptions& options, const UsersTableName& users);

}  // namespace vantorel
