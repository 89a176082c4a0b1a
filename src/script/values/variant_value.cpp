/*
 * Holds one script value and converts it on demand. A setter drops the old content and marks a
 * single view as valid in `flags_`; the As methods fill a missing view from one that is present,
 * store it and mark it too, so reading changes the object. Instead of a scalar, a value can hold
 * named members or numbered elements, whose count serves as its number. A bound value passes its
 * reads and writes on to its target, while binding and moving act on the value itself.
 */
#include "script/values/variant_value.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "foundation/text/utf.h"

namespace vantorel {
namespace {

constexpr int64_t kIntSignBitOnly = std::numeric_limits<int64_t>::min();

// Covers the space and tab through carriage return; a no-break space, for one, is not blank here.
bool IsAsciiSpaceUnit(char16_t unit) { return unit == ' ' || (unit >= 0x09 && unit <= 0x0D); }
bool IsDigitUnit(char16_t unit) { return unit >= '0' && unit <= '9'; }
bool IsHexDigitUnit(char16_t unit) {
  return IsDigitUnit(unit) || (unit >= 'a' && unit <= 'f') || (unit >= 'A' && unit <= 'F');
}

// Where the number of `text` begins: past leading white space and one sign.
// Answers false when what follows is no decimal number start (no digit, or a
// hexadecimal form).
struct VariantNumberStart {
  // The first unit after the white space, whether or not it is a sign. For "  -12" this is 2 and
  // `digits_at` is 3; without a sign the two are equal.
  std::size_t sign_at = 0;
  std::size_t digits_at = 0;
  bool negative = false;
};

bool FindVariantNumberStart(std::u16string_view text, bool allow_point, VariantNumberStart& start) {
  std::size_t i = 0;
  while (i < text.size() && IsAsciiSpaceUnit(text[i])) ++i;
  start.sign_at = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    start.negative = text[i] == '-';
    ++i;
  }
  start.digits_at = i;
  if (i >= text.size()) return false;
  // Only a full hexadecimal start is turned away: "0x1F" is refused, while "0xg" passes as the
  // digit 0 followed by other text.
  if (text[i] == '0' && i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      IsHexDigitUnit(text[i + 2])) {
    return false;
  }
  if (IsDigitUnit(text[i])) return true;
  return allow_point && text[i] == '.' && i + 1 < text.size() && IsDigitUnit(text[i + 1]);
}

// Reads the leading digits and ignores what follows: "12abc" gives 12. Blank text gives 0, and
// text that does not start as a number, such as "abc", gives 1. Numbers out of range stop at the
// nearest limit.
int64_t ReadVariantInt(std::u16string_view text) {
  VariantNumberStart start;
  if (!FindVariantNumberStart(text, false, start)) return IsBlankText(text) ? 0 : 1;
  // Accumulated as a negative number so that the minimum fits.
  int64_t value = 0;
  bool saturated = false;
  for (std::size_t i = start.digits_at; i < text.size() && IsDigitUnit(text[i]); ++i) {
    const int digit = text[i] - '0';
    // Tests before multiplying, since signed overflow is undefined. The division rounds toward
    // zero, which makes the limit exact: after 922337203685477580 a digit 8 still fits and gives
    // the minimum, while a digit 9 saturates.
    if (value < (kIntSignBitOnly + digit) / 10) {
      saturated = true;
      break;
    }
    value = value * 10 - digit;
  }
  if (start.negative) return saturated ? kIntSignBitOnly : value;
  // The minimum has no positive counterpart, so negating it would overflow.
  if (saturated || value == kIntSignBitOnly) return std::numeric_limits<int64_t>::max();
  return -value;
}

// Created once and kept for the life of the process. With it the decimal separator stays a point,
// whatever locale the process has set.
locale_t VariantCLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// Follows the same rules as ReadVariantInt, but takes a leading point, a fraction and an exponent:
// "2.5e1 kg" gives 25, blank text 0 and "abc" 1.
double ReadVariantReal(std::u16string_view text) {
  VariantNumberStart start;
  if (!FindVariantNumberStart(text, true, start)) return IsBlankText(text) ? 0.0 : 1.0;
  // The number is ASCII: copy it up to the first unit that cannot belong to
  // it, then read it in the C locale (the hexadecimal and word forms were
  // turned away above).
  std::string narrow;
  // Starts at the sign, not the digits, so that strtod_l applies it.
  for (std::size_t i = start.sign_at; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0x80 || unit == 'x' || unit == 'X' || unit == 'p' || unit == 'P') break;
    narrow.push_back(static_cast<char>(unit));
  }
  return strtod_l(narrow.c_str(), nullptr, VariantCLocale());
}

