#pragma once
// The value of one field of one record, holding its data: fixed-size data
// inline in 16 bytes, texts and binaries in an owned buffer whose address
// the first 8 of those bytes keep. The length is the ODBC length indicator,
// so that a value binds as it stands: -1 is null, otherwise the bytes the
// value holds:
// - char(n): 2n (padded with spaces); varc, imag, file: 2 per character;
// - text: 2 per character, the terminator not counted (a buffer keeps one
//   after them); bin and the sized binaries: bytes;
// - the inline types: their size (8, 6, 16, 1).
// A text or bin column bound for a later read keeps its column number there
// until that read.
//
// Values are read and written only by threads that hold the owning item's
// lock (read for getters, write for setters).
#include <sqltypes.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "definitions/values/data_type.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "documents/save/change_notification.h"
#include "foundation/log/general_log.h"

namespace vantorel {

class Database;
class FieldDefinition;
struct RoutineArgument;

// What every value adds to its item's memory size: the interface part, then
// the typed or proxy part.
inline constexpr std::int64_t kFieldValueCost = 64;
inline constexpr std::int64_t kTypedValueCost = 88;
inline constexpr std::int64_t kProxyValueCost = 40;

// The bytes a text column is read in when the driver gives no total (the
// last two hold the terminator of each piece), and a bin column.
inline constexpr std::int64_t kTextPieceBytes = 4094;
inline constexpr std::int64_t kBinPieceBytes = 4096;

class TypedFieldValue final : public FieldValue {
 public:
  // A value of a record of a loaded or new document: null, or for a new
  // record (flags bit 2) its initial value. Accounts its cost to the item.
  TypedFieldValue(FieldDefinition& field, NodeRecord& record);
  // A null value a read fills, for a record that is not new; the record
  // accounts its cost with the rest of the row's.
  struct RowAccounted {};
  TypedFieldValue(FieldDefinition& field, NodeRecord& record, RowAccounted);
  // A value of a record outside a loaded document (an import): zero data,
  // for char, varc, imag and file a buffer of n+1 characters, null.
  TypedFieldValue(NodeRecord* record, FieldDefinition& field);
  ~TypedFieldValue() override;

  bool IsNull() const override { return length_ == kNullLength; }
  bool IsEmpty() const override;
  void ToText(QString& out) const override {
    if (type_ == data_type::kBool) {
      PrintBool(out);
    } else {
      PrintText(out);
    }
  }
  // Defined here, with the record's own check, so that a setter of a value
  // whose record is already marked costs no call.
  void MarkChanged() override {
    changed_ = 1;
    if (record_ != nullptr) record_->MarkValueChanged();
  }
  bool IsChanged() const override { return changed_ != 0; }
  std::int64_t GetInt64() const override;
  double GetDouble() const override;
  bool GetBool() const override { return data_[0] != 0; }
  void GetDate(ValueDate& out) const override;
  void GetTimestamp(ValueTimestamp& out) const override;
  const ValueDate* DatePointer() const override { return reinterpret_cast<const ValueDate*>(data_.data()); }
  const ValueTimestamp* TimestampPointer() const override {
    return reinterpret_cast<const ValueTimestamp*>(data_.data());
  }
  const void* TextPointer() const override { return Buffer(); }
  std::int32_t Length() const override { return static_cast<std::int32_t>(length_); }
  const void* DataArea() const override { return data_.data(); }
  TypedFieldValue* Typed() override { return this; }

