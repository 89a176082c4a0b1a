#pragma once
// The texts of the SQL functions and system views of an instance database:
// the functions that give a statement the identity and the rights of the
// user its connection works for (userid and the right tests) and the time of
// a packed statistics key (statts), and the views over the statistics, the
// job logs, the file references of all documents and the performance data.
//
// SQL Server gets the texts the server has always installed. PostgreSQL gets
// twins with the same names, results and effect, written in the form the
// server prints back (pg_get_functiondef, pg_get_viewdef) so that an
// unchanged database compares equal:
// - the functions that views call run as their owner with a fixed search
//   path and read public.-qualified tables, so that a role login's temporary
//   table of the same name is never read in their place;
// - the right tests answer boolean, false for a right no field is mapped to;
// - every part of _files casts its columns to one fixed set of types, so
//   that the view's columns never change type;
// - text comparisons are case-insensitive, as SQL Server's collation makes
//   them;
// - the archive has no _delfiles (no cross-database reads).
// The builders write the names they are given; the caller checks them.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorel {

inline constexpr std::size_t kRightFunctionCount = 18;

// The right functions in their order of installation.
extern const std::array<std::u16string_view, kRightFunctionCount> kRightFunctionNames;

// Where a file reference is kept: an add-on array's ref column, a
// bookmark array's bkmprp_rfrn column, or a file or image field's column.
struct FileSource {
  std::u16string table;
  std::u16string key_column;
  std::u16string name_column;
  std::u16string type_column;  // typ or bkmprp_type of an array; empty for a field
  std::u16string size_column;  // empty: no size
  // PostgreSQL: the column already has the view's type (character varying
  // (260), bigint), so the server prints no cast for it.
  bool name_has_view_type = true;
  bool size_has_view_type = true;
};

struct SqlObjectInputs {
  uint8_t dialect = 0;
  std::u16string logons_table;      // tbllogons
  std::u16string users_table;       // the users area's table
  std::u16string users_key_column;  // its key column
  // The column of each right in kRightFunctionNames' order; empty when no
  // field is mapped to it.
  std::array<std::u16string, kRightFunctionCount> right_columns;
};

struct ViewInputs {
  uint8_t dialect = 0;
  std::u16string statistics_table;
  std::vector<std::u16string> statistics_counters;  // after id and flags, in table order
  std::u16string query_stats_table;
  std::u16string index_stats_table;
  std::u16string act_stats_table;
  std::u16string job_log_table;
  std::u16string jobs_table;
  std::u16string file_stat_table;
  std::u16string perf_table;
  std::vector<std::u16string> perf_columns;  // PostgreSQL prints the columns of "*"
  std::vector<FileSource> file_sources;
  // The length of outfileprefix with its closing "/".
  std::size_t out_file_prefix_length = 6;
  bool no_file_extension = false;
  // Archive: whether _delfiles reads the main database's tblfilestat.
  bool same_db_server = true;
  std::u16string main_database;
};

// userid, the 18 right functions and statts, in this order.
std::vector<std::u16string> SqlFunctionTexts(const SqlObjectInputs& inputs);

// _stats, _querystats, _indexstats, _actstats, _joblogs, _jobresults,
// _files, _delfiles and _perf, in this order.
std::vector<std::u16string> MainViewTexts(const ViewInputs& inputs);

// _files, and _delfiles only with same_db_server on SQL Server.
std::vector<std::u16string> ArchiveViewTexts(const ViewInputs& inputs);

}  // namespace vantorel
