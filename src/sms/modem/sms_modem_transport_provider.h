#pragma once
// The GSM modem transport: an SMS transport provider on a serial port,
// speaking AT commands in PDU mode through the command engine. `Start`
// opens and initialises the modem and starts the modem thread, which waits
// for modem input or a wake-up from the store, sends the outbox, keeps the
// line alive, deletes read messages from the modem's storage and
// re-initialises the modem after every failure, backing off from 10 s to
// 640 s.
//
// The thread stops cooperatively and is never terminated: every wait it
// makes (the loop wait, the command engine's waits even without a time-out,
// the SIM pause and the back-off) also watches the stop event, so `Close`
// ends it within one poll slice without leaving a lock held or a map
// half-changed.
//
// `Configure` and `Start` run while no modem thread runs; `Wake` and
// `IsOpen` may be called from any thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pollable_event.h"
#include "sms/modem/modem_command_engine.h"
#include "sms/modem/pdu_record.h"
#include "sms/modem/receive_scan.h"
#include "sms/modem/sms_pdu.h"
#include "sms/provider/sms_transport_provider.h"

namespace vantorel {

inline constexpr uint32_t kMsgModemThreadStarted = 5000000;
inline constexpr uint32_t kMsgModemConnected = 5000001;
inline constexpr uint32_t kMsgModemConnectionLost = 5000006;
inline constexpr uint32_t kMsgModemThreadNotStarted = 5000009;
inline constexpr uint32_t kMsgModemReplyForm = 5000022;
inline constexpr uint32_t kMsgSmsNotSent = 5000035;
inline constexpr uint32_t kMsgSmsLastAttemptFailed = 5000036;
inline constexpr uint32_t kMsgSmsNotReceived = 5000039;
inline constexpr uint32_t kMsgSmsPduUnsupported = 5000040;
inline constexpr uint32_t kMsgSmsTypeUnsupported = 5000041;
inline constexpr uint32_t kMsgSmsNotAssembled = 5000042;

// The parts of concatenated messages are grouped by sender, reference and
// total: references have only 256 values with 8 bits, so the reference
// alone would join parts of different senders' messages.
struct SmsPartKey {
  std::string originator;
  uint16_t reference = 0;
  uint8_t total = 0;
  auto operator<=>(const SmsPartKey&) const = default;
};

// How long the parts of an incomplete message wait: 72 hours in FILETIME
// ticks, counted from the oldest part's service-centre time stamp.
inline constexpr SmsFileTime kSmsPartsGiveUp = 2592000000000LL;

// One part chosen for every sequence number 1 to `total` among `parts`
// (in arrival order): the first candidate of a sequence number fixes the
// protocol identifier, coding scheme and total, later ones must match
// them, and the first one that does not ends the search in its sequence
// number. Indexes into `parts`; empty when some number has no part.
// `duplicates` tells whether a sequence number had several candidates.
std::vector<size_t> FindPartChain(const std::vector<PduRecord>& parts, uint8_t total, bool& duplicates);

// The message made of the chosen parts: the last part's fields, the texts
// joined in sequence order, the newest service-centre time stamp, marked
// assembled (and with duplicates when `duplicates`).
PduRecord JoinParts(const std::vector<PduRecord>& parts, const std::vector<size_t>& chain, bool duplicates);

// The waits of the modem thread that tests shorten.
struct ModemWaits {
  // The first pause after a failed re-initialisation; it doubles up to
  // `longest_retry_ms`.
  uint32_t first_retry_ms = 10000;
  uint32_t longest_retry_ms = 640000;
};

// Values of the "AT+CNMI=" command chosen from the modem's "AT+CNMI=?"
// reply, with the state bits they set.
struct ModemIndications {
  char mode = '2';
  char new_messages = '1';
  char broadcast = '0';
  char reports = '2';
  char buffer = '0';
  bool in_force = true;      // indications for messages and reports both
  uint8_t storage_bits = 0;  // state-2 bits 3-6 that the choice sets
  std::string Command() const;
};
// Chooses the indications from the reply (see the .cpp for the rules).
ModemIndications NegotiateIndications(std::string_view reply);

// The relative validity period of byte `v` in FILETIME ticks (3GPP TS
// 23.040 9.2.3.12.1).
SmsFileTime RelativeValidityPeriod(uint8_t v);

class SMSModemTransportProvider : public SMSTransportProvider, public ModemCommandEngine, public PduReferenceSource {
 public:
  // Modem state bits.
  static constexpr uint8_t kEchoSet = 0x01;
  static constexpr uint8_t kMobileOriginated = 0x02;
  static constexpr uint8_t kMobileTerminated = 0x04;
  static constexpr uint8_t kBroadcast = 0x08;
  static constexpr uint8_t kPduMode = 0x10;
  static constexpr uint8_t kIndications = 0x20;
  static constexpr uint8_t kPhase2Plus = 0x40;
  static constexpr uint8_t kInitialised = 0x80;
  static constexpr uint8_t kOpenBits = kEchoSet | kMobileOriginated | kMobileTerminated | kPduMode | kInitialised;
  // Modem state-2 bits.
  static constexpr uint8_t kSimNeedsPin = 0x01;
  static constexpr uint8_t kSimNeedsPuk = 0x02;
  static constexpr uint8_t kSimOtherState = 0x04;
  static constexpr uint8_t kStoredMessageIndex = 0x08;
  static constexpr uint8_t kStoredReportIndex = 0x10;
  static constexpr uint8_t kDirectMessages = 0x20;
  static constexpr uint8_t kDirectReports = 0x40;
  static constexpr uint8_t kIndicationBits = 0x78;

