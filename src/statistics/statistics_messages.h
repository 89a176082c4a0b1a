#pragma once
// The messages of the stored statistics.
#include <cstdint>

namespace vantorel {

// Load: the first hour that could not be read (no text, no argument).
inline constexpr uint32_t kMsgStatisticsHourUnread = 1000197;
// A statistics procedure answered a value other than 0 (the value).
inline constexpr uint32_t kMsgStatisticsProcedureFailed = 1000202;
// A slot could not be saved (its key).
inline constexpr uint32_t kMsgStatisticsNotSaved = 1000203;
// The stored hours could not be deleted (the procedure's value, when it
// answered one).
inline constexpr uint32_t kMsgStatisticsNotDeleted = 1000220;

}  // namespace vantorel