// Reals always get six decimals, so 1.5 becomes "1.500000"; integers are written plainly. The
// longest real needs a sign, 309 digits, a point and six decimals, 317 characters, so the
// conversion fits the buffer and its error code needs no test.
template <typename Number>
std::u16string FormatVariantNumber(Number value) {
  // A double's fixed form reaches 309 digits before the point.
  char text[400];
  std::to_chars_result result{};
  if constexpr (std::is_floating_point_v<Number>) {
    if (std::isnan(value)) return std::signbit(value) ? u"-nan" : u"nan";
    if (std::isinf(value)) return value < 0 ? u"-inf" : u"inf";
    result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 6);
  } else {
    result = std::to_chars(text, text + sizeof(text), value);
  }
  std::u16string out;
  out.reserve(static_cast<std::size_t>(result.ptr - text));
  for (const char* p = text; p < result.ptr; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

// Replaces the buffer and its length, keeping nothing of the old bytes. Zero bytes still get a
// buffer, so an empty binary stays distinct from none when the pointer is tested on copying.
void AppendVariantBytes(std::unique_ptr<uint8_t[]>& binary, int64_t& length, const void* data, std::size_t size) {
  binary = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
  if (size != 0) std::memcpy(binary.get(), data, size);
  length = static_cast<int64_t>(size);
}

}  // namespace

// Empty text counts as blank.
bool IsBlankText(std::u16string_view text) {
  for (const char16_t unit : text) {
    if (!IsAsciiSpaceUnit(unit)) return false;
  }
  return true;
}

// Bytes and parts are duplicated, but a binding is copied as a pointer: the copy of a bound value
// is bound to the same target. CopyAssign differs, as it takes the target's content.
VariantValue::VariantValue(const VariantValue& other)
    : flags_(other.flags_),
      boolean_(other.boolean_),
      integer_(other.integer_),
      real_(other.real_),
      binding_(other.binding_),
      string_(other.string_) {
  if (other.binary_) AppendVariantBytes(binary_, binary_length_, other.binary_.get(), other.binary_length_);
  if (other.HasParts()) CopyPartsFrom(other);
}

VariantValue::VariantValue(VariantValue&& other) noexcept { MoveFrom(other); }

VariantValue::~VariantValue() { Clear(); }

VariantValue VariantValue::FromBool(bool value) {
  VariantValue made;
  made.SetBool(value);
  return made;
}

VariantValue VariantValue::FromString(const char16_t* text) {
  VariantValue made;
  made.SetString(text);
  return made;
}

// Unlike the setters, this does not write through a binding: the value gives up its own binding
// and takes over what `other` held, a binding included.
VariantValue& VariantValue::MoveAssign(VariantValue& other) {
  if (&other != this) MoveFrom(other);
  return *this;
}

VariantValue& VariantValue::SetString(std::u16string_view text) {
  if (binding_ != nullptr) return binding_->SetString(text);
  Clear();
  string_.assign(text);
  // Assigned rather than added, which makes the text the only valid view. After SetString("12")
  // and AsInt both views are marked; a new SetString leaves only the text, and the number is
  // computed again when asked for.
  flags_ = kViewString;
  return *this;
}

// A null pointer stores no text and marks no view, whereas an empty text is marked as a valid
// string.
VariantValue& VariantValue::SetString(const char16_t* text) {
  if (binding_ != nullptr) return binding_->SetString(text);
  Clear();
  if (text != nullptr) {
    string_.assign(text);
    flags_ = kViewString;
  }
  return *this;
}

VariantValue& VariantValue::SetBool(bool value) {
  if (binding_ != nullptr) return binding_->SetBool(value);
  Clear();
  boolean_ = value;
  flags_ = kViewBool;
  return *this;
}

