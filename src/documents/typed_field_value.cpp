// Construction, the setters and getters, the initial and default values, the
// numbering rule, copying and comparing.
#include "documents/typed_field_value.h"

#include <QChar>
#include <algorithm>
#include <cstring>
#include <string>
#include <variant>

#include "definitions/definition_context.h"
#include "definitions/definition_references.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "documents/document.h"
#include "documents/field_value_types.h"
#include "documents/node_record.h"

namespace vantorel {
namespace {

// A time of day is held as a full timestamp, so time fields start from this value too and differ
// from date-time fields only by type.
constexpr ValueTimestamp kInitialTimestamp{1900, 1, 1, 0, 0, 0, 0};
constexpr ValueDate kInitialDate{1900, 1, 1};
// The largest digest a password field holds (SHA-512).
constexpr std::size_t kMaxDigestBytes = 64;

// Works on single UTF-16 units, one in and one out, so a text never changes length. Surrogates are
// replaced one by one: a character outside the basic plane, such as the pair D83D DE00, becomes
// two spaces.
char16_t CleanCharacter(char16_t c) {
  if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE ||
      c == 0xFFFF) {
    return u' ';
  }
  return c;
}

// `out` needs room for text.size() units. No terminator is written; callers that need one add it
// after the call.
void CopyClean(std::u16string_view text, char16_t* out) {
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = CleanCharacter(text[i]);
}

// The field's value_spec holds one alternative at a time, so a field with a key sequence has no
// constant default, and DefaultOf answers null for it.
KeySequence* SequenceOf(FieldDefinition& field) { return std::get_if<KeySequence>(&field.value_spec); }

}  // namespace

// The result points into the definition and is owned by it. Null covers both a field without a
// default and one whose value_spec holds something other than a constant.
const ParsedValue* DefaultOf(const FieldDefinition& field) {
  if (!field.HasDefault()) return nullptr;
  return std::get_if<ParsedValue>(&field.value_spec);
}

// Goes through the FieldValue setters alone, so it serves values of other classes as well. Scaled
// numbers are tested before whole ones, and a type that matches no branch leaves the value as it
// was.
void ApplyInitialValue(FieldValue& value, const FieldDefinition& field) {
  // Null needs both conditions: a nullable field that is also required still gets its type's empty
  // form, such as 0 or an empty text.
  if (field.IsNullable() && !field.IsRequired()) {
    value.SetNull();
    return;
  }
  const std::uint8_t type = field.DataType();
  if (type == data_type::kDate) {
    value.SetDate(kInitialDate);
  } else if (type == data_type::kTime || type == data_type::kDateTime) {
    value.SetTimestamp(kInitialTimestamp);
  } else if (IsScaledNumber(type, field.Scale())) {
    value.SetDouble(0.0);
  } else if (IsWholeNumber(type, field.Scale())) {
    value.SetInt64(0);
  } else if (type == data_type::kBool) {
    value.SetBool(false);
  } else if (IsBinaryType(type)) {
    // The null pointer is never read, because SetBinary copies nothing for a count of 0. The
    // result is an empty or zero-filled value, not a null one.
    value.SetBinary(nullptr, 0);
  } else if (type == data_type::kText) {
    value.SetText(u"");
  } else if (IsCharLike(type)) {
    value.SetString(u"");
  }
}

