#pragma once
// One short message of the SMS store, filed in a folder (sms_folder.h) and
// mirrored in a row of tblsms. A message is created write-locked by the
// thread that makes it, which fills it, files it and releases it; after
// that it is changed only by the thread that holds its write lock.
//
// The pin count of the lock words is the message's reference count: the
// number of delivery-report entries that point at it. A message is never
// freed while it is held, referenced or delete pending.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/cache/cache_entry.h"
#include "platform/event.h"
#include "sms/sms_time.h"

namespace vantorel {

class SMSFolder;
class SMSSpooler;

class SMSMessage : public NSquemot::VeryAbstractCacheEntry {
 public:
  // Flag bits.
  static constexpr uint8_t kRead = 0x01;
  static constexpr uint8_t kDeletePending = 0x02;
  static constexpr uint8_t kStored = 0x04;
  static constexpr uint8_t kFlash = 0x08;
  static constexpr uint8_t kReplyPath = 0x10;
  static constexpr uint8_t kReport = 0x20;
  static constexpr uint8_t kTypeMask = 0xC0;
  static constexpr int kTypeShift = 6;
  // Message types (flag bits 6-7, column type).
  static constexpr uint8_t kReceived = 0;
  static constexpr uint8_t kOutgoing = 1;
  static constexpr uint8_t kStatusReport = 2;

  // The longest values the table holds.
  static constexpr size_t kMaxPhone = 31;
  static constexpr size_t kMaxText = 7999;
  static constexpr size_t kMaxUnicode = 3999;
  static constexpr size_t kMaxData = 8000;

  // Status before any report.
  static constexpr uint8_t kNoReport = 255;

  // A new message, write-locked by the calling thread: created now, the
  // spooler's next message id (0 without a spooler).
  explicit SMSMessage(SMSSpooler* owner);
  ~SMSMessage() override;
  SMSMessage(const SMSMessage&) = delete;
  SMSMessage& operator=(const SMSMessage&) = delete;

  bool CanDelete() const override { return IsDeletable(); }
  // Not delete pending, no reader, no reference, no writer and no owner.
  bool IsDeletable() const;

  // Writes the row (see the .cpp); false when it was not written.
  [[nodiscard]] bool Save();
  // Deletes the row; on failure the message stays delete pending.
  [[nodiscard]] bool Delete();

  uint8_t flags() const { return flags_.load(std::memory_order_acquire); }
  bool Has(uint8_t bits) const { return (flags() & bits) != 0; }
  void SetFlags(uint8_t bits) { flags_.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearFlags(uint8_t bits) { flags_.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel); }
  uint8_t type() const { return static_cast<uint8_t>((flags() & kTypeMask) >> kTypeShift); }
  void SetType(uint8_t type);

  // The body's length: characters of text or unicode, bytes of data.
  size_t length() const;

  // Fields, changed only by the holder of the write lock.
  SMSSpooler* spooler = nullptr;
  SMSFolder* folder = nullptr;  // where it was last filed; kept when it is taken out
  int64_t id = 0;
  int64_t provider = 0;
  std::unordered_map<int64_t, uint8_t> attempts;  // per provider; not stored
  NSquemot::EventPtr event;                       // set after each save and the move to Sent
  SmsFileTime created = 0;
  SmsFileTime sent = 0;
  SmsFileTime received = 0;
  std::string phone;                         // ASCII
  std::optional<std::string> text;           // 7-bit alphabet body
  std::optional<std::u16string> unicode;     // UCS-2 body
  std::optional<std::vector<uint8_t>> data;  // 8-bit body
  uint8_t validity = 0;
  uint8_t status = kNoReport;
  SmsFileTime valthru = 0;

 private:
  std::atomic<uint8_t> flags_{0};
};

}  // namespace vantorel
