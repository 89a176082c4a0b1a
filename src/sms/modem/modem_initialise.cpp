// The modem dialogue that opens the provider: echo and verbose results, the
// SIM, the init command, the message service, PDU mode, the service centre,
// the storage, the new-message indications, the stored messages and the
// connection report.
#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "foundation/text/utf.h"
#include "sms/modem/sms_modem_transport_provider.h"

namespace vantorel {
namespace {

constexpr size_t kMaxLoggedName = 4096;
constexpr uint32_t kMillisecondsPerSecond = 1000;

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string UpperCased(std::string_view text) {
  std::string upper(text);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a byte above 0x7F can be in a plain char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The texts between the parentheses of the reply, in order.
std::vector<std::string_view> ParenthesisedGroups(std::string_view reply) {
  // The views point into the caller's text, so it must outlive them. "(0,1,2),(0,1)" gives "0,1,2"
  // and "0,1"; a parenthesis that is never closed ends the scan and adds nothing.
  std::vector<std::string_view> groups;
  size_t at = 0;
  while (true) {
    const size_t open = reply.find('(', at);
    if (open == std::string_view::npos) break;
    const size_t close = reply.find(')', open + 1);
    if (close == std::string_view::npos) break;
    groups.push_back(reply.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return groups;
}

const char* TrueFalse(bool on) { return on ? "TRUE" : "FALSE"; }

}  // namespace

std::string ModemIndications::Command() const {
  return std::string("AT+CNMI=") + mode + ',' + new_messages + ',' + broadcast + ',' + reports + ',' + buffer + '\r';
}

// Chooses one value per field from what the modem offers. "(0,1,2),(0,1),(0),(0,2),(0,1)" keeps
// the preset mode, sets new_messages to '1' and reports to '2', and collects both index bits in
// storage_bits. A group absent from the reply leaves its field at the preset value.
ModemIndications NegotiateIndications(std::string_view reply) {
  ModemIndications chosen;
  const std::vector<std::string_view> groups = ParenthesisedGroups(reply);
  // A digit is offered when it is written between the group's parentheses:
  // "0-3" offers 0 and 3 alone.
  auto offered = [&](size_t group, char digit) { return Contains(groups[group], std::string_view(&digit, 1)); };
  // Without mode 2 everything is switched off and the other groups are not looked at. A reply with
  // no group at all passes this test and keeps the presets.
  if (!groups.empty() && !offered(0, '2')) {
    chosen.mode = chosen.new_messages = chosen.broadcast = chosen.reports = chosen.buffer = '0';
    chosen.in_force = false;
    return chosen;
  }
  // The order of the tests is the preference: a stored message announced by index wins over direct
  // delivery, and 3, which sets both bits, comes last.
  if (groups.size() > 1) {
    if (offered(1, '1')) {
      chosen.storage_bits |= SMSModemTransportProvider::kStoredMessageIndex;
      chosen.new_messages = '1';
    } else if (offered(1, '2')) {
      chosen.storage_bits |= SMSModemTransportProvider::kDirectMessages;
      chosen.new_messages = '2';
    } else if (offered(1, '3')) {
      chosen.storage_bits |=
          SMSModemTransportProvider::kStoredMessageIndex | SMSModemTransportProvider::kDirectMessages;
      chosen.new_messages = '3';
    } else {
      chosen.new_messages = '0';
    }
  }
  // Reports are the fourth group, index 3. The third and fifth groups are not negotiated.
  if (groups.size() > 3) {
    if (offered(3, '2')) {
      chosen.storage_bits |= SMSModemTransportProvider::kStoredReportIndex;
      chosen.reports = '2';
    } else if (offered(3, '1')) {
      chosen.storage_bits |= SMSModemTransportProvider::kDirectReports;
      chosen.reports = '1';
    } else {
      chosen.reports = '0';
    }
  }
  // One missing kind is enough to make SelectIndications fall back to polling, though the command
  // still asks for the other kind. The mode drops to '0' only when both are missing.
  if (chosen.new_messages == '0' || chosen.reports == '0') chosen.in_force = false;
  if (chosen.new_messages == '0' && chosen.reports == '0') chosen.mode = '0';
  return chosen;
}

// True means only that a final result arrived, which may be an error, so callers must also test
// the outcome. The command keeps a pointer into the text, and callers pass temporaries, so
// command.text must not be read after the calling statement.
bool SMSModemTransportProvider::Run(const std::string& text, int mode, ModemCommand& command) {
  command.text = text.c_str();
  command.length = text.size();
  return Execute(command, mode);
}

bool SMSModemTransportProvider::Succeeds(ModemCommand& command, int mode) {
  return Execute(command, mode) && command.outcome == 0;
}

bool SMSModemTransportProvider::InitialiseSim() {
  ModemCommand query;
  if (!Run("AT+CPIN?\r", kModemModeVerbose, query) || query.outcome != 0) return false;
  const std::string reply = UpperCased(*query.reply);
  if (Contains(reply, "READY")) return true;
  // Catches "SIM PIN2" and "SIM PUK2". It has to come before the tests below, because "+CPIN: SIM
  // PIN2" also contains "+CPIN: SIM PIN".
  if (Contains(reply, "2")) {
    SetState2(kSimOtherState);
    return false;
  }
  const bool puk = Contains(reply, "+CPIN: SIM PUK");
  if (puk) SetState2(kSimNeedsPuk);
  if (!puk && !Contains(reply, "+CPIN: SIM PIN")) {
    SetState2(kSimOtherState);
    return false;
  }
  if (!pin_ || pin_->empty()) {
    SetState2(kSimNeedsPin);
    return false;
  }
  ModemCommand enter;
  if (!Run("AT+CPIN=" + *pin_ + "\r", kModemModeVerbose, enter) || enter.outcome != 0) {
    SetState2(kSimNeedsPin);
    return false;
  }
  // Gives the SIM time after the PIN was accepted: a sim_timeout_ of 5 pauses 5000 ms, 0 does not
  // pause. A SIM that was ready from the start never gets here.
  return sim_timeout_ == 0 || Pause(static_cast<uint32_t>(sim_timeout_) * kMillisecondsPerSecond);
}

bool SMSModemTransportProvider::SelectMessageService() {
  ModemCommand query;
  if (!Run("AT+CSMS=?\r", kModemModeVerbose, query) || query.outcome != 0) return false;
  if (Contains(*query.reply, "1")) SetState(kPhase2Plus);
  std::string selected = (state() & kPhase2Plus) != 0 ? "AT+CSMS=1\r" : "AT+CSMS=0\r";
  // At most two rounds: the second is entered only with kPhase2Plus cleared, and that ends the
  // loop below.
  while (true) {
    ModemCommand select;
    if (!Run(selected, kModemModeVerbose, select) || select.outcome != 0) return false;
    std::string reply = *select.reply;
    // Without blanks the digits sit at fixed distances from the colon: in "+CSMS:1,1,0" the colon
    // is at 5 and the digits at 6, 8 and 10, the offsets 1, 3 and 5.
    reply.erase(std::remove(reply.begin(), reply.end(), ' '), reply.end());
    size_t colon = reply.find(':');
    if (colon == std::string::npos) colon = reply.find('=');
    if (colon == std::string::npos) break;
    // Service types: mobile terminated, mobile originated, broadcast.
    const std::pair<size_t, uint8_t> flags[] = {{1, kMobileTerminated}, {3, kMobileOriginated}, {5, kBroadcast}};
    for (const auto& [offset, bit] : flags) {
      // A digit missing from a short reply counts as not supported and clears its bit, so nothing
      // from the previous round survives.
      if (colon + offset < reply.size() && reply[colon + offset] == '1') {
        SetState(bit);
      } else {
        ClearState(bit);
      }
    }
    if ((state() & (kMobileOriginated | kMobileTerminated)) == (kMobileOriginated | kMobileTerminated) ||
        (state() & kPhase2Plus) == 0) {
      break;
    }
    // Phase 2+ without both directions: the plain service may have them.
    ClearState(kPhase2Plus);
    selected = "AT+CSMS=0\r";
  }
  // Broadcast is optional; without both message directions the whole initialisation fails.
  return (state() & (kMobileOriginated | kMobileTerminated)) == (kMobileOriginated | kMobileTerminated);
}

bool SMSModemTransportProvider::SelectIndications() {
  ModemCommand query;
  if (!Run("AT+CNMI=?\r", kModemModeVerbose, query) || query.outcome != 0) return false;
  indication_list_reply_ = *query.reply;
  const ModemIndications chosen = NegotiateIndications(*query.reply);
  indication_command_ = chosen.Command();
  ModemCommand select;
  // Sent even when the choice is not in force, so the modem is told to switch off what will not be
  // used. An error result leads to polling; only a failed line ends the initialisation.
  if (!Run(indication_command_, kModemModeVerbose, select)) return false;
  if (select.outcome != 0 || !chosen.in_force) {
    // Without indications the thread polls the unread storage instead.
    uint32_t expected = kDefaultLoopPeriod;
    (void)loop_period_.compare_exchange_strong(expected, kPollingLoopPeriod);
    ClearState(kIndications);
    state2_.fetch_and(static_cast<uint8_t>(~kIndicationBits), std::memory_order_acq_rel);
    return true;
  }
  SetState(kIndications);
  SetState2(chosen.storage_bits);
  return true;
}

bool SMSModemTransportProvider::Initialise() {
  if (!Serial::IsOpen() && !Open()) return false;
  if (!StartEngine()) return false;
  ModemCommand wake;
  (void)Run("AT\r", kModemModeAny, wake);  // wakes the modem; its answer does not matter
  ModemCommand echo;
  // Accepts any result form, since the modem may still answer with numeric codes until V1 takes
  // effect. The later commands rely on this and accept verbose results only.
  if (!Run("ATE1V1X0\r", kModemModeAny, echo) || echo.outcome != 0) return false;
  SetState(kEchoSet);
  if (!InitialiseSim()) return false;
  if (init_command_ && !init_command_->empty()) {
    ModemCommand init;
    // Sent exactly as held: no carriage return is added here, so the string must already end in
    // one.
    if (!Run(*init_command_, kModemModeVerbose, init) || init.outcome != 0) return false;
  }
  if (!SelectMessageService()) return false;
  ModemCommand pdu_mode;
  if (!Run("AT+CMGF=0\r", kModemModeVerbose, pdu_mode) || pdu_mode.outcome != 0) return false;
  SetState(kPduMode);
  if (service_centre_ && !service_centre_->empty()) {
    ModemCommand centre;
    if (!Run("AT+CSCA=" + *service_centre_ + "\r", kModemModeVerbose, centre) || centre.outcome != 0) return false;
  }
  ModemCommand storage_list;
  if (!Run("AT+CPMS=?\r", kModemModeVerbose, storage_list) || storage_list.outcome != 0) return false;
  storage_list_reply_ = *storage_list.reply;
  if (storage_selection_ && !storage_selection_->empty()) {
    ModemCommand select;
    if (!Run("AT+CPMS=" + *storage_selection_ + "\r", kModemModeVerbose, select) || select.outcome != 0) {
      return false;
    }
  }
  ModemCommand storage;
  // Asked after the selection above, so the kept reply describes the storage actually in use.
  if (!Run("AT+CPMS?\r", kModemModeVerbose, storage) || storage.outcome != 0) return false;
  storage_reply_ = *storage.reply;
  if (!SelectIndications()) return false;
  // Read messages (1) are listed before unread ones (0): listing an unread message turns it into a
  // read one in the modem, so the reverse order would list it twice. Stored sent (3) and unsent
  // (2) follow.
  for (const uint8_t status : {1, 0, 3, 2}) {
    if (!ListStored(status)) return false;
  }
  // Logged before the line counts as open, so whoever sees it open also
  // finds the report.
  LogConnected();
  SetState(kInitialised);
  return true;
}

void SMSModemTransportProvider::LogConnected() {
  if (log() == nullptr) return;
  const std::u16string* name = Name();
  std::string text = name != nullptr ? NSquemot::ToUtf8(*name) : std::string();
  if (text.size() > kMaxLoggedName) text.resize(kMaxLoggedName);
  const SerialLineSettings& line = line_settings();
  // The line as the comm settings number it: parity 0 none, 1 odd, 2
  // even; stop bits 0 for one, 2 for two.
  const unsigned parity = line.parity == 'O' ? 1 : line.parity == 'E' ? 2 : 0;
  const unsigned stop_bits = line.stop_bits == 2 ? 2 : 0;
  std::string command = indication_command_;
  // The carriage return belongs to the modem command and would break the log line.
  if (!command.empty() && command.back() == '\r') command.pop_back();
  text += "\nPort: " + port_name().value_or("") + "(" + std::to_string(line.baud_rate) + "," +
          std::to_string(line.data_bits) + "," + std::to_string(parity) + "," + std::to_string(stop_bits) +
          ")\nBuffer: " + std::to_string(max_receive_queue()) + " Bytes\nKeep-Alive: " + TrueFalse(KeepAlive()) +
          "\nDelete from modem: " + TrueFalse(DeleteFromSource()) + "\nReset on error: " + TrueFalse(ResetOnError()) +
          "\n+CNMA: " + TrueFalse((state() & kPhase2Plus) != 0) + "\n" + storage_list_reply_.value_or("") + ": " +
          storage_reply_.value_or("") + "\n" + indication_list_reply_.value_or("") + ": " + command;
  (void)log()->LogText(kMsgModemConnected, text.c_str());
}

}  // namespace vantorel
