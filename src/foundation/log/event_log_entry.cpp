/*
 * Turns one numbered message into finished syslog datagrams. BuildEventRecords derives the event
 * id, type and priority from the table entry, splits the detail into pieces and formats one record
 * per piece; the records of a message differ only in that piece. A null entry flows through
 * EventType as an error, so id bits and priority agree for it. Nothing here keeps state between
 * calls.
 */
#include "foundation/log/event_log_entry.h"

#include <syslog.h>

#include <cstdio>
#include <ctime>

#include "foundation/log/log_line.h"
#include "platform/syslog_writer.h"

namespace NSquemot {
namespace {

uint32_t SeverityBits(const MessageEntry* entry) {
  switch (EventType(entry)) {
    case kSeverityError:
    case kSeverityAuditFailure:
      return 0xC000;
    case kSeverityWarning:
      return 0x8000;
    case kSeverityInformation:
      return 0x4000;
    default:
      return 0;
  }
}

// Unlike SeverityBits this keeps audit success apart from plain success: both audit types go to
// LOG_AUTH, while plain success and unknown values share the daemon notice.
int SyslogPriority(uint8_t event_type) {
  switch (event_type) {
    case kSeverityError:
      return LOG_DAEMON | LOG_ERR;
    case kSeverityAuditFailure:
      return LOG_AUTH | LOG_ERR;
    case kSeverityWarning:
      return LOG_DAEMON | LOG_WARNING;
    case kSeverityInformation:
      return LOG_DAEMON | LOG_INFO;
    case kSeverityAuditSuccess:
      return LOG_AUTH | LOG_NOTICE;
    default:
      return LOG_DAEMON | LOG_NOTICE;
  }
}

std::string UtcTime(int64_t time) {
  std::time_t t = static_cast<std::time_t>(time);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &utc));
}

}  // namespace

uint8_t EventType(const MessageEntry* entry) {
  return entry != nullptr ? entry->severity : static_cast<uint8_t>(kSeverityError);
}

uint32_t EventLogId(uint32_t id, const MessageEntry* entry) {
  // For id 1000106 with an error entry the facility is 100 (0x64) and the code 106 (0x6A), which
  // gives 0xC064006A.
  return ((id / 10000 + SeverityBits(entry)) << 16) | (id % 10000);
}

std::vector<std::string_view> SplitEventText(std::string_view text, size_t piece_size) {
  std::vector<std::string_view> pieces;
  // The body runs once even for an empty text, so an empty detail still yields a record. A
  // piece_size of 0 would never shorten a non-empty text, so it must be positive.
  do {
    size_t cut = std::min(piece_size, text.size());
    if (cut < text.size()) {
      size_t back = cut;
      while (back > 0 && cut - back < 3 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
      // With piece_size 4 and the bytes 61 62 63 C3 A9, the cut at 4 lands on A9, steps back to C3
      // and becomes 3. If no lead byte turns up within three steps, the cut stays at piece_size.
      if (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) != 0x80) cut = back;
    }
    pieces.push_back(text.substr(0, cut));
    text.remove_prefix(cut);
  } while (!text.empty());
  return pieces;
}

std::vector<std::string> BuildEventRecords(uint32_t id, int64_t time, std::string_view source,
                                           const MessageEntry* entry, const char* detail) {
  char event_id[16];
  std::snprintf(event_id, sizeof event_id, "0x%08X", EventLogId(id, entry));
  const std::string category = std::to_string(id / 10000);
  const std::string type = std::to_string(EventType(entry));
  const std::string msg_id = std::to_string(id);
  const std::string when = UtcTime(time);

  SyslogRecord record;
  record.priority = SyslogPriority(EventType(entry));
  record.time = time;
  record.app_name = source;
  record.msg_id = msg_id;
  record.sd_id = "event@32473";
  record.message = entry != nullptr ? std::string_view(entry->text) : kUnknownMessageText;

  std::vector<std::string> records;
  // A null detail becomes one empty piece, so the message still gets its single record.
  std::vector<std::string_view> pieces = detail != nullptr ? SplitEventText(detail) : std::vector<std::string_view>{{}};
  for (std::string_view piece : pieces) {
    // Assigned afresh for each piece; otherwise insert3 of the previous piece would stay in the
    // list.
    record.params = {{"id", event_id}, {"category", category}, {"type", type}, {"insert1", when}, {"insert2", "\n"}};
    if (detail != nullptr) record.params.push_back({"insert3", piece});
    records.push_back(FormatSyslogRecord(record));
  }
  return records;
}

}  // namespace NSquemot
