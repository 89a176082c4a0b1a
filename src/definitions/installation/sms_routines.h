#pragma once
// The stored routines of the SMS store's tables (tblsms, tblsmsfolders,
// tblsmsincidency) as the store calls them. Both dialects' call texts come
// from these descriptors: on SQL Server the ODBC escapes
// "{? = call save_tblsms(?,...)}" and "{call load_tblsms}", on PostgreSQL
// CALL of a procedure whose status is its first INOUT parameter, and
// SELECT * FROM of the set-returning load_ functions.
//
// Every save_, del_ and delall_ routine answers a status, 0 on success; a
// key or reference violation answers non-zero (SQL Server's error number of
// the failing statement, and on PostgreSQL the same number for the same
// fault: 2627 for a duplicate key, 547 for a reference, 8152 for a value too
// long, 50000 for any other error).
#include <string_view>

#include "database/routines/routine_descriptor.h"

namespace vantorel {

inline constexpr std::u16string_view kSmsMessageTable = u"tblsms";
inline constexpr std::u16string_view kSmsFolderTable = u"tblsmsfolders";
inline constexpr std::u16string_view kSmsReportTable = u"tblsmsincidency";

// The descriptor of one SMS routine by its name ("save_tblsms", ...); a
// name of no SMS routine is a fault of the caller (an empty descriptor,
// which RoutineCall refuses).
const RoutineDescriptor& SmsRoutine(std::u16string_view name);

// The ten routines in the order the generator writes them.
inline constexpr std::u16string_view kSmsRoutineNames[] = {
    u"load_tblsms",         u"save_tblsms",           u"del_tblsms",           u"load_tblsmsfolders",
    u"save_tblsmsfolders",  u"del_tblsmsfolders",     u"load_tblsmsincidency", u"save_tblsmsincidency",
    u"del_tblsmsincidency", u"delall_tblsmsincidency"};

}  // namespace vantorel
