#pragma once
// What the event-log sink sends for one message: the event id and type of the
// message and one syslog record per piece of its detail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log/message_table.h"

namespace NSquemot {

inline constexpr size_t kEventTextPieceSize = 31700;

// ((facility + severity bits) << 16) | code, with the severity bits 0xC000 for
// error and audit failure (and an id the table lacks), 0x8000 for warning,
// 0x4000 for information and 0 for success and audit success.
uint32_t EventLogId(uint32_t id, const MessageEntry* entry);
// The entry's event type; error for an id the table lacks.
uint8_t EventType(const MessageEntry* entry);

// Pieces of at most `piece_size` bytes (at least one, possibly empty). A cut
// never falls inside a UTF-8 sequence.
std::vector<std::string_view> SplitEventText(std::string_view text, size_t piece_size = kEventTextPieceSize);

// One RFC 5424 datagram per piece of the detail. The structured data carries
// the event id, the category (id / 10000), the event type and the three
// insertion texts: the UTC time, a line feed and the detail piece (absent when
// the message has no detail); the message part is the table text, or the
// fallback text for an id the table lacks.
std::vector<std::string> BuildEventRecords(uint32_t id, int64_t time, std::string_view source,
                                           const MessageEntry* entry, const char* detail);

}  // namespace NSquemot
