#pragma once
// A script value shared between page runs (the session and application
// objects): every operation holds its owner's lock, re-entrant for the
// owning thread, so a run that holds the lock for a longer scope can still
// call each of them. Members and elements it hands out are plain values that
// the caller uses after the lock is released; longer sequences are guarded by
// the page's scope locks on the same owner lock.
#include "foundation/sync/recursive_spin_lock.h"
#include "script/values/variant_value.h"

namespace vantorel {

class LockedVariantValue : public VariantValue {
 public:
  explicit LockedVariantValue(NSquemot::RecursiveSpinLock* owner_lock) : owner_lock_(owner_lock) {}
  LockedVariantValue(const LockedVariantValue&) = delete;
  LockedVariantValue& operator=(const LockedVariantValue&) = delete;
  ~LockedVariantValue() override = default;

  VariantValue& MoveAssign(VariantValue& other) override;
  VariantValue& SetString(std::u16string_view text) override;
  VariantValue& SetString(const char16_t* text) override;
  VariantValue& SetBool(bool value) override;
  VariantValue& SetDouble(double value) override;
  VariantValue& SetInt(int64_t value) override;
  VariantValue& CopyAssign(VariantValue& other) override;
  VariantValue& BindTo(VariantValue& other, bool resolve) override;
  VariantValue& BindTo(VariantValue* other, bool resolve) override;
  VariantValue& SetBinary(const uint8_t* data, int64_t length) override;
  VariantValue& Member(std::u16string_view name) override;
  VariantValue& Element(int64_t index) override;
  bool RemoveMember(VariantValue& key) override;
  // HasMember, AsBinary and BinaryLength are the plain operations.
  VariantValue Keys() override;
  // The integer view for every value: the count of a hash or array, the
  // number of a scalar.
  int64_t Count() override;
  int64_t& AsInt() override;
  double& AsDouble() override;
  bool& AsBool() override;
  std::u16string& AsString() override;
  bool IsBound() override;
  bool IsHash() override;
  bool IsArray() override;
  VariantValue& Target() override;
  bool HasContent() override;

  NSquemot::RecursiveSpinLock* owner_lock() const { return owner_lock_; }

 private:
  NSquemot::RecursiveSpinLock* owner_lock_;  // not owned
};

}  // namespace vantorel
