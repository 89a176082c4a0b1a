/*
 * Wraps the operations of a plain script value so that each runs under the lock of the value's
 * owner. Each override takes a scoped hold and calls the base version, or forwards to an override
 * that does. Reads are locked too, because the base class converts on demand and stores the
 * converted view in the value.
 */
#include "script/values/locked_variant_value.h"

namespace vantorel {
namespace {

// One level of the owner lock for the length of one operation.
class LockedValueHold {
 public:
  // The destructor gives the level back on every way out, exceptions included, and only after the
  // return expression has been evaluated.
  explicit LockedValueHold(NSquemot::RecursiveSpinLock* lock) : lock_(lock) { (void)lock_->Lock(); }
  ~LockedValueHold() { (void)lock_->Unlock(); }
  LockedValueHold(const LockedValueHold&) = delete;
  LockedValueHold& operator=(const LockedValueHold&) = delete;

 private:
  NSquemot::RecursiveSpinLock* lock_;
};

}  // namespace

VariantValue& LockedVariantValue::MoveAssign(VariantValue& other) {
  LockedValueHold hold(owner_lock_);
  return VariantValue::MoveAssign(other);
}

VariantValue& LockedVariantValue::SetString(std::u16string_view text) {
  LockedValueHold hold(owner_lock_);
  return VariantValue::SetString(text);
}

VariantValue& LockedVariantValue::SetString(const char16_t* text) {
  LockedValueHold hold(owner_lock_);
  return VariantValue::SetString(text);
}

VariantValue& LockedVariantValue::SetBool(bool value) {
  LockedValueHold hold(owner_lock_);
  return VariantValue::SetBool(value);
}

VariantValue& LockedVariantValue::SetDouble(double value) {
  LockedValueHold hold(owner_lock_);
  return VariantValue::SetDouble(value);
}

VariantValue& LockedVariantValue::SetInt(int64_t value) {
  LockedValueHold hold(owner_lock_);
  return VariantValue::SetInt(value);
}

VariantValue& LockedVariantValue::CopyAssign(VariantValue& other) {
  LockedValueHold hold(owner_lock_);
  return VariantValue::CopyAssign(other);
}

// Takes no hold itself: the pointer overload does.
VariantValue& LockedVariantValue::BindTo(VariantValue& other, bool resolve) { return BindTo(&other, resolve); }

VariantValue& LockedVariantValue::BindTo(VariantValue* other, bool resolve) {
  LockedValueHold hold(owner_lock_);
  return VariantValue::BindTo(other, resolve);
}

VariantValue& LockedVariantValue::SetBinary(const uint8_t* data, int64_t length) {
  LockedValueHold hold(owner_lock_);
  return VariantValue::SetBinary(data, length);
}

// Search and insertion share one hold, so two runs asking for the same new name get the same
// member.
VariantValue& LockedVariantValue::Member(std::u16string_view name) {
  LockedValueHold hold(owner_lock_);
  return VariantValue::Member(name);
}

VariantValue& LockedVariantValue::Element(int64_t index) {
  LockedValueHold hold(owner_lock_);
  return VariantValue::Element(index);
}

bool LockedVariantValue::RemoveMember(VariantValue& key) {
  LockedValueHold hold(owner_lock_);
  return VariantValue::RemoveMember(key);
}

// The list is a separate value built under the lock, so a caller can walk it while other runs add
// or remove members.
VariantValue LockedVariantValue::Keys() {
  LockedValueHold hold(owner_lock_);
  return VariantValue::Keys();
}

// AsInt takes the lock. The base Count would answer 0 for a scalar, where this gives 7 for the
// number 7.
int64_t LockedVariantValue::Count() { return AsInt(); }

int64_t& LockedVariantValue::AsInt() {
  LockedValueHold hold(owner_lock_);
  return VariantValue::AsInt();
}

double& LockedVariantValue::AsDouble() {
  LockedValueHold hold(owner_lock_);
  return VariantValue::AsDouble();
}

bool& LockedVariantValue::AsBool() {
  LockedValueHold hold(owner_lock_);
  return VariantValue::AsBool();
}

// The reference points at the text stored in the shared value. For a hash or array the base
// rebuilds that text on each call, so a later call by another run replaces what the reference
// shows.
std::u16string& LockedVariantValue::AsString() {
  LockedValueHold hold(owner_lock_);
  return VariantValue::AsString();
}

bool LockedVariantValue::IsBound() {
  LockedValueHold hold(owner_lock_);
  return VariantValue::IsBound();
}

bool LockedVariantValue::IsHash() {
  LockedValueHold hold(owner_lock_);
  return VariantValue::IsHash();
}

bool LockedVariantValue::IsArray() {
  LockedValueHold hold(owner_lock_);
  return VariantValue::IsArray();
}

VariantValue& LockedVariantValue::Target() {
  LockedValueHold hold(owner_lock_);
  return VariantValue::Target();
}

bool LockedVariantValue::HasContent() {
  LockedValueHold hold(owner_lock_);
  return VariantValue::HasContent();
}

}  // namespace vantorel
