#pragma once
// The transport interface of the SMS store: a provider has an id, a display
// name (also the name of its folder below the Outbox), option flags, a limit
// on send attempts and a count of completed outbox passes. A concrete
// provider adds the transport and its worker.
//
// A provider is configured and registered before it starts; afterwards its
// worker and the store's threads only read the fields.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace vantorel {

class SMSSpooler;
class SMSMessage;

class SMSTransportProvider {
 public:
  // Option flag bits.
  static constexpr uint8_t kDeleteFromSource = 0x02;
  static constexpr uint8_t kKeepAlive = 0x04;
  static constexpr uint8_t kResetOnError = 0x08;
  static constexpr uint8_t kTransportOption = 0x10;

  // The id of a provider that has none yet.
  static constexpr int64_t kUnsetId = std::numeric_limits<int64_t>::min();
  static constexpr uint8_t kDefaultMaxAttempts = 3;

  SMSTransportProvider() = default;
  virtual ~SMSTransportProvider() = default;
  SMSTransportProvider(const SMSTransportProvider&) = delete;
  SMSTransportProvider& operator=(const SMSTransportProvider&) = delete;

  virtual bool Start(bool force) = 0;
  // Ends the transport; the base only resets the pass count. A provider
  // that cannot close answers false and stays registered.
  virtual bool Close();
  virtual bool IsOpen() = 0;
  virtual bool IsRunning() = 0;
  // The display name; null when none was given.
  virtual const std::u16string* Name() const { return name_ ? &*name_ : nullptr; }
  // Asks the worker for a pass over the outbox.
  virtual void Wake() = 0;
  // Reads the option text ("KEY: value" lines; `length` -1: up to the
  // terminator): the three switches go on first, then "DELETE_FROM_SOURCE:",
  // "KEEP_ALIVE:", "RESET_ON_ERROR:", "NAME:", "MAX_ATTEMPTS:" and "ID:".
  // The base always answers true; an unreadable value leaves its field.
  [[nodiscard]] virtual bool Configure(const char* text, int64_t length);

  void SetKeepAlive(bool on) { SetOption(kKeepAlive, on); }
  bool KeepAlive() const { return (options_ & kKeepAlive) != 0; }
  void SetDeleteFromSource(bool on) { SetOption(kDeleteFromSource, on); }
  bool DeleteFromSource() const { return (options_ & kDeleteFromSource) != 0; }
  void SetResetOnError(bool on) { SetOption(kResetOnError, on); }
  bool ResetOnError() const { return (options_ & kResetOnError) != 0; }
  uint8_t options() const { return options_; }

  // Changes the id only while no store has registered the provider.
  void SetId(int64_t id);
  int64_t Id() const { return id_; }
  uint64_t PassCount() const { return pass_count_; }
  void CountPass() { ++pass_count_; }
  uint8_t MaxAttempts() const { return max_attempts_; }
  void SetMaxAttempts(uint8_t attempts) { max_attempts_ = attempts; }
  // Replaces the name; a text that is empty (or null) leaves none.
  void SetNameUtf8(const char* text, int64_t length);
  void SetName(const char16_t* text, int64_t length);

  // The store that registered the provider (null before).
  SMSSpooler* owner() const { return owner_; }
  void set_owner(SMSSpooler* owner) { owner_ = owner; }

  // Files a message this provider has sent through its store's sent route;
  // the caller holds the message's write lock.
  bool MoveToSent(SMSMessage& message);
  // The store's part of a status report this provider received for
  // (reference, recipient): the message takes the status and the discharge
  // time and goes to the Sent tree (or is saved there); the entry is
  // resolved unless the status says the service centre is still trying
  // (32-63). False when no entry matches; nothing changes then.
  bool ApplyStatusReport(int64_t reference, const std::string& phone, uint8_t status, int64_t discharge);

 protected:
  void SetOption(uint8_t bit, bool on) { options_ = static_cast<uint8_t>(on ? options_ | bit : options_ & ~bit); }

 private:
  int64_t id_ = kUnsetId;
  uint64_t pass_count_ = 0;
  uint8_t options_ = 0;
  SMSSpooler* owner_ = nullptr;
  std::optional<std::u16string> name_;
  uint8_t max_attempts_ = kDefaultMaxAttempts;
};

}  // namespace vantorel