VariantValue& VariantValue::SetDouble(double value) {
  if (binding_ != nullptr) return binding_->SetDouble(value);
  Clear();
  real_ = value;
  flags_ = kViewReal;
  return *this;
}

VariantValue& VariantValue::SetInt(int64_t value) {
  if (binding_ != nullptr) return binding_->SetInt(value);
  Clear();
  integer_ = value;
  flags_ = kViewInt;
  return *this;
}

// Copies the content behind a binding, never the binding itself. The second self-test is needed
// because `other` may be bound to this value: clearing first would then destroy what is to be
// copied.
VariantValue& VariantValue::CopyAssign(VariantValue& other) {
  if (&other == this) return *this;
  if (binding_ != nullptr) return binding_->CopyAssign(other);
  VariantValue& source = other.Target();
  if (&source == this) return *this;
  Clear();
  CopyContentFrom(source);
  return *this;
}

// Expects a value that was just cleared and a source whose binding is already resolved, as
// `binding_` is not touched.
void VariantValue::CopyContentFrom(const VariantValue& source) {
  flags_ = source.flags_;
  integer_ = source.integer_;
  real_ = source.real_;
  boolean_ = source.boolean_;
  // Most copies are of numbers: an empty text is not assigned.
  if (!source.string_.empty() || !string_.empty()) string_ = source.string_;
  if (source.binary_) AppendVariantBytes(binary_, binary_length_, source.binary_.get(), source.binary_length_);
  if (source.HasParts()) CopyPartsFrom(source);
}

// Copies the tree in depth, since each child goes through the copy constructor. A child that is
// bound stays bound to the same target as the original.
void VariantValue::CopyPartsFrom(const VariantValue& source) {
  Parts& parts = PartsForWrite();
  for (const auto& entry : source.parts_->members) {
    parts.members.Insert(entry.key, std::make_unique<VariantValue>(*entry.value));
  }
  for (const auto& entry : source.parts_->elements) {
    parts.elements.Insert(entry.key, std::make_unique<VariantValue>(*entry.value));
  }
}

// The maps are allocated on the first write, so plain scalars do not carry them.
VariantValue::Parts& VariantValue::PartsForWrite() {
  if (!parts_) parts_ = std::make_unique<Parts>();
  return *parts_;
}

// Gives a shared empty map when there are no parts, so a caller can iterate without a test. It
// looks at this value's own parts and does not follow a binding.
const OrderedValueMap<std::u16string>& VariantValue::members() const {
  static const OrderedValueMap<std::u16string> kNoMembers;
  return parts_ ? parts_->members : kNoMembers;
}

const OrderedValueMap<int64_t>& VariantValue::elements() const {
  static const OrderedValueMap<int64_t> kNoElements;
  return parts_ ? parts_->elements : kNoElements;
}

VariantValue& VariantValue::BindTo(VariantValue& other, bool resolve) { return BindTo(&other, resolve); }

// Changes this value itself, even when it is already bound. With `resolve` it binds to the end of
// the other's chain; without it, to the other value, so that a later rebinding of that one is
// followed. A null pointer just clears.
VariantValue& VariantValue::BindTo(VariantValue* other, bool resolve) {
  if (other == this) return *this;
  Clear();
  if (other == nullptr) return *this;
  VariantValue* target = resolve ? &other->Target() : other;
  // A chain that comes back here would make every forwarded call endless.
  for (VariantValue* step = target; step != nullptr; step = step->binding_) {
    // If b is bound to a, binding a to b ends here, with a cleared but not bound. The walk starts
    // at the target, so this also catches a target that resolved to this value.
    if (step == this) return *this;
  }
  binding_ = target;
  return *this;
}

// Null data or a negative length leaves the value without bytes; length 0 with a valid pointer is
// stored as an empty binary.
VariantValue& VariantValue::SetBinary(const uint8_t* data, int64_t length) {
  if (binding_ != nullptr) return binding_->SetBinary(data, length);
  Clear();
  if (data != nullptr && length >= 0) {
    AppendVariantBytes(binary_, binary_length_, data, static_cast<std::size_t>(length));
    flags_ = kViewBinary;
  }
  return *this;
}

