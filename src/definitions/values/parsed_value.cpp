/*
 * Builds and reads a value that holds one of several kinds: each factory fills a
 * default-constructed object with its alternative, and each getter checks which alternative is
 * held before reading it, without converting between kinds, so Integer() on a double of 2.5
 * answers 0.
 */
#include "definitions/values/parsed_value.h"

#include <utility>

namespace vantorel {

ParsedValue ParsedValue::FromInteger(std::int64_t value) {
  ParsedValue parsed;
  // The type is named so that the alternative, and with it Kind(), follows the factory and not
  // overload resolution.
  parsed.data_.emplace<std::int64_t>(value);
  return parsed;
}

ParsedValue ParsedValue::FromDouble(double value) {
  ParsedValue parsed;
  parsed.data_.emplace<double>(value);
  return parsed;
}

ParsedValue ParsedValue::FromBool(bool value) {
  ParsedValue parsed;
  parsed.data_.emplace<bool>(value);
  return parsed;
}

ParsedValue ParsedValue::FromTimestamp(const ValueTimestamp& value) {
  ParsedValue parsed;
  parsed.data_.emplace<ValueTimestamp>(value);
  return parsed;
}

ParsedValue ParsedValue::FromText(std::u16string text) {
  ParsedValue parsed;
  parsed.data_.emplace<std::u16string>(std::move(text));
  return parsed;
}

std::int64_t ParsedValue::Integer() const {
  const auto* value = std::get_if<std::int64_t>(&data_);
  return value ? *value : 0;
}

double ParsedValue::Double() const {
  const auto* value = std::get_if<double>(&data_);
  return value ? *value : 0.0;
}

bool ParsedValue::Bool() const {
  const auto* value = std::get_if<bool>(&data_);
  return value ? *value : false;
}

ValueTimestamp ParsedValue::Timestamp() const {
  const auto* value = std::get_if<ValueTimestamp>(&data_);
  return value ? *value : ValueTimestamp{};
}

const std::u16string& ParsedValue::Text() const {
  // The result is a reference, so the fallback has to outlive the call; a reference to a held text
  // is valid until this object is changed or destroyed.
  static const std::u16string kEmpty;
  const auto* value = std::get_if<std::u16string>(&data_);
  return value ? *value : kEmpty;
}

}  // namespace vantorel
