#pragma once
// Fits a data field's type and length to what the instance's databases are
// set up to hold (the settings unicodedb, usemoney, useblob and nodtopt), at
// the time the field is linked. The result fixes the stored column format.
#include <cstdint>

namespace vantorel {

class ServerSettings;

struct DataTypeSettings {
  bool unicodedb = false;  // character columns are Unicode: 4000 characters at most, not 8000
  bool usemoney = false;   // curr keeps a money column; without it, curr is numb
  bool useblob = false;    // over-long text becomes a long-text column instead of being cut
  bool nodtopt = false;    // text is never turned into varc (and with unicodedb: no character limit)

  friend bool operator==(const DataTypeSettings&, const DataTypeSettings&) = default;
};

DataTypeSettings DataTypeSettingsOf(const ServerSettings& settings);

// A field's data-type code, its length (the precision for numb and curr) and
// its scale.
struct FieldDataType {
  std::uint8_t data_type = 0;
  std::uint32_t length = 0;
  std::uint16_t scale = 0;

  friend bool operator==(const FieldDataType&, const FieldDataType&) = default;
};

// The character limit: 4000 with unicodedb, else 8000.
std::uint32_t CharacterLimit(const DataTypeSettings& settings);

// The largest precision of a numb column.
inline constexpr std::uint32_t kMaxNumbPrecision = 38;

// The type as stored:
// - char, varc: length 0 becomes 1; a length above the character limit (no
//   limit with both unicodedb and nodtopt) makes a text column with useblob,
//   else is cut to the limit.
// - text: a length from 1 to the limit makes varc of that length unless
//   nodtopt; otherwise it stays text with useblob, else becomes varc of the
//   limit.
// - curr: without usemoney it is numb (and follows numb's rule).
// - numb: a precision above 38 becomes 38; when at most 6 digits stand before
//   the point they are kept (the scale gives way), otherwise a scale of 6 or
//   less is kept and a larger one becomes (scale / precision) * 38.
// - any other type: unchanged.
FieldDataType NormaliseDataType(FieldDataType type, const DataTypeSettings& settings);

}  // namespace vantorel
