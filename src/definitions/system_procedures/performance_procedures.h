#pragma once
// The performance test's records: praddperf and prdelperf keep the result
// rows of tblperf (main database); prperfwrite, prperfread and prperfdel the
// scratch rows of tblperftest, which both databases hold
// (GeneratePerformanceProcedures).
#include <array>
#include <string_view>

#include "database/routines/routine_descriptor.h"
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// The timings of a result row, as praddperf takes them.
extern const std::array<std::u16string_view, 25> kPerformanceOrder;

// praddperf and prdelperf of the main database; answers whether anything was
// queued.
bool GeneratePerformanceRecordProcedures(ProcedureWriter& writer);
// prperfread, prperfwrite and prperfdel of the writer's database.
bool GeneratePerformanceScratchProcedures(ProcedureWriter& writer);

const RoutineDescriptor& AddPerformanceRoutine();
const RoutineDescriptor& DeletePerformanceRoutine();
const RoutineDescriptor& PerformanceWriteRoutine();
const RoutineDescriptor& PerformanceReadRoutine();
const RoutineDescriptor& PerformanceDeleteRoutine();

}  // namespace vantorel
