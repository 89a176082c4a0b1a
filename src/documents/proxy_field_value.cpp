/*
 * Lets a field of an attached record stand in for a value of the record it shows, so that reads
 * and writes on the attaching side land in the target. Two pointers carry this and are set
 * together by Bind: writes go to the value that was handed in, while reads, comparisons and change
 * marks go to its typed form. Both are null until a target is known, and an unbound proxy ignores
 * setters and answers false to conversions and comparisons. Construction over a new target also
 * writes the field's start value, which a later Bind does not do.
 */
#include "documents/proxy_field_value.h"

#include "definitions/fields/field_definition.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/values/data_type.h"
#include "documents/field_value_types.h"
#include "documents/node_record.h"
#include "documents/typed_field_value.h"

namespace vantorel {

ProxyFieldValue::ProxyFieldValue(FieldDefinition& field, AttachedRecord& record, FieldValue* write_target)
    : record_(record), field_(field) {
  // Charged before the early returns below, so an unbound proxy counts too, and through the
  // attaching record rather than the target's.
  record_.AddMemory(kFieldValueCost + kProxyValueCost);
  Bind(write_target);
  // The null test comes first because a proxy built by a database read has no target yet. A target
  // that is already stored keeps its values. Past this line write_ is non-null as well, since Bind
  // derives read_ from it.
  if (read_ == nullptr || read_->record() == nullptr || !read_->record()->IsNew() || field_.keeps_target_value) return;
  // A new target numbered its key and identities itself, from their
  // sequences: a start value written over them would lose the document's
  // key, which the link of the attaching record already holds.
  const FieldDefinition& shown = read_->field();
  // The test takes the target's field, not field_, because key_field is a pointer held by the
  // target record's node and is compared by address.
  if (&shown == read_->record()->node().key_field || shown.IsIdentity()) return;
  if (field_.HasDefault() && std::holds_alternative<ParsedValue>(field_.value_spec)) {
    const ParsedValue& value = std::get<ParsedValue>(field_.value_spec);
    switch (field_.DataType()) {
      case data_type::kChar:
      case data_type::kVarc:
      case data_type::kImag:
      case data_type::kFile:
        // Here the default text serves as the prefix of the caption; a caption field without a
        // parsed default passes no prefix, further down.
        if (field_.wants_key_caption) {
          write_->SetKeyCaption(value.Text());
        } else {
          write_->SetString(value.Text());
        }
        break;
      case data_type::kDate: {
        const ValueTimestamp t = value.Timestamp();
        // Only the day is kept: a default of 2024-03-05 14:30 is written as 2024-03-05.
        write_->SetDate(ValueDate{t.year, t.month, t.day});
        break;
      }
      case data_type::kTime:
      case data_type::kDateTime:
        write_->SetTimestamp(value.Timestamp());
        break;
      case data_type::kNumb:
      case data_type::kCurr:
        // The scale picks the setter: with scale 2 a default of 12.50 goes through SetDouble, with
        // scale 0 a default of 12 goes through SetInt64.
        if (field_.Scale() != 0) {
          write_->SetDouble(value.Double());
        } else {
          write_->SetInt64(value.Integer());
        }
        break;
      case data_type::kNumKey:
        write_->SetInt64(value.Integer());
        break;
      case data_type::kBool:
        write_->SetBool(value.Bool());
        break;
      case data_type::kText:
        write_->SetText(value.Text());
        break;
      default:
        // Nothing was written for this type, so the change mark is skipped too.
        return;
    }
    // The cases above call write_ directly, past SetThrough, so the mark has to be made here, once
    // for all of them.
    MarkChanged();
  } else if (field_.wants_key_caption) {
    SetKeyCaption(std::nullopt);
  } else {
    // Reaches the target through the forwarding setters.
    ApplyInitialValue(*this, field_);
  }
}

// Only swaps the pointers: no value is written and no change is marked. Passing null unbinds the
// proxy.
void ProxyFieldValue::Bind(FieldValue* write_target) {
  write_ = write_target;
  read_ = write_target != nullptr ? write_target->Typed() : nullptr;
}

// Requires a bound proxy; callers test read_ first.
const FieldValue& ProxyFieldValue::Read() const { return *read_; }

void ProxyFieldValue::ToText(QString& out) const {
  if (read_ != nullptr) {
    Read().ToText(out);
  } else {
    // Clears whatever the caller's string held, unlike the date getters below, which leave their
    // output untouched when unbound.
    out = QString();
  }
}

void ProxyFieldValue::MarkChanged() {
  if (read_ != nullptr) read_->MarkChanged();
}

void ProxyFieldValue::GetDate(ValueDate& out) const {
  if (read_ != nullptr) Read().GetDate(out);
}

void ProxyFieldValue::GetTimestamp(ValueTimestamp& out) const {
  if (read_ != nullptr) Read().GetTimestamp(out);
}

// Common path of the setters that return nothing: write first, then mark the target changed.
template <typename Set>
void ProxyFieldValue::SetThrough(Set set) {
  if (write_ == nullptr) return;
  set(*write_);
  MarkChanged();
}

// Common path of the calls that can fail. The mark is made before the attempt, so it stays even
// when the target returns false. An unbound proxy returns false without marking, which a caller
// cannot tell from a refused value.
template <typename Forward>
bool ProxyFieldValue::MarkThenForward(Forward forward) {
  if (write_ == nullptr) return false;
  MarkChanged();
  return forward(*write_);
}

void ProxyFieldValue::SetJoinedPath(std::span<const std::u16string_view> parts) {
  SetThrough([&](FieldValue& target) { target.SetJoinedPath(parts); });
}
void ProxyFieldValue::SetTimestamp(const ValueTimestamp& value) {
  SetThrough([&](FieldValue& target) { target.SetTimestamp(value); });
}
void ProxyFieldValue::SetDate(const ValueDate& value) {
  SetThrough([&](FieldValue& target) { target.SetDate(value); });
}
void ProxyFieldValue::SetDouble(double value) {
  SetThrough([&](FieldValue& target) { target.SetDouble(value); });
}
void ProxyFieldValue::SetInt64(std::int64_t value) {
  SetThrough([&](FieldValue& target) { target.SetInt64(value); });
}
void ProxyFieldValue::SetBool(bool value) {
  SetThrough([&](FieldValue& target) { target.SetBool(value); });
}
void ProxyFieldValue::SetString(std::u16string_view text) {
  SetThrough([&](FieldValue& target) { target.SetString(text); });
}
void ProxyFieldValue::SetNull() {
  SetThrough([](FieldValue& target) { target.SetNull(); });
}
void ProxyFieldValue::SetKeyCaption(std::optional<std::u16string_view> prefix) {
  SetThrough([&](FieldValue& target) { target.SetKeyCaption(prefix); });
}
void ProxyFieldValue::SetText(std::u16string_view text) {
  SetThrough([&](FieldValue& target) { target.SetText(text); });
}
void ProxyFieldValue::SetBinary(const std::uint8_t* bytes, std::size_t count) {
  SetThrough([&](FieldValue& target) { target.SetBinary(bytes, count); });
}

bool ProxyFieldValue::ParseQString(const QString& text, bool already_hashed) {
  return MarkThenForward([&](FieldValue& target) { return target.ParseQString(text, already_hashed); });
}
bool ProxyFieldValue::ConvertFromTimestamp(const ValueTimestamp& value) {
  return MarkThenForward([&](FieldValue& target) { return target.ConvertFromTimestamp(value); });
}
bool ProxyFieldValue::ConvertFromBool(bool value) {
  return MarkThenForward([&](FieldValue& target) { return target.ConvertFromBool(value); });
}
bool ProxyFieldValue::ConvertFromDouble(double value) {
  return MarkThenForward([&](FieldValue& target) { return target.ConvertFromDouble(value); });
}
bool ProxyFieldValue::ConvertFromInt64(std::int64_t value) {
  return MarkThenForward([&](FieldValue& target) { return target.ConvertFromInt64(value); });
}
bool ProxyFieldValue::Parse(std::optional<std::u16string_view> text) {
  return MarkThenForward([&](FieldValue& target) { return target.Parse(text); });
}
bool ProxyFieldValue::ParseQStringPlain(const QString& text) {
  return MarkThenForward([&](FieldValue& target) { return target.ParseQStringPlain(text); });
}
bool ProxyFieldValue::CopyFrom(FieldValue& other) {
  return MarkThenForward([&](FieldValue& target) { return target.CopyFrom(other); });
}

// An unbound proxy equals nothing, and EqualsText likewise answers false even when asked about an
// absent text.
bool ProxyFieldValue::Equals(FieldValue& other) { return read_ != nullptr && read_->Equals(other); }

bool ProxyFieldValue::EqualsText(std::optional<std::u16string_view> text) {
  return read_ != nullptr && read_->EqualsText(text);
}

}  // namespace vantorel
