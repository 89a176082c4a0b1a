/*
 * Queues prgetvirts, which lists the stored directory mappings ordered by path length. One column
 * array drives the check of the definitions, both SELECT lists and the descriptor, so the three
 * agree on names and order. The generator runs only after the setting and the table check have
 * passed, and otherwise answers false without touching the writer's queue.
 */
#include "definitions/system_procedures/virtual_directory_procedures.h"

#include <array>
#include <string>

#include "definitions/definition_context.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

constexpr std::u16string_view kTable = u"rt_xishd";

// The order is the order of the result. The PostgreSQL text sorts by position 15, which is these
// 14 columns plus the length, so adding or removing a column here means changing that number as
// well.
constexpr std::array<std::u16string_view, 14> kColumns = {
    u"sstprp_type",   u"sstprp_mppt",    u"sstprp_path",  u"sstprp_usrmp", u"sstprp_svfl",
    u"sstprp_anznus", u"sstprp_rfrid",   u"sstprp_ath",   u"sstprp_hmpg",  u"sstprp_dwnld",
    u"sstprp_ldfl",   u"sstprp_rmafnds", u"sstprp_ntrcr", u"sstprp_ntdrc"};

// Whether the definitions hold rt_xishd with the item type and every column
// the procedure reads.
bool HasVirtualDirectoryTable(const DefinitionContext& context) {
  const ArrayDefinition* array = context.FindArrayByTable(kTable);
  if (array == nullptr || array->LookupField(u"gnrl_itmtp") == nullptr) return false;
  for (std::u16string_view column : kColumns) {
    if (array->LookupField(column) == nullptr) return false;
  }
  return true;
}

// The length comes last and is an int, the type PostgreSQL's length() already answers, so unlike
// the other columns it needs no cast.
RoutineDescriptor Descriptor() {
  RoutineDescriptor routine{u"prgetvirts", false, {}, {}};
  ResultSetShape rows;
  for (std::u16string_view column : kColumns) rows.columns.push_back({std::u16string(column), RoutineType::kText});
  rows.columns.push_back({u"length", RoutineType::kInt});
  routine.result_sets.push_back(std::move(rows));
  routine.set_returning = true;
  return routine;
}

}  // namespace

const RoutineDescriptor& VirtualDirectoriesRoutine() {
  static const RoutineDescriptor routine = Descriptor();
  return routine;
}

bool GenerateVirtualDirectoryProcedures(ProcedureWriter& writer) {
  if (!writer.settings().Flag(flag::virtuals_in_db) || !HasVirtualDirectoryTable(writer.context())) return false;
  std::u16string columns;
  std::u16string pg_columns;
  // Each column brings its own trailing comma, since the length expression always follows the last
  // one.
  for (std::u16string_view column : kColumns) {
    columns += std::u16string(column) + u", ";
    pg_columns += u"x." + std::u16string(column) + u"::text, ";
  }
  const std::u16string table(kTable);
  const std::u16string tsql = TsqlProcedureText(
      u"prgetvirts", {},
      u"SET NOCOUNT ON\nSELECT DISTINCT " + columns + u"LEN(sstprp_mppt) FROM dbo." + table +
          u" WHERE gnrl_itmtp = 'v' AND (xc_del = 0 OR xc_del IS NULL) AND (xc_arch = 0 OR xc_arch IS NULL) ORDER BY "
          u"LEN(sstprp_mppt) DESC\nRETURN @@ERROR");
  // The length is the fifteenth column: DISTINCT orders only by what it
  // selects.
  const std::u16string statements =
      u"  RETURN QUERY SELECT DISTINCT " + pg_columns + u"length(rtrim(x.sstprp_mppt::text)) FROM " + table +
      u" x WHERE lower(x.gnrl_itmtp::text) = 'v' AND x.xc_del IS NOT TRUE AND x.xc_arch IS NOT TRUE ORDER BY 15 "
      u"DESC NULLS LAST;\n";
  return writer.Queue(tsql, {VirtualDirectoriesRoutine(), u"", statements});
}

}  // namespace vantorel
