#pragma once
// The logging interface every log target implements. A numbered message is an
// id (facility * 10000 + code) with one optional text, the detail. Every
// overload ends in LogText, and answers what it answers (0 or a message id).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace NSquemot {

class GeneralLog {
 public:
  virtual ~GeneralLog() = default;

  uint32_t LogUInt8(uint32_t id, uint8_t value) { return LogUInt64(id, value); }
  uint32_t LogInt8(uint32_t id, int8_t value) { return LogInt64(id, value); }
  uint32_t LogUInt16(uint32_t id, uint16_t value) { return LogUInt64(id, value); }
  uint32_t LogInt16(uint32_t id, int16_t value) { return LogInt64(id, value); }
  uint32_t LogUInt32(uint32_t id, unsigned int value) { return LogUInt64(id, value); }
  uint32_t LogInt32(uint32_t id, int value) { return LogInt64(id, value); }
  uint32_t LogUInt32(uint32_t id, unsigned long value) { return LogUInt64(id, value); }
  uint32_t LogInt32(uint32_t id, long value) { return LogInt64(id, value); }
  uint32_t LogUInt64(uint32_t id, uint64_t value);
  uint32_t LogInt64(uint32_t id, int64_t value);
  // The text converted to UTF-8; an empty text is passed on as null.
  uint32_t LogWide(uint32_t id, std::u16string_view text);

  // The one real log operation; `text` may be null.
  virtual uint32_t LogText(uint32_t id, const char* text) = 0;
  // Delivers what is queued.
  virtual uint32_t Flush() = 0;
  virtual size_t PendingCount() = 0;
};

}  // namespace NSquemot
