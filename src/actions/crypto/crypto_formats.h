#pragma once
// The formats of encrypt, decrypt, cnthash and convert: how a key, an init
// or the data is read from its text, by the format's name.
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "actions/crypto/secret_bytes.h"

namespace vantorel {

enum class CryptoFormat : uint8_t { kPlain, kBase64, kUnicode, kHex, kUrl, kJwt, kXml, kJson, kNone };

// The format a name gives after lower-casing ("plain", "base64", "unicode",
// "hex", "url", "jwt", "xml", "json"); kNone for any other text.
CryptoFormat CryptoFormatFromName(const QString& name);

// A key or init text as bytes: plain, base64, unicode, hex or url (any other
// format answers false). Every form but unicode is the UTF-8 of the text
// with XML entities decoded once more; Base64 is accepted padded or not, at
// its decoded length; hex must be digit pairs up to a lone last character;
// a url text with a bad escape, or a text that decodes to nothing, answers
// false.
[[nodiscard]] bool DecodeKeyText(const QString& text, CryptoFormat format, SecretBytes& out);

enum class DataDecoding : uint8_t { kOk, kBadParameter };

// The data text as bytes by the input format (plain, base64, unicode, hex,
// url or jwt), in a new array (`length` of them) that the result of convert
// takes over as it is. kBadParameter for Base64 that decodes to nothing and
// for hex that is not digit pairs up to a lone last character; a url text
// with a bad escape, and a jwt part that is no Base64, give no bytes.
// `jwt_part` is the part number's low 8 bits.
[[nodiscard]] DataDecoding DecodeDataText(const QString& text, CryptoFormat format, uint8_t jwt_part,
                                          std::unique_ptr<char[]>& out, std::size_t& length);

// The UTF-8 of a plain data text in blocks, for a reader such as a digest
// that needs no copy of the whole text: each Next() makes the following
// block, empty at the end. A text holding "&" needs its entities decoded
// over the whole of it (DecodeDataText): Next() then stops early with
// holds_reference() set. The text must outlive the reader.
class PlainTextBlocks {
 public:
  explicit PlainTextBlocks(const QString& text);
  PlainTextBlocks(const PlainTextBlocks&) = delete;
  PlainTextBlocks& operator=(const PlainTextBlocks&) = delete;

  std::string_view Next();
  bool holds_reference() const { return holds_reference_; }

 private:
  // Units a block takes: its UTF-8 stays in the first-level cache while the
  // reader consumes it.
  static constexpr std::size_t kBlockUnits = 4096;

  const char16_t* units_;
  std::size_t count_;
  std::size_t done_ = 0;
  bool holds_reference_ = false;
  std::array<char, kBlockUnits * 3> block_;  // written before it is read
};

}  // namespace vantorel
