#pragma once
// The text of one log line of the log file and the console:
//   "<time>[ <prefix>](<id>) <severity word> <table text>[ (<detail>)]\n"
// and, for an id the table lacks, the fallback text in place of the word and
// the table text.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/log/message_table.h"

namespace NSquemot {

inline constexpr const char kUnknownMessageText[] = "Soubor s chybami se nepodarilo nacist: Neznama chyba.";

// "Success", "Error", "Warning", "Information", "Logon success", "Logon failure".
const char* SeverityWord(uint8_t severity);

// Appends the local time as "%d.%m.%Y %H:%M:%S".
void AppendLocalTime(std::string& out, int64_t time);

// Appends a detail so that it cannot pass for further log lines: every line
// feed is followed by a tab, so a continuation line never starts with a time
// stamp, and control characters other than tab and the carriage return of a
// CR LF pair are written as "\xNN".
void AppendLogDetail(std::string& out, std::string_view detail);

// Appends a whole line; `prefix`, `entry` and `detail` may be null.
void AppendLogLine(std::string& out, int64_t time, const char* prefix, uint32_t id, const MessageEntry* entry,
                   const char* detail);

}  // namespace NSquemot