  static constexpr uint32_t kDefaultLoopPeriod = 600000;
  static constexpr uint32_t kPollingLoopPeriod = 60000;
  static constexpr uint8_t kDefaultSimTimeout = 5;

  // `log` until a store registers the provider; its log then takes over.
  explicit SMSModemTransportProvider(NSquemot::GeneralLog* log = nullptr);
  ~SMSModemTransportProvider() override;
  SMSModemTransportProvider(const SMSModemTransportProvider&) = delete;
  SMSModemTransportProvider& operator=(const SMSModemTransportProvider&) = delete;

  bool Start(bool force) override;
  // Stops the thread (waiting for its end), then resets the connection.
  bool Close() override;
  // The provider's: open and initialised. The port's own stays the one the
  // port and the engine ask.
  bool IsOpen() override;
  using Serial::IsOpen;
  bool IsRunning() override { return running_.load(std::memory_order_acquire); }
  void Wake() override { wake_event_.Set(); }
  // The port's keys, the provider's, then "INIT:", "PIN:", "SCA:", "PMS:",
  // "EXCLUDE_FILE:", "MODEM_LOOP:", "SIM_TIMEOUT:" and "16BITID:"; false
  // only when the port refused its part. A provider left without a name
  // is called "Modem on " and the port.
  [[nodiscard]] bool Configure(const char* text, int64_t length) override;

  bool StartThread();
  // Asks the thread to stop and waits for its end; every wait of the thread
  // watches the stop event, so it ends within one poll slice.
  void StopThread();
  // Forgets the modem's state and closes the port (5000006 when the
  // provider was open).
  bool ResetConnection();
  // The modem dialogue that opens the provider.
  bool Initialise();

  // The outbox.
  bool OutboxPass();
  bool SendBatch(std::vector<SMSMessage*>& messages);
  // One attempt at a message whose attempts are not used up (the batch
  // checks that first).
  bool SendMessage(SMSMessage& message);
  bool SendStoredPart(PduRecord& part);
  // The modem's storage.
  bool WriteStored(int64_t& index, const std::string& pdu, uint8_t status);
  bool DeleteStored(int64_t index);
  bool ListStored(uint8_t status);

  // Reception (runs on the modem thread, or before it starts).
  // Reads and handles everything the modem has sent; false only when a
  // step failed and reset on error is on.
  bool ReceivePass();
  // `text` holds a header line and the PDU on the next; `index` is
  // kNoStorageIndex for a direct delivery. True when the PDU was handled.
  bool HandlePdu(std::string_view text, int64_t index, uint8_t status, uint16_t length);
  // Files one received message (single or assembled) into the inbox.
  bool StoreReceived(PduRecord& record);
  // Completes the message of `key` when all its parts are there, or gives
  // it up when its oldest part is more than 72 hours old.
  bool AssembleParts(const SmsPartKey& key);
  // Gives up every waiting message whose oldest part is past the give-up.
  // Parts wait by sender, reference and total, so a group whose rest
  // never comes would otherwise hold its stored copies for good.
  void GiveUpStaleParts();
  // The clock the give-up compares with (replaced by tests).
  void set_clock(SmsFileTime (*clock)()) { clock_.store(clock, std::memory_order_release); }

  // PduReferenceSource.
  bool UsesSixteenBitReferences() const override { return (SMSTransportProvider::options() & kTransportOption) != 0; }
  uint16_t TakeReference() override { return reference_counter_++; }