// Values of records that are not new stay null, as the length indicator starts out. For a new
// record the order of the whole-number tests matters: the key roles come before the conditional
// identity, and a constant default is used only when none of them applies.
TypedFieldValue::TypedFieldValue(FieldDefinition& field, NodeRecord& record)
    : record_(&record), field_(field), type_(field.DataType()), scale_(field.Scale()) {
  AddMemory(kFieldValueCost + kTypedValueCost);
  if (!record.IsNew()) return;
  const std::uint8_t type = type_;
  const ParsedValue* default_value = DefaultOf(field_);
  if (IsWholeNumber(type, scale_)) {
    if (field_.IsTopKey()) {
      DocumentItem* item = record.item();
      // A top key repeats the document's own key, or takes -1 while the record belongs to no item.
      SetInt64(item != nullptr ? item->document().dkey() : -1);
    } else if (field_.IsRowOwnerKey()) {
      SetInt64(record.parent() != nullptr ? record.parent()->Key().value_or(0) : 0);
    } else if (&field_ == record.node().key_field || field_.IsIdentity()) {
      // The number is stored directly instead of through SetInt64, so RegisterNumber is not called
      // for a number that TakeNumber has just handed out. MarkChanged must therefore be called
      // here by hand.
      const std::int64_t number = field_.TakeNumber();
      StoreInline(number);
      if (&field_ == record.node().key_field) record.set_key_value(this);
      MarkChanged();
    } else if (field_.IsConditionalIdentity()) {
      // The condition is not tested yet. The value starts with the sequence's fallback, and
      // ApplyNumberRule replaces it with a real number once the condition field matches.
      const KeySequence* sequence = SequenceOf(field_);
      SetInt64(sequence != nullptr ? sequence->otherwise_value : 0);
    } else if (default_value != nullptr) {
      SetInt64(default_value->Integer());
    } else {
      SetInitial();
    }
  } else if (IsCharLike(type)) {
    // Done before the choice below, because SetInitial may only set null, which would leave the
    // value without its buffer.
    EnsureFieldBuffer();
    if (default_value != nullptr) {
      if (field_.wants_key_caption) {
        SetKeyCaption(default_value->Text());
      } else {
        SetString(default_value->Text());
      }
    } else if (field_.wants_key_caption) {
      SetKeyCaption(std::nullopt);
    } else {
      SetInitial();
    }
  } else if (IsInlineType(type) || type == data_type::kText) {
    if (default_value != nullptr) {
      SetInitialFromDefault();
    } else {
      SetInitial();
    }
  }
}

TypedFieldValue::TypedFieldValue(FieldDefinition& field, NodeRecord& record, RowAccounted)
    : record_(&record), field_(field), type_(field.DataType()), scale_(field.Scale()) {}

// The record may be null here. The value's own cost is not accounted, but the buffer's bytes are
// when there is a record.
TypedFieldValue::TypedFieldValue(NodeRecord* record, FieldDefinition& field)
    : record_(record), field_(field), type_(field.DataType()), scale_(field.Scale()) {
  if (IsCharLike(type_)) EnsureFieldBuffer();
}

TypedFieldValue::~TypedFieldValue() { FreeBuffer(); }

void TypedFieldValue::AddMemory(std::int64_t bytes) const {
  if (record_ != nullptr) record_->AddMemory(bytes);
}

// The type test has to come first: for an inline type the same bytes hold the number or date
// itself, which would otherwise be taken for an address.
unsigned char* TypedFieldValue::Buffer() const {
  if (!HasBuffer(type_)) return nullptr;
  unsigned char* buffer = nullptr;
  std::memcpy(&buffer, data_.data(), sizeof(buffer));
  return buffer;
}

// Neither frees the previous buffer nor touches the lent flag or the length, so a caller replacing
// a buffer calls DropBuffer first.
void TypedFieldValue::SetBuffer(unsigned char* buffer, std::size_t capacity) {
  std::memcpy(data_.data(), &buffer, sizeof(buffer));
  capacity_ = capacity;
}

void TypedFieldValue::DropBuffer() {
  if (buffer_lent_ == 0) delete[] Buffer();
  buffer_lent_ = 0;
}

// The address is cleared only for types that keep one; for an inline type this would overwrite the
// data.
void TypedFieldValue::FreeBuffer() {
  DropBuffer();
  if (HasBuffer(type_)) SetBuffer(nullptr, 0);
}

// The old contents are not carried over, so the caller writes the whole value afterwards.
// Allocating before dropping leaves the old buffer in place if the allocation throws. Growing from
// 10 to 42 bytes accounts 32 more.
void TypedFieldValue::ReplaceBuffer(std::size_t bytes) {
  auto* buffer = new unsigned char[bytes]();
  const std::size_t old = capacity_;
  DropBuffer();
  SetBuffer(buffer, bytes);
  AddMemory(static_cast<std::int64_t>(bytes) - static_cast<std::int64_t>(old));
}

std::size_t TypedFieldValue::CharacterCount() const { return field_.Length(); }

