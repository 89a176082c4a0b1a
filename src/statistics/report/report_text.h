#pragma once
// The UTF-8 text of one statistics report, built in one growing block that
// the reply Buffer then takes over without a copy. Literal pieces are copied
// as they are, numbers are formatted with std::to_chars, names are converted
// from UTF-16 and made safe for the place they go to.
#include <QString>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace NSquemot {
class Buffer;
}

namespace vantorel {

class ReportText {
 public:
  explicit ReportText(std::size_t initial_room);
  ReportText(const ReportText&) = delete;
  ReportText& operator=(const ReportText&) = delete;

  void Put(std::string_view piece) {
    Reserve(piece.size());
    std::memcpy(end_, piece.data(), piece.size());
    end_ += piece.size();
  }
  void PutUnsigned(uint64_t value) {
    Reserve(kLongestNumber);
    end_ = std::to_chars(end_, end_ + kLongestNumber, value).ptr;
  }
  void PutSigned(int64_t value) {
    Reserve(kLongestNumber);
    end_ = std::to_chars(end_, end_ + kLongestNumber, value).ptr;
  }
  // `<name>value</name>\n`: the pieces of a counter element.
  void PutCounter(std::string_view open, uint64_t value, std::string_view close) {
    Put(open);
    PutUnsigned(value);
    Put(close);
  }

  // An attribute value: markup characters become entities, tabs and line
  // ends character references (a reader would turn them into blanks), other
  // characters XML cannot hold "?" and lone surrogates U+FFFD.
  void PutEscaped(std::u16string_view text);
  void PutEscaped(const QString& text) {
    PutEscaped(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
  }
  // An element name: the text as it is when it is an XML name without a
  // colon, otherwise each character such a name cannot hold at its place
  // replaced by '_' (an empty text gives "_").
  void PutElementName(std::u16string_view name);

  std::size_t size() const { return static_cast<std::size_t>(end_ - block_.get()); }
  std::string_view View() const { return {block_.get(), size()}; }
  // Hands the text to `reply` as one segment; the writer is empty after.
  void MoveInto(NSquemot::Buffer& reply);

 private:
  static constexpr std::size_t kLongestNumber = 20;  // a sign and 19 digits, or 20 digits

  void Reserve(std::size_t more) {
    if (static_cast<std::size_t>(room_end_ - end_) < more) Grow(more);
  }
  void Grow(std::size_t more);
  void PutCodePoint(char32_t code_point);

  std::unique_ptr<char[]> block_;
  char* end_ = nullptr;
  char* room_end_ = nullptr;
};

}  // namespace vantorel
