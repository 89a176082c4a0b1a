#include "definitions/format/data_type_grammar.h"

#include <limits>

#include "definitions/format/decimal_reading.h"
#include "definitions/values/data_type.h"

namespace vantorel {
namespace {

enum class Match : std::uint8_t { kExact, kLength, kPrecisionScale };

struct DataTypeRule {
  std::string_view text;
  Match match;
  std::uint8_t code;
  std::uint32_t length;  // of an exact word
};

constexpr DataTypeRule kRules[] = {
    {"num-key", Match::kExact, data_type::kNumKey, 0},
    {"char", Match::kExact, data_type::kChar, 1},
    {"varc", Match::kExact, data_type::kVarc, 1},
    {"char(", Match::kLength, data_type::kChar, 0},
    {"varc(", Match::kLength, data_type::kVarc, 0},
    {"numb(", Match::kPrecisionScale, data_type::kNumb, 0},
    {"curr(", Match::kPrecisionScale, data_type::kCurr, 0},
    {"date", Match::kExact, data_type::kDate, 0},
    {"time", Match::kExact, data_type::kTime, 0},
    {"datetime", Match::kExact, data_type::kDateTime, 0},
    {"bool", Match::kExact, data_type::kBool, 0},
    {"text", Match::kExact, data_type::kText, 0},
    {"text(", Match::kLength, data_type::kText, 0},
    {"imag", Match::kExact, data_type::kImag, data_type::kReferenceLength},
    {"file", Match::kExact, data_type::kFile, data_type::kReferenceLength},
    {"bin", Match::kExact, data_type::kBin, 0},
    {"sbin(", Match::kLength, data_type::kSizedBin, 0},
    {"vbin(", Match::kLength, data_type::kSizedBin, 0},
};

constexpr std::int64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kMax16 = std::numeric_limits<std::uint16_t>::max();

std::optional<DataTypeSpec> ReadNumbers(const DataTypeRule& rule, std::string_view text) {
  const std::size_t from = rule.text.size();
  const ScannedNumber first = ScanNumber(text, from, 0, kMax32);
  if (first.state != NumberScan::kRead) return std::nullopt;
  DataTypeSpec spec{rule.code, static_cast<std::uint32_t>(first.value), 0};
  if (rule.match == Match::kLength) return spec;
  // "%u,%hu": the comma must follow the digits at once; without a readable
  // scale after it the value is numb(P).
  if (first.next < text.size() && text[first.next] == ',') {
    const ScannedNumber second = ScanNumber(text, first.next + 1, 0, kMax16);
    if (second.state == NumberScan::kOutOfRange) return std::nullopt;
    if (second.state == NumberScan::kRead) spec.scale = static_cast<std::uint16_t>(second.value);
  }
  if (first.value + spec.scale > kMax32) return std::nullopt;
  spec.length = static_cast<std::uint32_t>(first.value + spec.scale);
  return spec;
}

}  // namespace

std::optional<DataTypeSpec> ParseDataTypeText(std::string_view text) {
  for (const DataTypeRule& rule : kRules) {
    if (rule.match == Match::kExact) {
      if (text == rule.text) return DataTypeSpec{rule.code, rule.length, 0};
      continue;
    }
    if (text.starts_with(rule.text)) return ReadNumbers(rule, text);
  }
  return std::nullopt;
}

}  // namespace vantorel