// Char-like types need two bytes per character and one more character for the terminator: length
// 40 gives 82 bytes, while a sized binary of length 40 gives 40.
std::size_t TypedFieldValue::FieldBufferBytes(const FieldDefinition& field) {
  const std::uint8_t type = field.DataType();
  if (IsCharLike(type)) return 2 * (std::size_t{field.Length()} + 1);
  if (type == data_type::kSizedBin || type == kVariableBinary) return field.Length();
  return 0;
}

// Can be called before every store, since an existing buffer, owned or lent, is kept. Text, bin
// and inline types return at the zero size, and inline data is not touched.
void TypedFieldValue::EnsureFieldBuffer() {
  if (Buffer() != nullptr) return;
  const std::size_t bytes = FieldBufferBytes(field_);
  if (bytes == 0) return;
  SetBuffer(new unsigned char[bytes](), bytes);
  AddMemory(static_cast<std::int64_t>(bytes));
}

// Must come before anything gives the value a buffer of its own; otherwise the call does nothing
// and the block stays unused.
void TypedFieldValue::LendBuffer(unsigned char* buffer) {
  const std::size_t bytes = FieldBufferBytes(field_);
  if (bytes == 0 || Buffer() != nullptr) return;
  std::memset(buffer, 0, bytes);
  SetBuffer(buffer, bytes);
  buffer_lent_ = 1;
}

// A char value set to an empty string is padded and has length 2n, so it does not count as empty
// here.
bool TypedFieldValue::IsEmpty() const { return IsNull() || (IsCharLike(type_) && length_ == 0); }

// Checks neither type nor null. SetNull changes only the length, so a value made null still
// returns its former number, and SetInt64 reports that number as the one given up.
std::int64_t TypedFieldValue::GetInt64() const {
  std::int64_t value = 0;
  std::memcpy(&value, data_.data(), sizeof(value));
  return value;
}

double TypedFieldValue::GetDouble() const {
  double value = 0;
  std::memcpy(&value, data_.data(), sizeof(value));
  return value;
}

void TypedFieldValue::GetDate(ValueDate& out) const { std::memcpy(&out, data_.data(), sizeof(out)); }

void TypedFieldValue::GetTimestamp(ValueTimestamp& out) const { std::memcpy(&out, data_.data(), sizeof(out)); }

void TypedFieldValue::SetInt64(std::int64_t value) {
  // The allocator learns which number the value gives up and which it takes;
  // a unique field's refusal is the save's concern, not the setter's.
  if (SequenceOf(field_) != nullptr) (void)field_.RegisterNumber(GetInt64(), value);
  // Has to follow the registration above, which reads the outgoing number from these same bytes:
  // changing 17 to 25 registers the pair 17 and 25.
  StoreInline(value);
  MarkChanged();
}

// Compares the data field by identity, so a field counts as the password whenever its DataField is
// the referenced one. Without such a reference in the context, no field does.
bool TypedFieldValue::IsPasswordField() const {
  const FieldDefinition* password = field_.document_type().context().references().Field(ReferencedField::kPassword);
  return password != nullptr && password == field_.DataField();
}

// Longer texts are cut to the field's n characters. With n = 5, "ab" in a char field becomes "ab"
// and three spaces with length 10; in the other char-like types it stays "ab" with length 4.
void TypedFieldValue::StoreString(std::u16string_view text, bool digest_password) {
  EnsureFieldBuffer();
  auto* out = reinterpret_cast<char16_t*>(Buffer());
  const std::size_t n = CharacterCount();
  std::size_t count = 0;
  if (digest_password && IsPasswordField()) {
    // The stored text is the upper-case hexadecimal digest of the text's
    // UTF-16 bytes; the text itself is never kept. An empty text (which
    // never matches) or an unknown digest stores an empty text.
    const DefinitionContext& context = field_.document_type().context();
    const std::size_t size = context.PasswordHashSize();
    std::array<unsigned char, kMaxDigestBytes> digest{};
    // The size is checked before hashing because the digest is written into a fixed array of 64
    // bytes.
    if (size > 0 && size <= digest.size() && context.HashPassword(text.data(), text.size(), digest.data())) {
      static constexpr char16_t kHex[] = u"0123456789ABCDEF";
      // Each byte gives two digits, 0x3F giving "3F", and only whole pairs are stored: a field of
      // 5 characters would take two bytes as 4 digits. A 64-byte digest needs 128 characters.
      for (std::size_t i = 0; i < size && count + 2 <= n; ++i) {
        out[count++] = kHex[digest[i] >> 4];
        out[count++] = kHex[digest[i] & 0x0F];
      }
    }
    digest.fill(0);
  } else {
    count = std::min(text.size(), n);
    CopyClean(text.substr(0, count), out);
  }
  if (type_ == data_type::kChar) {
    std::fill(out + count, out + n, u' ');
    count = n;
  }
  // Fits even when count equals n, because the buffer has n + 1 characters. The length leaves the
  // terminator out.
  out[count] = u'\0';
  length_ = static_cast<SQLLEN>(2 * count);
}

