#include "services/actions/transform_input.h"

#include <QString>
#include <cstring>
#include <memory>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/base64.h"
#include "foundation/encoding/hex_encoding.h"
#include "foundation/encoding/inner_xml.h"
#include "foundation/encoding/percent_encoding.h"

namespace vantorel {

namespace {

bool IsBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the text is Base64 the decoder reads whole: letters, white space
// anywhere, "=" only after the last letter, and letters that make whole
// bytes (a lone letter in the last group carries none).
bool IsWholeBase64(const char* text, size_t length) {
  size_t letters = 0;
  bool padding = false;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (IsBase64Letter(c)) {
      if (padding) return false;
      ++letters;
    } else if (c == '=') {
      padding = true;
    } else if (!IsXmlSpace(c)) {
      return false;
    }
  }
  return letters % 4 != 1;
}

// Digit pairs decoded over the text itself, until a pair that does not
// start with a digit; `whole` is cleared when a pair has a digit only in its
// first place. Answers the bytes decoded before that.
size_t HexDecodeInPlace(char* text, size_t length, bool& whole) {
  size_t written = 0;
  for (size_t i = 0; i < length; i += 2) {
    const int high = NSquemot::HexDigitValue(static_cast<unsigned char>(text[i]));
    if (high < 0) break;
    const int low = i + 1 < length ? NSquemot::HexDigitValue(static_cast<unsigned char>(text[i + 1])) : -1;
    if (low < 0) {
      whole = false;
      break;
    }
    text[written++] = static_cast<char>((high << 4) | low);
  }
  return written;
}

}  // namespace

DataCoding InputCodingOf(const QDomElement& input) {
  if (input.isNull() || !input.hasAttribute(QStringLiteral("encode"))) return DataCoding::kNone;
  const QString coding = input.attribute(QStringLiteral("encode")).toLower();
  if (coding == QStringLiteral("hex")) return DataCoding::kHex;
  if (coding == QStringLiteral("base64")) return DataCoding::kBase64;
  if (coding == QStringLiteral("url")) return DataCoding::kUrl;
  return DataCoding::kNone;
}

DataCoding OutputCodingOf(const QDomElement& transform) {
  const QString coding = transform.attribute(QStringLiteral("encode"));
  if (coding.compare(QStringLiteral("base64"), Qt::CaseInsensitive) == 0) return DataCoding::kBase64;
  if (coding == QStringLiteral("hex")) return DataCoding::kHex;
  if (coding == QStringLiteral("url")) return DataCoding::kUrl;
  return DataCoding::kNone;
}

std::string InputInnerText(const QDomElement& input) {
  if (input.isNull()) return {};
  return NSquemot::InnerXml(input).toStdString();
}

bool DecodeInputText(const std::string& text, DataCoding coding, NSquemot::Buffer& data) {
  if (text.empty()) return true;
  const size_t length = text.size();
  auto block = std::make_unique<char[]>(length + 1);
  char* start = block.get();
  std::memcpy(start, text.data(), length);
  start[length] = '\0';
  int64_t decoded = static_cast<int64_t>(length);
  bool whole = true;
  switch (coding) {
    case DataCoding::kNone:
      break;
    case DataCoding::kHex: {
      const size_t bytes = HexDecodeInPlace(start, length, whole);
      // Every character belongs to a whole pair: a lone last character,
      // digit or not, is a failure.
      whole = whole && bytes * 2 == length;
      decoded = static_cast<int64_t>(bytes);
      break;
    }
    case DataCoding::kBase64:
      // The decoder reads each letter before it writes the bytes it
      // completes, never beyond it: it may write over its own text.
      if (!IsWholeBase64(start, length)) {
        decoded = 0;
        whole = false;
      } else {
        decoded =
            NSquemot::Base64Decode(start, static_cast<int64_t>(length), start, static_cast<int64_t>(length), false);
      }
      break;
    case DataCoding::kUrl:
      decoded = NSquemot::UrlDecodeInPlace(start, static_cast<int64_t>(length));
      break;
  }
  if (decoded > 0) data.AppendOwned(std::move(block), static_cast<int64_t>(length + 1), start + decoded);
  return whole;
}

void EncodeOutput(NSquemot::Buffer& data, DataCoding coding) {
  switch (coding) {
    case DataCoding::kNone:
      return;
    case DataCoding::kHex:
      data.HexEncode();
      return;
    case DataCoding::kBase64:
      data.Base64Encode();
      return;
    case DataCoding::kUrl:
      data.UrlEncode();
      return;
  }
}

}  // namespace vantorel
