// The modem provider's configuration and lifecycle: Configure, Start,
// Close, the thread's start and cooperative stop, and the reset of the
// connection.
#include "sms/modem/sms_modem_transport_provider.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>

#include "foundation/text/utf.h"
#include "sms/provider/sms_option_text.h"
#include "sms/sms_spooler.h"

namespace vantorel {
namespace {

bool IsModemOptionVisible(char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7F; }

// The run of visible characters of `text` from `at`.
std::string VisibleRun(std::string_view text, size_t at) {
  size_t end = std::min(at, text.size());
  while (end < text.size() && IsModemOptionVisible(text[end])) ++end;
  return std::string(text.substr(std::min(at, text.size()), end - std::min(at, text.size())));
}

std::string DigitRun(std::string_view text, size_t at) {
  size_t end = std::min(at, text.size());
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return std::string(text.substr(std::min(at, text.size()), end - std::min(at, text.size())));
}

}  // namespace

SMSModemTransportProvider::SMSModemTransportProvider(NSquemot::GeneralLog* log) : ModemCommandEngine(log) {
  // Every wait of the port and the engine also ends on the stop request.
  set_interrupt(stop_event_.descriptor());
}

SMSModemTransportProvider::~SMSModemTransportProvider() { (void)SMSModemTransportProvider::Close(); }

bool SMSModemTransportProvider::Configure(const char* text, int64_t length) {
  if (!Serial::Configure(text, length)) return false;
  (void)SMSTransportProvider::Configure(text, length);  // the base always answers true
  SetOption(kTransportOption, false);
  loop_period_.store(kDefaultLoopPeriod, std::memory_order_release);
  sim_timeout_ = kDefaultSimTimeout;
  if (text != nullptr) {
    const std::string_view original(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
    const std::string upper = UpperCasedOptionText(original);
    if (const std::optional<size_t> at = FindOptionValue(upper, "INIT:"))
      init_command_ = VisibleRun(original, *at) + "\r";
    if (const std::optional<size_t> at = FindOptionValue(upper, "PIN:")) pin_ = DigitRun(upper, *at);
    if (const std::optional<size_t> at = FindOptionValue(upper, "SCA:")) service_centre_ = DigitRun(upper, *at);
    if (const std::optional<size_t> at = FindOptionValue(upper, "PMS:")) storage_selection_ = VisibleRun(original, *at);
    if (std::optional<std::string> path = ReadOptionText(original, upper, "EXCLUDE_FILE:")) {
      exclude_file_ = std::move(path);
    }
    if (const std::optional<int64_t> period = ReadOptionNumber(upper, "MODEM_LOOP:")) {
      loop_period_.store(static_cast<uint32_t>(*period), std::memory_order_release);
    }
    if (const std::optional<int64_t> seconds = ReadOptionNumber(upper, "SIM_TIMEOUT:")) {
      sim_timeout_ = static_cast<uint8_t>(static_cast<uint64_t>(*seconds) & 0xFF);
    }
    SetOption(kTransportOption, ReadOptionSwitch(upper, "16BITID:", "TRUE", false));
  }
  if (Name() == nullptr && port_name()) {
    const std::string name = "Modem on " + *port_name();
    SetNameUtf8(name.c_str(), static_cast<int64_t>(name.size()));
  }
  return true;
}

bool SMSModemTransportProvider::IsOpen() {
  // The initialised bit is set only while the port is open: every close of
  // the port goes through ResetConnection, which clears the state first.
  return (state() & kOpenBits) == kOpenBits;
}

void SMSModemTransportProvider::LogText(uint32_t id, const std::string& text) {
  if (log() != nullptr) (void)log()->LogText(id, text.c_str());
}

bool SMSModemTransportProvider::Start(bool force) {
  (void)Close();
  if (owner() != nullptr) set_log(owner()->log());
  if (!LoadExcludeFile(exclude_file_ ? exclude_file_->c_str() : nullptr)) return false;
  (void)stop_event_.Take();
  (void)wake_event_.Take();
  wake_event_.Set();  // the first cycle runs the outbox at once
  const bool initialised = Initialise();
  if (!initialised) {
    (void)ResetConnection();
    if (!force) return false;
  }
  if (!StartThread()) {
    (void)Close();
    return false;
  }
  return initialised;
}

bool SMSModemTransportProvider::StartThread() {
  StopThread();
  (void)stop_event_.Take();
  const std::u16string* name = Name();
  const std::string logged_name = name != nullptr ? NSquemot::ToUtf8(*name) : std::string();
  running_.store(true, std::memory_order_release);
  try {
    thread_ = std::thread([this] { ThreadMain(); });
  } catch (const std::system_error&) {
    running_.store(false, std::memory_order_release);
    LogText(kMsgModemThreadNotStarted, logged_name);
    return false;
  }
  LogText(kMsgModemThreadStarted, logged_name);
  return true;
}

void SMSModemTransportProvider::StopThread() {
  if (!thread_.joinable()) return;
  stop_event_.Set();
  wake_event_.Set();
  thread_.join();
}

bool SMSModemTransportProvider::Close() {
  // Nothing terminates the thread: every wait it makes watches the stop
  // event, so it ends within one poll slice.
  StopThread();
  (void)stop_event_.Take();
  (void)wake_event_.Take();
  ClearExcludeList();
  (void)SMSTransportProvider::Close();
  return ResetConnection();
}

bool SMSModemTransportProvider::ResetConnection() {
  // The state is cleared before the loss is logged, so whoever reads the
  // report finds the line closed.
  const bool was_open = IsOpen();
  state_.store(0, std::memory_order_release);
  state2_.store(0, std::memory_order_release);
  if (was_open) {
    const std::u16string* name = Name();
    LogText(kMsgModemConnectionLost, name != nullptr ? NSquemot::ToUtf8(*name) : std::string());
  }
  ResetEngine();
  storage_list_reply_.reset();
  storage_reply_.reset();
  indication_list_reply_.reset();
  (void)SMSTransportProvider::Close();
  return Serial::Close();
}

}  // namespace vantorel
