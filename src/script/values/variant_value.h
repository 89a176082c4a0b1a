#pragma once
// The one value type of script pages. A scalar keeps several views of itself
// (boolean, integer, real, UTF-16 string, bytes): it is stored through one
// and converts to the others on demand, caching each. A hash holds named
// members, an array indexed elements; both keep their insertion order, which
// fixes the order of Keys and of their joined text. A value can be bound to
// another and then acts for it.
//
// Text is read as a number locale-independently and in decimal only: leading
// white space, an optional sign, digits (and for reals a fraction and an
// exponent), trailing text ignored. Hexadecimal forms and the words for
// infinity and not-a-number are no numbers; a text without a number reads as
// 0 when blank and 1 otherwise. An integer out of range saturates.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantorel {

// View flags of a scalar.
inline constexpr uint8_t kViewBool = 0x01;
inline constexpr uint8_t kViewInt = 0x02;
inline constexpr uint8_t kViewReal = 0x04;
inline constexpr uint8_t kViewString = 0x08;
inline constexpr uint8_t kViewBinary = 0x10;

// True when the text is empty or only ASCII white space.
bool IsBlankText(std::u16string_view text);

class VariantValue;

// The hash of a map key. Names are looked up by view, without making a key
// string for every look-up.
template <typename Key>
struct OrderedValueKeyHash : std::hash<Key> {};
template <>
struct OrderedValueKeyHash<std::u16string> {
  using is_transparent = void;
  std::size_t operator()(std::u16string_view key) const { return std::hash<std::u16string_view>{}(key); }
};

// Owned values under a key, reached by hashing, walked in insertion order.
template <typename Key>
class OrderedValueMap {
 public:
  struct Entry {
    Key key;
    std::unique_ptr<VariantValue> value;
  };
  using List = std::list<Entry>;
  static constexpr std::size_t kLinearFindLimit = 8;

  bool empty() const { return entries_.empty(); }
  int64_t size() const { return static_cast<int64_t>(entries_.size()); }
  typename List::const_iterator begin() const { return entries_.begin(); }
  typename List::const_iterator end() const { return entries_.end(); }
  template <typename Lookup>
  VariantValue* Find(const Lookup& key) const {
    // A few entries are found sooner by comparing keys than by hashing.
    if (entries_.size() <= kLinearFindLimit) {
      for (const Entry& entry : entries_) {
        if (entry.key == key) return entry.value.get();
      }
      return nullptr;
    }
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : found->second->value.get();
  }
  VariantValue& Insert(const Key& key, std::unique_ptr<VariantValue> value) {
    entries_.push_back(Entry{key, std::move(value)});
    index_.emplace(key, std::prev(entries_.end()));
    return *entries_.back().value;
  }
  bool Erase(const Key& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return false;
    entries_.erase(found->second);
    index_.erase(found);
    return true;
  }
  void clear() {
    // Clearing an empty index still wipes its buckets: values are cleared
    // far more often than they hold members.
    if (entries_.empty()) return;
    index_.clear();
    entries_.clear();
  }

 private:
  List entries_;
  std::unordered_map<Key, typename List::iterator, OrderedValueKeyHash<Key>, std::equal_to<>> index_;
};

class VariantValue {
 public:
  VariantValue() = default;
  // Copies the views, the binding and every member and element deeply.
  VariantValue(const VariantValue& other);
  // Takes over the other value's content; the other is left empty.
  VariantValue(VariantValue&& other) noexcept;
  // Assignment goes through CopyAssign and MoveAssign, which name what they do.
  VariantValue& operator=(const VariantValue&) = delete;
  VariantValue& operator=(VariantValue&&) = delete;
  virtual ~VariantValue();

  static VariantValue FromBool(bool value);
  static VariantValue FromString(const char16_t* text);

