#include "definitions/values/data_type_normalisation.h"

#include "definitions/values/data_type.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

constexpr std::uint32_t kUnicodeCharacterLimit = 4000;
constexpr std::uint32_t kCharacterLimit = 8000;
// Digits before the point that a numb column too wide to store keeps whole.
constexpr std::int64_t kKeptIntegerDigits = 6;
// The largest scale a numb column too wide to store keeps as it is.
constexpr std::uint16_t kKeptScale = 6;

FieldDataType NormaliseNumb(FieldDataType type) {
  if (type.length <= kMaxNumbPrecision) return type;
  const std::int64_t precision = type.length;
  const std::int64_t scale = type.scale;
  if (precision - scale <= kKeptIntegerDigits) {
    type.scale = static_cast<std::uint16_t>(scale - precision + kMaxNumbPrecision);
  } else if (type.scale > kKeptScale) {
    // Whole only when the scale is the precision: the fractional digits are
    // dropped otherwise. Stored columns already have this form.
    type.scale = static_cast<std::uint16_t>(scale / precision * kMaxNumbPrecision);
  }
  type.length = kMaxNumbPrecision;
  return type;
}

}  // namespace

DataTypeSettings DataTypeSettingsOf(const ServerSettings& settings) {
  DataTypeSettings result;
  result.unicodedb = settings.Flag(flag::unicodedb);
  result.usemoney = settings.Flag(flag::usemoney);
  result.useblob = settings.Flag(flag::useblob);
  result.nodtopt = settings.Flag(flag::nodtopt);
  return result;
}

std::uint32_t CharacterLimit(const DataTypeSettings& settings) {
  return settings.unicodedb ? kUnicodeCharacterLimit : kCharacterLimit;
}

FieldDataType NormaliseDataType(FieldDataType type, const DataTypeSettings& settings) {
  const std::uint32_t limit = CharacterLimit(settings);
  switch (type.data_type) {
    case data_type::kChar:
    case data_type::kVarc: {
      if (type.length == 0) type.length = 1;
      const bool unlimited = settings.unicodedb && settings.nodtopt;
      if (type.length > limit && !unlimited) {
        if (settings.useblob) {
          type.data_type = data_type::kText;
        } else {
          type.length = limit;
        }
      }
      return type;
    }
    case data_type::kText:
      if (type.length != 0 && type.length <= limit && !settings.nodtopt) {
        type.data_type = data_type::kVarc;
      } else if (!settings.useblob) {
        type.data_type = data_type::kVarc;
        type.length = limit;
      }
      return type;
    case data_type::kCurr:
      if (settings.usemoney) return type;
      type.data_type = data_type::kNumb;
      return NormaliseNumb(type);
    case data_type::kNumb:
      return NormaliseNumb(type);
    default:
      return type;
  }
}

}  // namespace vantorel
