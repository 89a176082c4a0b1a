#pragma once
// The scan of the modem's pending input for what it reports on its own:
// indications of stored messages and reports ("+CMTI:", "+CDSI:") and
// direct deliveries ("+CMT:", "+CDS:", a header line and a PDU line), each
// looked for only when the modem was told to send it. What the scan hands
// on is cut out of the input in place; a line that has not ended yet stays
// for the next read. Also the header lines of the "+CMGR" and "+CMGL"
// replies.
//
// The input comes from the modem, so every number is bounded and nothing
// is read past the input's end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// Receives what the scan finds, in the order it stands in the input.
class ReceiveScanSink {
 public:
  // An indication with the storage index it announces.
  virtual void OnStoredIndex(int64_t index) = 0;
  // An indication whose index cannot be read; `text` follows its comma
  // (the rest of the line when it has none).
  virtual void OnUnreadableIndex(std::string_view text) = 0;
  // A direct delivery: its header line, a line break and its PDU line;
  // `length` is the TPDU length of the header (0 when unreadable).
  virtual void OnDelivery(std::string_view text, uint16_t length) = 0;

 protected:
  ~ReceiveScanSink() = default;
};

// Which indications the scan looks for: the modem state-2 bits.
inline constexpr uint8_t kScanStoredMessages = 0x08;  // "+CMTI:"
inline constexpr uint8_t kScanStoredReports = 0x10;   // "+CDSI:"
inline constexpr uint8_t kScanDirectMessages = 0x20;  // "+CMT:"
inline constexpr uint8_t kScanDirectReports = 0x40;   // "+CDS:"

// Scans `pending` for the indications `bits` names and removes what it
// hands to `sink`. True when an indication stays incomplete (its line, or
// a delivery's PDU line, has not ended).
bool ScanReceivedInput(std::string& pending, uint8_t bits, ReceiveScanSink& sink);

// Takes the indications and deliveries that `bits` names out of `region`
// (a stretch of a command's reply) where they begin a line, the region's
// start counting as one: each with its PDU line when it is a delivery and
// with the line breaks that follow it, appended to `taken` in the order
// they stand. Answers the rest of the region. A delivery whose PDU line
// does not end inside the region stays where it is.
std::string TakeIndicationLines(std::string_view region, uint8_t bits, std::string& taken);

// The header of a stored message in a reply: "+CMGR: stat,[alpha],length"
// or "+CMGL: index,stat,[alpha],length". The alpha field may be empty or
// quoted text (commas inside quotes do not count).
struct StoredHeader {
  int64_t index = 0;  // "+CMGL" only
  uint8_t status = 0;
  uint16_t length = 0;
};
std::optional<StoredHeader> ParseReadHeader(std::string_view line);
std::optional<StoredHeader> ParseListHeader(std::string_view line);

}  // namespace vantorel
