#pragma once
// The actions whose work belongs to the statistics: get-statistics, also
// answering under the name statistics. The composition root registers them
// with the instance's statistics when it builds the instance.
#include <cstdint>
#include <optional>
#include <string_view>

#include "actions/action_registry.h"

namespace vantorel {

class Statistics;

// Registers get-statistics and statistics on `statistics`, which outlives the
// registry's use; false when a name had a handler already.
[[nodiscard]] bool RegisterStatisticsActions(ActionRegistry& registry, Statistics& statistics);

// get-statistics: refused (and the request failed) unless the caller has the
// administrator or the statistics right. With both "date" (year-month-day)
// and "hour" (0-23), the report of that local hour; with one of them or
// neither, the totals since the instance started. A date or hour that is not
// of that form answers an error and fails the request.
void RunGetStatisticsAction(Statistics& statistics, ActionCall& call);

// The hour stamp of the local hour `hour` of `date`, normalised through the
// calendar time as mktime does (a 31st of April is the 1st of May); none when
// `date` is not three decimal numbers joined by "-", `hour` not a decimal
// number from 0 to 23, or the time cannot be represented.
[[nodiscard]] std::optional<int64_t> LocalHourStamp(std::u16string_view date, std::u16string_view hour);

}  // namespace vantorel