// On a password field every text given here is digested, so passing a finished digest would digest
// it again; CopyFrom carries one over unchanged between password values.
void TypedFieldValue::SetString(std::u16string_view text) {
  if (!IsCharLike(type_)) return;
  StoreString(text, true);
  MarkChanged();
}

// The buffer only grows, so a shorter text reuses it. "abc" needs 8 bytes with its terminator and
// gets length 6.
void TypedFieldValue::SetText(std::u16string_view text) {
  if (type_ != data_type::kText) return;
  const std::size_t bytes = 2 * text.size() + 2;
  if (capacity_ < bytes) ReplaceBuffer(bytes);
  auto* out = reinterpret_cast<char16_t*>(Buffer());
  CopyClean(text, out);
  out[text.size()] = u'\0';
  length_ = static_cast<SQLLEN>(2 * text.size());
  MarkChanged();
}

// A bin value grows to whatever it is given; the other binaries cut the input to the field's
// length. Ten bytes in a sized binary of 16 are followed by six zeros and have length 16, while a
// variable binary keeps length 10.
void TypedFieldValue::SetBinary(const std::uint8_t* bytes, std::size_t count) {
  const std::uint8_t type = type_;
  if (!IsBinaryType(type)) return;
  if (type == data_type::kBin) {
    if (capacity_ < count) ReplaceBuffer(count);
  } else {
    EnsureFieldBuffer();
    count = std::min<std::size_t>(count, field_.Length());
  }
  unsigned char* buffer = Buffer();
  if (count > 0) std::memcpy(buffer, bytes, count);
  if (type == data_type::kSizedBin) {
    std::fill(buffer + count, buffer + field_.Length(), 0);
    length_ = field_.Length();
  } else {
    length_ = static_cast<SQLLEN>(count);
  }
  MarkChanged();
}

// Without a prefix the document type's name is used with its first letter in upper case: "invoice"
// and key 42 give "Invoice 42". A given prefix keeps its case. The key is the one the record has
// at this moment, or 0 if it has none yet.
void TypedFieldValue::SetKeyCaption(std::optional<std::u16string_view> prefix) {
  std::u16string text(prefix.has_value() ? *prefix : std::u16string_view(field_.document_type().name()));
  text += u' ';
  const std::string key = std::to_string(record_ != nullptr ? record_->Key().value_or(0) : 0);
  text.append(key.begin(), key.end());
  if (!prefix.has_value() && !text.empty()) text[0] = QChar(text[0]).toUpper().unicode();
  SetString(text);
}

// Separators go between parts only, and empty parts are kept, so an empty middle part leaves two
// backslashes in a row. No parts at all give an empty text.
void TypedFieldValue::SetJoinedPath(std::span<const std::u16string_view> parts) {
  std::u16string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) joined += u'\\';
    joined += parts[i];
  }
  SetString(joined);
}

void TypedFieldValue::SetInitial() { ApplyInitialValue(*this, field_); }

// The default must exist, as it is dereferenced unchecked. Whole numbers and char-like types have
// no branch because the constructor handles them itself.
void TypedFieldValue::SetInitialFromDefault() {
  const ParsedValue& value = *DefaultOf(field_);
  const std::uint8_t type = type_;
  if (type == data_type::kDate) {
    const ValueTimestamp t = value.Timestamp();
    const ValueDate date{t.year, t.month, t.day};
    StoreInline(date);
  } else if (type == data_type::kTime || type == data_type::kDateTime) {
    const ValueTimestamp t = value.Timestamp();
    StoreInline(t);
  } else if (IsScaledNumber(type, scale_)) {
    const double number = value.Double();
    StoreInline(number);
  } else if (type == data_type::kBool) {
    data_[0] = value.Bool() ? 1 : 0;
    length_ = 1;
  } else if (type == data_type::kText) {
    SetText(value.Text());
    return;
  }
  MarkChanged();
}