  uint8_t state() const { return state_.load(std::memory_order_acquire); }
  uint8_t state2() const { return state2_.load(std::memory_order_acquire); }
  // What the receive pass scans for is also taken out of replies.
  uint8_t IndicationBits() const override { return state2() & kIndicationBits; }
  const std::optional<std::string>& pin() const { return pin_; }
  const std::optional<std::string>& service_centre() const { return service_centre_; }
  const std::optional<std::string>& storage_selection() const { return storage_selection_; }
  const std::optional<std::string>& init_command() const { return init_command_; }
  const std::optional<std::string>& exclude_file() const { return exclude_file_; }
  uint32_t loop_period() const { return loop_period_.load(std::memory_order_acquire); }
  uint8_t sim_timeout() const { return sim_timeout_; }
  // The "AT+CNMI" command the last initialisation sent.
  const std::string& indication_command() const { return indication_command_; }
  void set_waits(const ModemWaits& waits) { waits_ = waits; }
  // A stored part whose index the thread deletes with "AT+CMGD" while
  // open; only before Start or on the modem thread.
  void QueueDeletion(PduRecord part) { deletions_.push_back(std::move(part)); }
  // The thread's present wait: the loop period, or the pause before the
  // next attempt at re-initialising.
  uint32_t wait_period() const { return wait_period_.load(std::memory_order_acquire); }
  // The number of completed cycles of the modem thread.
  uint64_t cycles() const { return cycles_.load(std::memory_order_acquire); }

 private:
  enum class WaitResult : uint16_t { kComm = 0, kWake = 1, kTimeout = 258, kStop = 0xFFFF };

  void ThreadMain();
  // One wait of the thread for modem input, the wake event or the stop.
  WaitResult WaitCycle(uint32_t period_ms);
  // Pauses for `ms`; false when the stop came first.
  bool Pause(uint32_t ms);
  // The stop event is the one stop signal: the options byte is not written
  // while the thread reads it.
  bool StopRequested() const { return stop_event_.IsSet(); }
  // Applies a status report to the message it reports on; then the
  // record is finished.
  void ApplyReport(PduRecord& record);
  // A handled record: queued for deletion when it is stored and delete
  // from source is on, else let go.
  void FinishRecord(PduRecord& record);
  // Step 5 of the pass: "AT+CMGR" for every index, in arrival order.
  bool ReadStoredIndexes(const std::vector<int64_t>& indexes);
  // Runs a command; true when it ended with success.
  bool Succeeds(ModemCommand& command, int mode);
  bool Run(const std::string& text, int mode, ModemCommand& command);
  bool InitialiseSim();
  bool SelectMessageService();
  bool SelectIndications();
  void LogConnected();
  void LogText(uint32_t id, const std::string& text);
  void LogInt(uint32_t id, int64_t value) {
    if (log() != nullptr) (void)log()->LogInt64(id, value);
  }
  void SetState(uint8_t bits) { state_.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearState(uint8_t bits) { state_.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel); }
  void SetState2(uint8_t bits) { state2_.fetch_or(bits, std::memory_order_acq_rel); }
  // The attempt that ends a message: no report rows, failed status.
  void MarkFailed(SMSMessage& message);

  std::atomic<uint8_t> state_{0};
  std::atomic<uint8_t> state2_{0};
  std::optional<std::string> storage_list_reply_;
  std::optional<std::string> storage_reply_;
  std::optional<std::string> indication_list_reply_;
  std::string indication_command_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  // The events live as long as the provider, so that Wake from another
  // thread never meets a closed one; Start clears them.
  NSquemot::PollableEvent wake_event_{true};
  NSquemot::PollableEvent stop_event_;
  std::optional<std::string> pin_;
  std::optional<std::string> service_centre_;
  std::optional<std::string> storage_selection_;
  std::optional<std::string> init_command_;
  std::optional<std::string> exclude_file_;
  std::atomic<uint32_t> loop_period_{kDefaultLoopPeriod};
  uint8_t sim_timeout_ = kDefaultSimTimeout;
  uint16_t reference_counter_ = 0;
  std::deque<PduRecord> deletions_;  // the modem thread's once started
  // Parts of concatenated messages, each group in arrival order; the
  // modem thread's once started.
  std::map<SmsPartKey, std::vector<PduRecord>> part_store_;
  std::atomic<SmsFileTime (*)()> clock_{SmsNow};
  ModemWaits waits_;
  std::atomic<uint64_t> cycles_{0};
  std::atomic<uint32_t> wait_period_{0};
};

}  // namespace vantorel
