#pragma once
// One SMS PDU, decoded from the hexadecimal text a modem or a sender gives
// (DecodePdu) or encoded for "AT+CMGW" (EncodeSubmit), both in sms_pdu.h.
// Texts are kept in the alphabet the data coding scheme names: septet
// values (0-127) for the default alphabet, bytes for 8-bit data, UTF-16
// units for UCS-2. Nothing here translates characters.
#include <cstdint>
#include <string>
#include <vector>

#include "sms/sms_time.h"

namespace vantorel {

struct PduRecord {
  // Bits of `flags`.
  static constexpr uint8_t kReplyPath = 0x01;       // TP-RP
  static constexpr uint8_t kHeaderPresent = 0x02;   // TP-UDHI
  static constexpr uint8_t kReportFlag = 0x04;      // TP-SRI, TP-SRR or TP-SRQ (first-octet bit 5)
  static constexpr uint8_t kFirstOctetBit2 = 0x08;  // TP-MMS or TP-RD
  static constexpr uint8_t kAssembled = 0x10;       // assembled from parts
  static constexpr uint8_t kDuplicateParts = 0x20;  // duplicate parts were seen
  // Bits of `type_bits`.
  static constexpr uint8_t kFiled = 0x01;
  static constexpr uint8_t kValidityFormatMask = 0x06;  // TP-VPF, kept for a submit
  static constexpr int kValidityFormatShift = 1;
  static constexpr uint8_t kMessageTypeMask = 0x18;  // TP-MTI
  static constexpr int kMessageTypeShift = 3;
  // Message types (TP-MTI).
  static constexpr uint8_t kDeliver = 0;
  static constexpr uint8_t kSubmit = 1;
  static constexpr uint8_t kStatusReport = 2;
  // The storage index of a message the modem delivered directly.
  static constexpr int64_t kNoStorageIndex = -1;

  // Zeroes every field and empties every text and the parts list (a
  // record may be initialised again after use).
  void Init();
  // Releases the texts and, recursively, the parts.
  void Free();

  uint8_t message_type() const { return static_cast<uint8_t>((type_bits & kMessageTypeMask) >> kMessageTypeShift); }
  uint8_t validity_format() const {
    return static_cast<uint8_t>((type_bits & kValidityFormatMask) >> kValidityFormatShift);
  }

  // The classes of the data coding scheme; a scheme in none of them
  // carries no text that is decoded.
  bool IsDefaultAlphabet() const { return IsDefaultAlphabetScheme(coding_scheme); }
  bool Is8Bit() const { return Is8BitScheme(coding_scheme); }
  bool IsUcs2() const { return IsUcs2Scheme(coding_scheme); }
  static bool IsDefaultAlphabetScheme(uint8_t scheme);
  static bool Is8BitScheme(uint8_t scheme);
  static bool IsUcs2Scheme(uint8_t scheme);

  uint8_t flags = 0;
  uint8_t type_bits = 0;
  uint8_t protocol_id = 0;
  uint8_t coding_scheme = 0;
  uint8_t sequence = 0;     // number of this part, from 1
  uint8_t total_parts = 0;  // 0 when not concatenated
  uint16_t reference = 0;   // concatenation reference
  // The user-data header with its length octet first; empty without one.
  std::vector<uint8_t> header;
  SmsFileTime time_stamp = 0;      // TP-SCTS, or a submit's absolute validity (UTC)
  SmsFileTime discharge_time = 0;  // TP-DT of a status report (UTC)
  uint8_t validity_or_status = 0;  // TP-VP (relative) of a submit, TP-ST of a report
  uint16_t text_length = 0;        // septets, bytes or UTF-16 units of the text
  uint16_t pdu_text_length = 0;    // characters of pdu_text
  uint8_t address_length = 0;      // characters of address
  uint8_t message_reference = 0;   // TP-MR
  std::string pdu_text;            // hexadecimal, service-centre field included
  std::string septets;             // default-alphabet text, one septet value a byte
  std::vector<uint8_t> octets;     // 8-bit data
  std::u16string ucs2;             // UCS-2 text
  std::string address;             // "+" first for an international number
  uint8_t storage_status = 0;      // status in the modem's storage
  int64_t storage_index = 0;       // index in the modem's storage, or kNoStorageIndex
  std::vector<PduRecord> parts;    // parts kept with an assembled record
};

}  // namespace vantorel