// Unlike the constructor, this draws no new number and does not look at key roles. Binary and
// unsupported types keep their present value.
void TypedFieldValue::SetDefault() {
  const std::uint8_t type = type_;
  if (IsBinaryType(type) || !IsSupportedType(type)) return;
  if (const ParsedValue* value = DefaultOf(field_)) {
    if (type == data_type::kDate) {
      const ValueTimestamp t = value->Timestamp();
      SetDate(ValueDate{t.year, t.month, t.day});
    } else if (type == data_type::kTime || type == data_type::kDateTime) {
      SetTimestamp(value->Timestamp());
    } else if (IsScaledNumber(type, scale_)) {
      SetDouble(value->Double());
    } else if (IsWholeNumber(type, scale_)) {
      SetInt64(value->Integer());
    } else if (type == data_type::kBool) {
      SetBool(value->Bool());
    } else if (type == data_type::kText) {
      SetText(value->Text());
    } else if (field_.wants_key_caption) {
      SetKeyCaption(value->Text());
    } else {
      SetString(value->Text());
    }
  } else if (IsWholeNumber(type, scale_) && field_.takes_last_number) {
    SetInt64(field_.LastNumber());
  } else if (IsCharLike(type) && field_.wants_key_caption) {
    SetKeyCaption(std::nullopt);
  } else {
    SetInitial();
  }
}

// The rule is read from the data field's sequence, but the number is drawn from this field. An
// incomplete rule, a missing record or a null condition value answers false and changes nothing.
bool TypedFieldValue::ApplyNumberRule() {
  KeySequence* sequence = SequenceOf(*field_.DataField());
  if (sequence == nullptr || sequence->condition_field == nullptr || !sequence->condition_value.has_value() ||
      record_ == nullptr) {
    return false;
  }
  FieldValue* condition = record_->Value(*sequence->condition_field);
  if (condition == nullptr || condition->IsNull()) return false;
  const ParsedValue& constant = *sequence->condition_value;
  const FieldDefinition& condition_field = *sequence->condition_field;
  const std::uint8_t type = condition_field.DataType();
  bool match = false;
  if (type == data_type::kDate) {
    ValueDate date;
    condition->GetDate(date);
    const ValueTimestamp t = constant.Timestamp();
    match = date.year == t.year && date.month == t.month && date.day == t.day;
  } else if (type == data_type::kTime || type == data_type::kDateTime) {
    ValueTimestamp t;
    condition->GetTimestamp(t);
    match = t == constant.Timestamp();
  } else if (IsScaledNumber(type, condition_field.Scale())) {
    match = condition->GetDouble() == constant.Double();
  } else if (IsWholeNumber(type, condition_field.Scale())) {
    match = condition->GetInt64() == constant.Integer();
  } else if (type == data_type::kBool) {
    match = condition->GetBool() == constant.Bool();
  } else if (IsCharLike(type) || type == data_type::kText) {
    // EqualsText drops the padding of a stored char value, so a condition field holding "A" and
    // four spaces matches the constant "A".
    match = condition->EqualsText(std::u16string_view(constant.Text()));
  }
  if (!match) return false;
  // Drawn only after the match, so a failed condition uses up no number.
  SetInt64(field_.TakeNumber());
  return true;
}