  void SetJoinedPath(std::span<const std::u16string_view> parts) override;
  // The setters of the inline types are defined here, so that a parse that
  // has just read the parts stores them as they stand, not as a block copy
  // of a freshly written local.
  void SetTimestamp(const ValueTimestamp& value) override {
    // Part by part: a parse has just stored the parts of `value` one at a
    // time, and a copy of the whole would load them wider than they were
    // stored, which waits for the stores to retire.
    auto* target = reinterpret_cast<ValueTimestamp*>(data_.data());
    target->year = value.year;
    target->month = value.month;
    target->day = value.day;
    target->hour = value.hour;
    target->minute = value.minute;
    target->second = value.second;
    target->fraction = value.fraction;
    length_ = sizeof(ValueTimestamp);
    MarkChanged();
  }
  void SetDate(const ValueDate& value) override {
    StoreInline(value);
    MarkChanged();
  }
  void SetDouble(double value) override {
    StoreInline(value);
    MarkChanged();
  }
  void SetInt64(std::int64_t value) override;
  void SetBool(bool value) override {
    data_[0] = value ? 1 : 0;
    length_ = 1;
    MarkChanged();
  }
  void SetString(std::u16string_view text) override;
  [[nodiscard]] bool ParseQString(const QString& text, bool already_hashed) override;
  [[nodiscard]] bool ConvertFromTimestamp(const ValueTimestamp& value) override;
  [[nodiscard]] bool ConvertFromBool(bool value) override;
  [[nodiscard]] bool ConvertFromDouble(double value) override;
  [[nodiscard]] bool ConvertFromInt64(std::int64_t value) override;
  // A missing text is handled here and a present one passed on as a plain
  // view: the optional does not fit in registers, and reading it back from
  // the stack cost more than parsing a short field.
  [[nodiscard]] bool Parse(std::optional<std::u16string_view> text) override {
    if (!text.has_value()) {
      SetInitial();
      return true;
    }
    return type_ == data_type::kBool ? ParseBool(*text) : ParseText(*text);
  }
  [[nodiscard]] bool ParseQStringPlain(const QString& text) override { return ParseQString(text, false); }
  [[nodiscard]] bool CopyFrom(FieldValue& other) override;
  void SetNull() override { length_ = kNullLength; }
  void SetKeyCaption(std::optional<std::u16string_view> prefix) override;
  void SetText(std::u16string_view text) override;
  void SetBinary(const std::uint8_t* bytes, std::size_t count) override;
  [[nodiscard]] bool Equals(FieldValue& other) override;
  [[nodiscard]] bool EqualsText(std::optional<std::u16string_view> text) override;

  // The value of a new record: null when the field is nullable and not
  // required, else the type's empty form.
  void SetInitial();
  // The field's default through the setter of its type, or what stands in
  // for a missing one.
  void SetDefault();
  // When the field's numbering condition holds for its record, takes the
  // next number from the field's allocator and answers true.
  [[nodiscard]] bool ApplyNumberRule();

  // How the value goes out as an input parameter: its buffer, length
  // indicator and ODBC types. False for a type that has nothing to send.
  [[nodiscard]] bool SaveArgument(RoutineArgument& argument);
  // Binds the value as input parameter `number` on the main, then the
  // archive connection.
  [[nodiscard]] bool BindParameter(Database& main, Database& archive, std::uint16_t number, NSquemot::GeneralLog* log);
  // How a value of `field` comes as a result column: the C type it is
  // bound as and the bytes one row of it takes (a char-like or sized
  // binary value's own buffer size). A text or bin column is read after
  // the fetch instead (`deferred`); an unsupported type reads nothing
  // (`c_type` 0).
  struct ReadColumn {
    std::int16_t c_type = 0;
    std::size_t bytes = 0;
    bool deferred = false;
  };
  static ReadColumn ReadColumnOf(const FieldDefinition& field);
  // Binds the value to result column `column`; a text or bin column is put
  // on `deferred` for ReadDeferred after each fetch instead.
  [[nodiscard]] bool BindColumn(Database& database, std::uint16_t column, std::vector<TypedFieldValue*>& deferred,
                                NSquemot::GeneralLog* log);
  // After each fetch of a bound column: a char-like or sized binary length
  // the driver reports beyond the buffer (a cut value) becomes what the
  // buffer holds, and a time of day is put on the null date 1900-01-01.
  void FinishFetch();
  // Takes the value from a row fetched into a block instead: `element`
  // (`bytes` long) as the driver wrote it for a column bound as
  // ReadColumnOf says, `indicator` its length indicator; then as
  // FinishFetch.
  void TakeFetched(const unsigned char* element, std::size_t bytes, SQLLEN indicator);
  // The bytes of the buffer a char-like or sized binary value of `field`
  // keeps (its size as a result column too); 0 for the other types, whose
  // data is inline or grows with what they hold.
  static std::size_t FieldBufferBytes(const FieldDefinition& field);
  // Gives a value without a buffer yet `buffer`, FieldBufferBytes long, in
  // memory its record owns (the record's value block): the value never frees
  // it (the types that take one keep a buffer of their field's size, which
  // never grows). The record accounts the bytes, as it does the value's
  // (RowAccounted).
  void LendBuffer(unsigned char* buffer);
  // Marks a text or bin value for ReadDeferred from result column `column`.
  void DeferRead(std::uint16_t column) { length_ = column; }
  // Reads a deferred column after a fetch. On failure the statement is
  // reset, the value left null and false answered.
  [[nodiscard]] bool ReadDeferred(Database& database, NSquemot::GeneralLog* log);

