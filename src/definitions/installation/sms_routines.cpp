/*
 * Builds the call descriptors of the SMS store's routines from three constant column arrays and
 * finds them by name. A load_ routine turns a table's columns into the shape of its result set;
 * the others turn columns into input parameters and answer a status. The list is built on the
 * first lookup and shared from then on. The PostgreSQL routine texts are generated from these same
 * descriptors, so a change to a column array alters both the calls and the created routines.
 */
#include "definitions/installation/sms_routines.h"

#include <span>
#include <string>
#include <vector>

namespace vantorel {
namespace {

struct SmsRoutineColumn {
  std::u16string_view name;
  RoutineType type;
};

// The columns of the three tables in table order, as the routines take and
// answer them.
constexpr SmsRoutineColumn kSmsMessageColumns[] = {
    {u"id", RoutineType::kBigInt},         {u"folder", RoutineType::kBigInt},  {u"phone", RoutineType::kText},
    {u"created", RoutineType::kTimestamp}, {u"sent", RoutineType::kTimestamp}, {u"received", RoutineType::kTimestamp},
    {u"valthru", RoutineType::kTimestamp}, {u"text", RoutineType::kText},      {u"unicode", RoutineType::kText},
    {u"data", RoutineType::kBinary},       {u"type", RoutineType::kSmallInt},  {u"status", RoutineType::kSmallInt},
    {u"f_read", RoutineType::kBool},       {u"flash", RoutineType::kBool},     {u"replypath", RoutineType::kBool},
    {u"validity", RoutineType::kSmallInt}};
// Column order matters beyond the call: the del_ routine takes the first column alone as its key,
// so id has to stay in front.
constexpr SmsRoutineColumn kSmsFolderColumns[] = {{u"id", RoutineType::kBigInt},
                                                  {u"name", RoutineType::kText},
                                                  {u"type", RoutineType::kSmallInt},
                                                  {u"parent", RoutineType::kBigInt},
                                                  {u"level", RoutineType::kSmallInt}};
constexpr SmsRoutineColumn kSmsReportColumns[] = {
    {u"provider", RoutineType::kBigInt}, {u"pid", RoutineType::kBigInt}, {u"mid", RoutineType::kBigInt}};

template <size_t N>
RoutineDescriptor SmsLoadRoutine(std::u16string_view table, const SmsRoutineColumn (&columns)[N]) {
  RoutineDescriptor routine;
  routine.name = u"load_" + std::u16string(table);
  routine.set_returning = true;
  routine.long_result = true;  // the store reads each table whole
  ResultSetShape set;
  for (const SmsRoutineColumn& column : columns) set.columns.push_back({std::u16string(column.name), column.type});
  routine.result_sets.push_back(std::move(set));
  return routine;
}

// The span decides what the routine takes: a whole array for save_, its first element for del_ by
// id, an empty span for no parameters.
RoutineDescriptor SmsStatusRoutine(std::u16string prefix, std::u16string_view table,
                                   std::span<const SmsRoutineColumn> parameters) {
  RoutineDescriptor routine;
  routine.name = std::move(prefix) + std::u16string(table);
  routine.has_status = true;
  for (const SmsRoutineColumn& column : parameters) {
    routine.parameters.push_back({std::u16string(column.name), column.type, ParamDirection::kInput});
  }
  return routine;
}

std::vector<RoutineDescriptor> BuildSmsRoutines() {
  std::vector<RoutineDescriptor> list;
  list.push_back(SmsLoadRoutine(kSmsMessageTable, kSmsMessageColumns));
  list.push_back(SmsStatusRoutine(u"save_", kSmsMessageTable, kSmsMessageColumns));
  list.push_back(SmsStatusRoutine(u"del_", kSmsMessageTable, std::span(kSmsMessageColumns).first(1)));
  list.push_back(SmsLoadRoutine(kSmsFolderTable, kSmsFolderColumns));
  list.push_back(SmsStatusRoutine(u"save_", kSmsFolderTable, kSmsFolderColumns));
  list.push_back(SmsStatusRoutine(u"del_", kSmsFolderTable, std::span(kSmsFolderColumns).first(1)));
  list.push_back(SmsLoadRoutine(kSmsReportTable, kSmsReportColumns));
  list.push_back(SmsStatusRoutine(u"save_", kSmsReportTable, kSmsReportColumns));
  // The key of this table is all three columns, so a delete has to name each of them.
  list.push_back(SmsStatusRoutine(u"del_", kSmsReportTable, kSmsReportColumns));
  list.push_back(SmsStatusRoutine(u"delall_", kSmsReportTable, {}));
  // Its callers write the empty parentheses: "{? = call delall_tblsmsincidency()}".
  list.back().empty_parentheses = true;
  return list;
}

}  // namespace

// The match is exact and case-sensitive. The reference stays valid until the program ends, since
// both statics are const and never rebuilt. Callers recognise an unknown name by the empty `name`
// of the descriptor they get.
const RoutineDescriptor& SmsRoutine(std::u16string_view name) {
  static const std::vector<RoutineDescriptor> routines = BuildSmsRoutines();
  static const RoutineDescriptor none;
  for (const RoutineDescriptor& routine : routines) {
    if (routine.name == name) return routine;
  }
  return none;
}

}  // namespace vantorel