// Finds or creates, so even a lookup can change the value. Asking for a name turns a scalar or an
// array into a hash and drops what it held. HasMember tests without creating.
VariantValue& VariantValue::Member(std::u16string_view name) {
  if (binding_ != nullptr) return binding_->Member(name);
  if (!HasMembers()) Clear();
  if (parts_) {
    if (VariantValue* found = parts_->members.Find(name)) return *found;
  }
  // The name may be this value's own text, which ResetScalar drops.
  const std::u16string key(name);
  // The stored views describe the value before the insertion, among them the count that AsInt
  // keeps, so they have to go when a member is added.
  ResetScalar();
  return PartsForWrite().members.Insert(key, std::make_unique<VariantValue>());
}

// The counterpart of Member for numbers. Indexes are keys, not positions: Element(5) on an empty
// value creates one entry, and the count is 1, not 6.
VariantValue& VariantValue::Element(int64_t index) {
  if (binding_ != nullptr) return binding_->Element(index);
  if (!HasElements()) Clear();
  if (parts_) {
    if (VariantValue* found = parts_->elements.Find(index)) return *found;
  }
  ResetScalar();
  return PartsForWrite().elements.Insert(index, std::make_unique<VariantValue>());
}

// The key is read as text for a hash and as a number for an array, so the text "2" removes element
// 2. Reading stores that view in the key, which is why it is not const. A scalar has nothing to
// remove and answers false.
bool VariantValue::RemoveMember(VariantValue& key) {
  if (binding_ != nullptr) return binding_->RemoveMember(key);
  bool removed = false;
  if (HasMembers()) {
    removed = parts_->members.Erase(key.AsString());
  } else if (HasElements()) {
    removed = parts_->elements.Erase(key.AsInt());
  }
  if (removed) ResetScalar();
  return removed;
}

bool VariantValue::HasMember(VariantValue& key) {
  if (binding_ != nullptr) return binding_->HasMember(key);
  if (HasMembers()) return parts_->members.Find(key.AsString()) != nullptr;
  if (HasElements()) return parts_->elements.Find(key.AsInt()) != nullptr;
  return false;
}

// Builds a separate array numbered from 0: names for a hash, indexes for an array, nothing for a
// scalar.
VariantValue VariantValue::Keys() {
  if (binding_ != nullptr) return binding_->Keys();
  VariantValue keys;
  int64_t i = 0;
  if (HasMembers()) {
    for (const auto& entry : parts_->members) keys.Element(i++).SetString(entry.key);
  } else if (HasElements()) {
    for (const auto& entry : parts_->elements) keys.Element(i++).SetInt(entry.key);
  }
  return keys;
}

// Answers 0 for a scalar, even for the number 7; with parts, the integer view is their count.
int64_t VariantValue::Count() {
  if (binding_ != nullptr) return binding_->Count();
  if (!HasParts()) return 0;
  return AsInt();
}

// The reference is to the stored view. Writing through it leaves the other views as they are,
// while SetInt discards them.
int64_t& VariantValue::AsInt() {
  if (binding_ != nullptr) return binding_->AsInt();
  if ((flags_ & kViewInt) == 0) FillInt();
  return integer_;
}

double& VariantValue::AsDouble() {
  if (binding_ != nullptr) return binding_->AsDouble();
  if ((flags_ & kViewReal) == 0) FillReal();
  return real_;
}

bool& VariantValue::AsBool() {
  if (binding_ != nullptr) return binding_->AsBool();
  if ((flags_ & kViewBool) == 0) FillBool();
  return boolean_;
}

std::u16string& VariantValue::AsString() {
  if (binding_ != nullptr) return binding_->AsString();
  if (HasParts() || (flags_ & kViewString) == 0) FillString();
  return string_;
}

const uint8_t* VariantValue::AsBinary() {
  if (binding_ != nullptr) return binding_->AsBinary();
  if (HasParts()) return nullptr;
  if ((flags_ & kViewBinary) == 0) FillBinary();
  return binary_.get();
}

// Either this or AsBinary fills the byte view, so the two can be called in any order.
int64_t VariantValue::BinaryLength() {
  if (binding_ != nullptr) return binding_->BinaryLength();
  if (HasParts()) return 0;
  if ((flags_ & kViewBinary) == 0) FillBinary();
  return binary_length_;
}

