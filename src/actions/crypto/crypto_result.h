#pragma once
// The result of encrypt, decrypt, cnthash and convert while the output
// chain runs, and how it goes into the reply.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace NSquemot {
class Buffer;
}

namespace vantorel {

enum class ResultForm : uint8_t {
  kRaw,     // bytes
  kNarrow,  // UTF-8 text
  kWide,    // UTF-16 text
};

// What the reply may take of the result as it stands.
enum class ResultMarkup : uint8_t {
  kUnchecked,  // any bytes: escaped, and made valid UTF-8, in the reply
  kAscii,      // last made by base64, hex or url: nothing to escape
  kEscaped,    // last made by xml: holds no markup
  kJsn,        // last made by json: well-formed markup, kept in the content form
};

class CryptoResult {
 public:
  // Raw bytes, owned: a copy of the data, or what a cipher or digest made.
  CryptoResult(std::unique_ptr<char[]> bytes, std::size_t length) : bytes_(std::move(bytes)), length_(length) {}
  CryptoResult(std::unique_ptr<unsigned char[]> bytes, std::size_t length) : made_(std::move(bytes)), length_(length) {}

  // Runs the steps of `chain` (lower-cased) one after another: each step is
  // the format name the rest starts with, blanks around it skipped; a text
  // that starts with no step's name ends the chain.
  void RunOutputChain(std::u16string_view chain);

  // `<NAME type="ok" value="RESULT"/>` or `<NAME type="ok">RESULT</NAME>`.
  void WriteReply(NSquemot::Buffer& reply, const char* name, bool attribute_form);

  ResultForm form() const { return form_; }
  std::size_t length() const { return length_; }

 private:
  void Replace(std::unique_ptr<char[]> bytes, std::size_t length, ResultForm form, ResultMarkup markup);
  const char16_t* Units() const { return reinterpret_cast<const char16_t*>(units_.get()); }
  std::size_t UnitCount() const { return length_ / 2; }
  const char* Bytes() const {
    if (form_ == ResultForm::kWide) return reinterpret_cast<const char*>(units_.get());
    return made_ ? reinterpret_cast<const char*>(made_.get()) : bytes_.get();
  }

  void Base64Step();
  void HexStep();
  void UrlStep();
  void XmlStep();
  void JsonStep();
  void PlainStep();
  void UnicodeStep();

  // Raw and narrow results in `bytes_` (or, as a cipher or digest made them,
  // in `made_`, which is never handed to the reply: every step and the
  // escaping write anew); wide ones in `units_` (the byte length may be odd
  // when raw bytes were only marked as wide).
  std::unique_ptr<char[]> bytes_;
  std::unique_ptr<unsigned char[]> made_;
  std::unique_ptr<char16_t[]> units_;
  std::size_t length_ = 0;  // bytes
  ResultForm form_ = ResultForm::kRaw;
  ResultMarkup markup_ = ResultMarkup::kUnchecked;
};

}  // namespace vantorel
