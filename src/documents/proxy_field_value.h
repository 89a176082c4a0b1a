#pragma once
// The value of a field of an attached record: it holds no data but forwards
// to a value of the attached document's record. Reads go to the read target
// (the typed value behind the write target); the setters go to the write
// target and then mark the value changed; parsing, converting and copying
// mark it changed first. Until its targets are bound a proxy reads as null
// and its setters change nothing.
#include <cstddef>
#include <cstdint>

#include "documents/field_value.h"

namespace vantorel {

class AttachedRecord;
class FieldDefinition;

class ProxyFieldValue final : public FieldValue {
 public:
  // Accounts the proxy's cost; with a write target of a new record whose
  // field takes the target's initial value, gives the target the field's
  // default (or initial value).
  ProxyFieldValue(FieldDefinition& field, AttachedRecord& record, FieldValue* write_target);

  bool IsNull() const override { return read_ == nullptr || Read().IsNull(); }
  bool IsEmpty() const override { return read_ == nullptr || Read().IsEmpty(); }
  void ToText(QString& out) const override;
  void MarkChanged() override;
  bool IsChanged() const override { return read_ != nullptr && Read().IsChanged(); }
  std::int64_t GetInt64() const override { return read_ != nullptr ? Read().GetInt64() : 0; }
  double GetDouble() const override { return read_ != nullptr ? Read().GetDouble() : 0.0; }
  bool GetBool() const override { return read_ != nullptr && Read().GetBool(); }
  void GetDate(ValueDate& out) const override;
  void GetTimestamp(ValueTimestamp& out) const override;
  const ValueDate* DatePointer() const override { return read_ != nullptr ? Read().DatePointer() : nullptr; }
  const ValueTimestamp* TimestampPointer() const override {
    return read_ != nullptr ? Read().TimestampPointer() : nullptr;
  }
  const void* TextPointer() const override { return read_ != nullptr ? Read().TextPointer() : nullptr; }
  std::int32_t Length() const override { return read_ != nullptr ? Read().Length() : -1; }
  const void* DataArea() const override { return read_ != nullptr ? Read().DataArea() : nullptr; }
  TypedFieldValue* Typed() override { return read_; }

  void SetJoinedPath(std::span<const std::u16string_view> parts) override;
  void SetTimestamp(const ValueTimestamp& value) override;
  void SetDate(const ValueDate& value) override;
  void SetDouble(double value) override;
  void SetInt64(std::int64_t value) override;
  void SetBool(bool value) override;
  void SetString(std::u16string_view text) override;
  [[nodiscard]] bool ParseQString(const QString& text, bool already_hashed) override;
  [[nodiscard]] bool ConvertFromTimestamp(const ValueTimestamp& value) override;
  [[nodiscard]] bool ConvertFromBool(bool value) override;
  [[nodiscard]] bool ConvertFromDouble(double value) override;
  [[nodiscard]] bool ConvertFromInt64(std::int64_t value) override;
  [[nodiscard]] bool Parse(std::optional<std::u16string_view> text) override;
  [[nodiscard]] bool ParseQStringPlain(const QString& text) override;
  [[nodiscard]] bool CopyFrom(FieldValue& other) override;
  void SetNull() override;
  void SetKeyCaption(std::optional<std::u16string_view> prefix) override;
  void SetText(std::u16string_view text) override;
  void SetBinary(const std::uint8_t* bytes, std::size_t count) override;
  [[nodiscard]] bool Equals(FieldValue& other) override;
  [[nodiscard]] bool EqualsText(std::optional<std::u16string_view> text) override;

  // Binds the proxy to the attached document's value.
  void Bind(FieldValue* write_target);

  FieldDefinition& field() const { return field_; }
  AttachedRecord& record() const { return record_; }
  FieldValue* write_target() const { return write_; }

 private:
  const FieldValue& Read() const;
  // Runs `set` on the write target, then marks the proxy changed.
  template <typename Set>
  void SetThrough(Set set);
  // Marks the proxy changed, then answers `forward` on the write target.
  template <typename Forward>
  bool MarkThenForward(Forward forward);

  AttachedRecord& record_;
  FieldDefinition& field_;
  FieldValue* write_ = nullptr;
  TypedFieldValue* read_ = nullptr;
};

}  // namespace vantorel
