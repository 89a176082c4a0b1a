#pragma once
// A value of one field of one record of a loaded document: the one interface
// through which the store reads, sets, converts, parses, prints and compares
// values by their field's data type. TypedFieldValue holds the data;
// ProxyFieldValue stands in an attached record and forwards to a value of the
// attached document.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "definitions/values/parsed_value.h"

namespace vantorel {

class TypedFieldValue;

// A date in the layout of ODBC's date structure (6 bytes).
struct ValueDate {
  std::int16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;

  friend bool operator==(const ValueDate&, const ValueDate&) = default;
};

// The length indicator of a null value.
inline constexpr std::int64_t kNullLength = -1;

class FieldValue {
 public:
  FieldValue() = default;
  FieldValue(const FieldValue&) = delete;
  FieldValue& operator=(const FieldValue&) = delete;
  virtual ~FieldValue() = default;

  virtual bool IsNull() const = 0;
  // Null, or an empty char, varc, imag or file value.
  virtual bool IsEmpty() const = 0;
  // The value as XML text; a null value gives a null string, an unsupported
  // type leaves `out` as it is.
  virtual void ToText(QString& out) const = 0;
  // Sets the changed flag and marks the record (and its ancestors) changed.
  virtual void MarkChanged() = 0;
  virtual bool IsChanged() const = 0;
  virtual std::int64_t GetInt64() const = 0;
  virtual double GetDouble() const = 0;
  virtual bool GetBool() const = 0;
  virtual void GetDate(ValueDate& out) const = 0;
  virtual void GetTimestamp(ValueTimestamp& out) const = 0;
  virtual const ValueDate* DatePointer() const = 0;
  virtual const ValueTimestamp* TimestampPointer() const = 0;
  // The buffer of a text or binary value (null when it has none).
  virtual const void* TextPointer() const = 0;
  virtual std::int32_t Length() const = 0;
  virtual const void* DataArea() const = 0;
  // The value that holds the data: this one, or a proxy's read target.
  virtual TypedFieldValue* Typed() = 0;

  // The setters mark the value changed (all but SetNull).
  virtual void SetJoinedPath(std::span<const std::u16string_view> parts) = 0;
  virtual void SetTimestamp(const ValueTimestamp& value) = 0;
  virtual void SetDate(const ValueDate& value) = 0;
  virtual void SetDouble(double value) = 0;
  virtual void SetInt64(std::int64_t value) = 0;
  virtual void SetBool(bool value) = 0;
  virtual void SetString(std::u16string_view text) = 0;
  // Parses text of an import or a save request; `already_hashed` says that a
  // password field's text is a digest. False leaves the value unchanged.
  [[nodiscard]] virtual bool ParseQString(const QString& text, bool already_hashed) = 0;
  [[nodiscard]] virtual bool ConvertFromTimestamp(const ValueTimestamp& value) = 0;
  [[nodiscard]] virtual bool ConvertFromBool(bool value) = 0;
  [[nodiscard]] virtual bool ConvertFromDouble(double value) = 0;
  [[nodiscard]] virtual bool ConvertFromInt64(std::int64_t value) = 0;
  // Parses a text by type; no text (nullopt) gives the initial value. False
  // leaves the value unchanged, but for a broken hexadecimal pair, which
  // makes a binary value null.
  [[nodiscard]] virtual bool Parse(std::optional<std::u16string_view> text) = 0;
  [[nodiscard]] virtual bool ParseQStringPlain(const QString& text) = 0;
  // Copies a value of a field with the same type, length and scale; false,
  // leaving this value untouched, otherwise.
  [[nodiscard]] virtual bool CopyFrom(FieldValue& other) = 0;
  virtual void SetNull() = 0;
  // The prefix (or, without one, the type name with an upper-case first
  // letter), a space and the record key.
  virtual void SetKeyCaption(std::optional<std::u16string_view> prefix) = 0;
  virtual void SetText(std::u16string_view text) = 0;
  virtual void SetBinary(const std::uint8_t* bytes, std::size_t count) = 0;
  [[nodiscard]] virtual bool Equals(FieldValue& other) = 0;
  [[nodiscard]] virtual bool EqualsText(std::optional<std::u16string_view> text) = 0;
};

}  // namespace vantorel