  // Files a notice of the change for the user this messenger value names
  // (none for 0 with the setting msg_avoid_zero): the document type, the
  // document key, the field id and, below the root, the key of the nearest
  // table row, as XML attributes.
  void QueueChangeNotification(std::int64_t sender,
                               std::unordered_map<std::int64_t, std::vector<ChangeNotification>>& notifications);

  void ClearChangedFlag() { changed_ = 0; }
  FieldDefinition& field() const { return field_; }
  NodeRecord* record() const { return record_; }
  // The length indicator itself, for reads and binds.
  SQLLEN* LengthIndicator() { return &length_; }
  // The size of the owned buffer in bytes (0 when there is none).
  std::size_t Capacity() const { return capacity_; }

 private:
  // The buffer address kept in the first 8 data bytes.
  unsigned char* Buffer() const;
  void SetBuffer(unsigned char* buffer, std::size_t capacity);
  // Deletes the buffer unless it is lent; the address stays for the caller
  // to replace.
  void DropBuffer();
  void FreeBuffer();
  // Replaces the buffer by one of `bytes`, accounting the difference.
  void ReplaceBuffer(std::size_t bytes);
  // Makes sure a char-like or sized binary value has its buffer.
  void EnsureFieldBuffer();
  void AddMemory(std::int64_t bytes) const;
  std::size_t CharacterCount() const;
  bool IsPasswordField() const;
  // Stores a char-like text; `already_digested` skips the password digest.
  void StoreString(std::u16string_view text, bool digest_password);
  // Stores fixed-size data inline with its size as the length. Defined here
  // so that the copy of a known size compiles to a few moves, not a call.
  template <typename Data>
  void StoreInline(const Data& value) {
    static_assert(sizeof(Data) <= sizeof(data_));
    std::memcpy(data_.data(), &value, sizeof(Data));
    length_ = sizeof(Data);
  }
  void SetInitialFromDefault();
  bool ParseHex(std::u16string_view text, std::size_t limit, bool grow);
  // Parse and ToText of a bool, and of every other type: a bool's work is a
  // word and a store, which in one function with the timestamp and number
  // code would pay for that code's frame on every call.
  [[nodiscard]] bool ParseBool(std::u16string_view text);
  [[nodiscard]] bool ParseText(std::u16string_view text);
  void PrintBool(QString& out) const;
  void PrintText(QString& out) const;

  NodeRecord* record_;
  FieldDefinition& field_;
  alignas(8) std::array<unsigned char, 16> data_{};
  SQLLEN length_ = kNullLength;
  std::size_t capacity_ = 0;
  std::uint8_t changed_ = 0;
  std::uint8_t buffer_lent_ = 0;  // the buffer is the record's (LendBuffer)
  // The field's data type and scale, kept from construction so that parsing
  // and printing ask the definition nothing. A field's type and scale are
  // settled while definitions are read and linked, before any document
  // exists, and never change afterwards: a changed definition takes a new
  // definition context, whose documents (and values) are built afresh.
  std::uint8_t type_;
  std::uint16_t scale_;
};

}  // namespace vantorel