bool VariantValue::IsBound() { return binding_ != nullptr; }

bool VariantValue::IsHash() {
  if (binding_ != nullptr) return binding_->IsHash();
  return HasMembers();
}

bool VariantValue::IsArray() {
  if (binding_ != nullptr) return binding_->IsArray();
  return HasElements();
}

// Follows the chain to its last value. It ends because BindTo refuses a target that leads back to
// the value being bound.
VariantValue& VariantValue::Target() {
  if (binding_ != nullptr) return binding_->Target();
  return *this;
}

// Stored views count as content, and reading an empty value as a number, a truth value or text
// stores one, so the answer can change after a read.
bool VariantValue::HasContent() {
  if (binding_ != nullptr) return binding_->HasContent();
  return flags_ != 0 || HasParts();
}

void VariantValue::MoveFrom(VariantValue& other) {
  if (&other == this) return;
  // Everything is taken out of the other value before this one lets go of
  // its own content, which may hold the other value.
  std::unique_ptr<Parts> parts = std::move(other.parts_);
  std::unique_ptr<uint8_t[]> binary = std::move(other.binary_);
  const int64_t binary_length = other.binary_length_;
  const uint8_t flags = other.flags_;
  const int64_t integer = other.integer_;
  const double real = other.real_;
  const bool boolean = other.boolean_;
  std::u16string text = other.string_;
  // A value bound to this one would hand over a pointer to this very object, and every forwarded
  // call would then repeat without end.
  VariantValue* binding = other.binding_ == this ? nullptr : other.binding_;
  other.binary_length_ = 0;
  other.Clear();
  Clear();
  parts_ = std::move(parts);
  binary_ = std::move(binary);
  binary_length_ = binary_length;
  flags_ = flags;
  integer_ = integer;
  real_ = real;
  boolean_ = boolean;
  string_ = std::move(text);
  binding_ = binding;
}

void VariantValue::ClearParts() { parts_.reset(); }

// The order of the tests decides which view is the source when several are valid; a real comes
// first and loses its fraction, 3.9 becoming 3.
void VariantValue::FillInt() {
  if ((flags_ & kViewReal) != 0) {
    // The upper bound is exclusive because 2^63 itself does not fit. NaN fails both comparisons,
    // so it takes the minimum like other values out of range, whose cast would be undefined.
    const bool fits = real_ >= -9223372036854775808.0 && real_ < 9223372036854775808.0;
    integer_ = fits ? static_cast<int64_t>(real_) : kIntSignBitOnly;
  } else if (HasMembers()) {
    integer_ = parts_->members.size();
  } else if (HasElements()) {
    integer_ = parts_->elements.size();
  } else if ((flags_ & kViewBinary) != 0) {
    uint64_t bits = 0;
    const int64_t count = binary_length_ < 8 ? binary_length_ : 8;
    // The first byte is the lowest: bytes 01 02 give 0x0201, which is 513. Bytes past the eighth
    // are ignored.
    for (int64_t i = 0; i < count; ++i) bits |= static_cast<uint64_t>(binary_[i]) << (8 * i);
    integer_ = static_cast<int64_t>(bits);
  } else if ((flags_ & kViewString) != 0) {
    integer_ = ReadVariantInt(string_);
  } else if ((flags_ & kViewBool) != 0) {
    integer_ = boolean_ ? 1 : 0;
  } else {
    integer_ = 0;
  }
  flags_ |= kViewInt;
}

// A filled integer view is preferred to the text, so the order of reads matters: once AsInt has
// stored 3 for "3.7", AsDouble gives 3.0.
void VariantValue::FillReal() {
  if ((flags_ & kViewInt) != 0) {
    real_ = static_cast<double>(integer_);
  } else if (HasMembers()) {
    real_ = static_cast<double>(parts_->members.size());
  } else if (HasElements()) {
    real_ = static_cast<double>(parts_->elements.size());
  } else if ((flags_ & kViewBinary) != 0) {
    // Zeroed first, so that a binary shorter than eight bytes is completed with zeros.
    uint8_t bytes[sizeof(double)] = {};
    std::memcpy(bytes, binary_.get(), static_cast<std::size_t>(binary_length_ < 8 ? binary_length_ : 8));
    std::memcpy(&real_, bytes, sizeof(double));
  } else if ((flags_ & kViewString) != 0) {
    real_ = ReadVariantReal(string_);
  } else if ((flags_ & kViewBool) != 0) {
    real_ = boolean_ ? 1.0 : 0.0;
  } else {
    real_ = 0.0;
  }
  flags_ |= kViewReal;
}

