#include "sms/modem/pdu_record.h"

namespace vantorel {

// Keeps the texts' memory, so that a record decoded again and again
// allocates only when a text grows.
void PduRecord::Init() {
  header.clear();
  pdu_text.clear();
  septets.clear();
  octets.clear();
  ucs2.clear();
  address.clear();
  parts.clear();
  flags = 0;
  type_bits = 0;
  protocol_id = 0;
  coding_scheme = 0;
  sequence = 0;
  total_parts = 0;
  reference = 0;
  time_stamp = 0;
  discharge_time = 0;
  validity_or_status = 0;
  text_length = 0;
  pdu_text_length = 0;
  address_length = 0;
  message_reference = 0;
  storage_status = 0;
  storage_index = 0;
}

void PduRecord::Free() {
  // Swapping with empty containers gives their memory back, which clear()
  // would keep; the parts free their own texts as they go.
  std::vector<uint8_t>().swap(header);
  std::string().swap(pdu_text);
  std::string().swap(septets);
  std::vector<uint8_t>().swap(octets);
  std::u16string().swap(ucs2);
  std::string().swap(address);
  std::vector<PduRecord>().swap(parts);
}

// The classes by the scheme's coding group (TS 23.038): the general groups
// below 0x40 say the alphabet in bits 2-3 and compression in bit 5; the
// message-waiting groups 0xD0-0xDF store default-alphabet text and
// 0xE0-0xEF UCS-2; the data-coding group from 0xF0 says 8-bit in bit 2.
bool PduRecord::IsDefaultAlphabetScheme(uint8_t scheme) {
  if (scheme < 0x40) return (scheme & 0x2C) == 0;
  if (scheme >= 0xD0 && scheme <= 0xDF) return true;
  return scheme >= 0xF0 && (scheme & 0x04) == 0;
}

bool PduRecord::Is8BitScheme(uint8_t scheme) {
  if (scheme < 0x40) return (scheme & 0x20) != 0 || (scheme & 0x0C) == 0x04;
  return scheme >= 0xF0 && (scheme & 0x04) != 0;
}

bool PduRecord::IsUcs2Scheme(uint8_t scheme) {
  if (scheme < 0x40) return (scheme & 0x2C) == 0x08;
  return scheme >= 0xE0 && scheme <= 0xEF;
}

}  // namespace vantorel