  // The operations a bound value hands on to its binding ("forwards"), unless
  // said otherwise.
  // Does not forward: takes over the other's content.
  virtual VariantValue& MoveAssign(VariantValue& other);
  virtual VariantValue& SetString(std::u16string_view text);
  // A null text leaves an empty value.
  virtual VariantValue& SetString(const char16_t* text);
  virtual VariantValue& SetBool(bool value);
  virtual VariantValue& SetDouble(double value);
  virtual VariantValue& SetInt(int64_t value);
  // A deep, unbound copy of the other's target.
  virtual VariantValue& CopyAssign(VariantValue& other);
  // Does not forward: clears this value and binds it to other (with resolve,
  // to other's target). A binding that would lead back to this value is not
  // made: the value is left cleared and unbound.
  virtual VariantValue& BindTo(VariantValue& other, bool resolve);
  virtual VariantValue& BindTo(VariantValue* other, bool resolve);
  // A null pointer leaves an empty value; length 0 an empty, valid byte view.
  virtual VariantValue& SetBinary(const uint8_t* data, int64_t length);
  // Creates the member (clearing a value that holds no members) when absent.
  virtual VariantValue& Member(std::u16string_view name);
  virtual VariantValue& Element(int64_t index);
  virtual bool RemoveMember(VariantValue& key);
  virtual bool HasMember(VariantValue& key);
  virtual VariantValue Keys();
  virtual int64_t Count();
  virtual int64_t& AsInt();
  virtual double& AsDouble();
  virtual bool& AsBool();
  virtual std::u16string& AsString();
  // Null when there is no byte view.
  virtual const uint8_t* AsBinary();
  virtual int64_t BinaryLength();
  // Does not forward.
  virtual bool IsBound();
  virtual bool IsHash();
  virtual bool IsArray();
  // The end of the binding chain (this value when unbound).
  virtual VariantValue& Target();
  virtual bool HasContent();

  void MoveFrom(VariantValue& other);
  // Drops the scalar views and the binding; members and elements stay.
  // Inline: every temporary of a run is cleared when its slot is given back.
  void ResetScalar() {
    string_.clear();
    if (binary_) binary_.reset();
    binary_length_ = 0;
    binding_ = nullptr;
    flags_ = 0;
  }
  // Drops everything; does not forward (a bound value is unbound).
  void Clear() {
    if (parts_) ClearParts();
    ResetScalar();
  }

  // The raw views of the target, without conversion.
  uint8_t ResolvedFlags() { return Target().flags_; }
  int64_t& ResolvedInt() { return Target().integer_; }
  double& ResolvedDouble() { return Target().real_; }
  bool& ResolvedBool() { return Target().boolean_; }
  std::u16string& ResolvedString() { return Target().string_; }

  const OrderedValueMap<std::u16string>& members() const;
  const OrderedValueMap<int64_t>& elements() const;

 protected:
  VariantValue* binding() const { return binding_; }

 private:
  // A hash's members and an array's elements, made when the first is
  // added: most values are scalars and stay small without them.
  struct Parts {
    OrderedValueMap<std::u16string> members;
    OrderedValueMap<int64_t> elements;
  };

  bool HasMembers() const { return parts_ && !parts_->members.empty(); }
  bool HasElements() const { return parts_ && !parts_->elements.empty(); }
  bool HasParts() const { return parts_ && (!parts_->members.empty() || !parts_->elements.empty()); }
  Parts& PartsForWrite();
  void ClearParts();
  void CopyPartsFrom(const VariantValue& source);
  void CopyContentFrom(const VariantValue& source);
  void FillInt();
  void FillReal();
  void FillBool();
  void FillString();
  void FillBinary();

  // The fields every operation reads come first, together in the value's
  // first cache line.
  uint8_t flags_ = 0;
  bool boolean_ = false;
  int64_t integer_ = 0;
  double real_ = 0.0;
  VariantValue* binding_ = nullptr;  // not owned
  std::unique_ptr<uint8_t[]> binary_;
  int64_t binary_length_ = 0;
  std::u16string string_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace vantorel