// A hash or array is true whatever it holds. Text is true unless blank, so "0" read directly is
// true; once its integer view is filled, that 0 decides and the answer is false.
void VariantValue::FillBool() {
  if (HasParts()) {
    boolean_ = true;
  } else if ((flags_ & kViewBinary) != 0) {
    boolean_ = binary_length_ > 0 && binary_[0] != 0;
  } else if ((flags_ & kViewInt) != 0) {
    boolean_ = integer_ != 0;
  } else if ((flags_ & kViewReal) != 0) {
    boolean_ = real_ != 0.0 || std::isnan(real_);
  } else if ((flags_ & kViewString) != 0) {
    boolean_ = !IsBlankText(string_);
  } else {
    boolean_ = false;
  }
  flags_ |= kViewBool;
}

void VariantValue::FillString() {
  if (HasParts()) {
    // Rebuilt on every call, never cached: the parts may change.
    std::u16string joined;
    // Separates the texts with single spaces, so 1, 2 and 3 give "1 2 3". A nested array is joined
    // by its own AsString call and adds no brackets.
    auto join = [&joined](const auto& map) {
      bool first = true;
      for (const auto& entry : map) {
        if (!first) joined.push_back(u' ');
        first = false;
        joined += entry.value->AsString();
      }
    };
    if (HasMembers()) {
      join(parts_->members);
    } else {
      join(parts_->elements);
    }
    string_ = std::move(joined);
    return;
  }
  // A real view goes before an integer one: the number 2, once read as a double, is written
  // "2.000000" instead of "2".
  if ((flags_ & kViewReal) != 0) {
    string_ = FormatVariantNumber(real_);
  } else if ((flags_ & kViewInt) != 0) {
    string_ = FormatVariantNumber(integer_);
  } else if ((flags_ & kViewBool) != 0) {
    string_ = boolean_ ? u"1" : u"0";
  } else if ((flags_ & kViewBinary) != 0) {
    const char* bytes = reinterpret_cast<const char*>(binary_.get());
    // The text ends at the first zero byte, or at the length if there is none: bytes 41 42 00 43
    // give "AB".
    const void* nul = std::memchr(bytes, 0, static_cast<std::size_t>(binary_length_));
    const std::size_t size =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : binary_length_;
    string_ = NSquemot::ToUtf16(std::string_view(bytes, size));
  } else {
    string_.clear();
  }
  flags_ |= kViewString;
}

// Text becomes UTF-8 without a closing zero, a real its eight bytes as they lie in memory, a truth
// value one byte. Text is tried first, so a number already read as text gives its digits.
void VariantValue::FillBinary() {
  if ((flags_ & kViewString) != 0) {
    const std::string bytes = NSquemot::ToUtf8(string_);
    AppendVariantBytes(binary_, binary_length_, bytes.data(), bytes.size());
  } else if ((flags_ & kViewReal) != 0) {
    AppendVariantBytes(binary_, binary_length_, &real_, sizeof(real_));
  } else if ((flags_ & kViewInt) != 0) {
    uint8_t bytes[8];
    // Writes the lowest byte first, on any machine, to agree with FillInt: 258 becomes 02 01 and
    // six zeros, which read back as 258.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(integer_) >> (8 * i));
    AppendVariantBytes(binary_, binary_length_, bytes, sizeof(bytes));
  } else if ((flags_ & kViewBool) != 0) {
    const uint8_t byte = boolean_ ? 1 : 0;
    AppendVariantBytes(binary_, binary_length_, &byte, 1);
  } else {
    return;  // nothing: no byte view, and the flag stays unset
  }
  flags_ |= kViewBinary;
}

}  // namespace vantorel