// Type, length and scale must all agree, or the value is left untouched and false is returned.
// Copying a value onto itself succeeds without marking a change.
bool TypedFieldValue::CopyFrom(FieldValue& other) {
  TypedFieldValue* source = other.Typed();
  if (source == nullptr) return false;
  const FieldDefinition& from = source->field_;
  const std::uint8_t type = type_;
  if (from.DataType() != type || from.Length() != field_.Length() || from.Scale() != scale_) return false;
  if (source == this) return true;
  if (!source->IsNull()) {
    if (IsInlineType(type)) {
      if (SequenceOf(field_) != nullptr) (void)field_.RegisterNumber(GetInt64(), source->GetInt64());
      // Copying all 16 bytes is right for inline types only. For the others it would copy the
      // buffer's address and leave two values sharing one buffer.
      data_ = source->data_;
    } else if (type == data_type::kSizedBin || type == kVariableBinary) {
      EnsureFieldBuffer();
      if (source->Buffer() != nullptr) std::memcpy(Buffer(), source->Buffer(), field_.Length());
    } else if (type == data_type::kText || type == data_type::kBin) {
      // For text the lowest bit is cleared so that only whole characters are copied: a length of 7
      // becomes 6. A bin length is kept as it is.
      const auto bytes = static_cast<std::size_t>(source->length_) & ~std::size_t{type == data_type::kText ? 1U : 0U};
      const std::size_t needed = type == data_type::kText ? bytes + 2 : bytes;
      if (capacity_ < needed) ReplaceBuffer(needed);
      if (bytes > 0) std::memcpy(Buffer(), source->Buffer(), bytes);
      if (type == data_type::kText) reinterpret_cast<char16_t*>(Buffer())[bytes / 2] = u'\0';
      length_ = static_cast<SQLLEN>(bytes);
      MarkChanged();
      return true;
    } else if (IsCharLike(type)) {
      EnsureFieldBuffer();
      const bool from_password = source->IsPasswordField();
      if (IsPasswordField() && !from_password) {
        // A plain text becomes a password: it is digested. A digest copied
        // from another password value stays as it is.
        const auto* text = reinterpret_cast<const char16_t*>(source->Buffer());
        StoreString(std::u16string_view(text, static_cast<std::size_t>(source->length_) / 2), true);
        MarkChanged();
        return true;
      }
      // Both fields have the same length, so the whole buffer can be copied, padding and
      // terminator included.
      std::memcpy(Buffer(), source->Buffer(), 2 * (CharacterCount() + 1));
    }
  }
  // Reached for a null source too; then only the null indicator is taken over and the old data
  // bytes remain.
  length_ = source->length_;
  MarkChanged();
  return true;
}

bool TypedFieldValue::Equals(FieldValue& other) {
  TypedFieldValue* peer = other.Typed();
  if (peer == nullptr) return false;
  const FieldDefinition& their = peer->field_;
  const std::uint8_t type = type_;
  if (their.DataType() != type || their.Length() != field_.Length() || their.Scale() != scale_ ||
      peer->length_ != length_) {
    return false;
  }
  // The lengths are already known to be equal, so here both values are null or both are empty, and
  // there is no data to compare.
  if (length_ == 0 || length_ == kNullLength) return true;
  if (type == data_type::kDate) return std::memcmp(data_.data(), peer->data_.data(), sizeof(ValueDate)) == 0;
  if (type == data_type::kTime || type == data_type::kDateTime) {
    return std::memcmp(data_.data(), peer->data_.data(), sizeof(ValueTimestamp)) == 0;
  }
  // Compared as numbers, not bytes: 0.0 equals -0.0, and a NaN does not equal itself.
  if (IsScaledNumber(type, scale_)) return GetDouble() == peer->GetDouble();
  if (IsWholeNumber(type, scale_)) return GetInt64() == peer->GetInt64();
  if (type == data_type::kBool) return data_[0] == peer->data_[0];
  if (!IsSupportedType(type)) return true;
  const unsigned char* mine = Buffer();
  const unsigned char* theirs = peer->Buffer();
  if (mine == nullptr || theirs == nullptr) return mine == theirs;
  return std::memcmp(mine, theirs, static_cast<std::size_t>(length_)) == 0;
}

// Null equals only a missing text; a null value and an empty text are different.
bool TypedFieldValue::EqualsText(std::optional<std::u16string_view> text) {
  if (IsNull() || !text.has_value()) return IsNull() && !text.has_value();
  const std::uint8_t type = type_;
  if (!IsCharLike(type) && type != data_type::kText) return false;
  const auto* stored = reinterpret_cast<const char16_t*>(Buffer());
  std::u16string_view mine =
      stored != nullptr ? std::u16string_view(stored, static_cast<std::size_t>(length_) / 2) : std::u16string_view();
  // Only the stored side loses its trailing spaces: a padded "ab" equals "ab" but not "ab"
  // followed by a space. In the other types trailing spaces count.
  if (type == data_type::kChar) {
    while (!mine.empty() && mine.back() == u' ') mine.remove_suffix(1);
  }
  return mine == *text;
}

}  // namespace vantorel
