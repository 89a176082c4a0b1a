#pragma once
// The hourly statistics: the hour row of tblstatistics with its detail rows
// per document type, mail profile, query, index and action, each kind with
// an add and a get procedure; prdelstats (purges the hours before a key) and
// prfixstatid (rewrites the keys of the older packing into the current one).
//
// The procedures pass the hour row's counters in their own fixed order
// (kStatisticsOrder), which is not the table's column order, and the
// document-type counters in kDocumentStatisticsOrder.
#include <array>
#include <string>
#include <string_view>

#include "database/routines/routine_descriptor.h"
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// The hour row's columns after id, as praddstat takes and prgetstat answers
// them.
extern const std::array<std::u16string_view, 60> kStatisticsOrder;
// The document-type row's counters after id and doc.
extern const std::array<std::u16string_view, 37> kDocumentStatisticsOrder;

// Queues the family's procedures through `writer`, in their fixed order;
// answers whether anything was queued.
bool GenerateStatisticsProcedures(ProcedureWriter& writer);

// Appends to `text` the T-SQL statement that rewrites every key of the older
// packing (below 2 x 256^7) in the id column of `table` into the current
// one; answers `text`.
std::u16string& AppendStatisticsIdRewrite(std::u16string& text, std::u16string_view table);
// The same statement as the PostgreSQL twin writes it.
std::u16string& AppendStatisticsIdRewritePostgres(std::u16string& text, std::u16string_view table);

const RoutineDescriptor& AddStatisticsRoutine();
const RoutineDescriptor& GetStatisticsRoutine();
const RoutineDescriptor& AddDocumentStatisticsRoutine();
const RoutineDescriptor& GetDocumentStatisticsRoutine();
const RoutineDescriptor& AddSyncStatisticsRoutine();
const RoutineDescriptor& GetSyncStatisticsRoutine();
const RoutineDescriptor& AddQueryStatisticsRoutine();
const RoutineDescriptor& GetQueryStatisticsRoutine();
const RoutineDescriptor& AddIndexStatisticsRoutine();
const RoutineDescriptor& GetIndexStatisticsRoutine();
const RoutineDescriptor& AddActionStatisticsRoutine();
const RoutineDescriptor& GetActionStatisticsRoutine();
const RoutineDescriptor& DeleteStatisticsRoutine();
const RoutineDescriptor& FixStatisticsIdRoutine();

}  // namespace vantorel
