/*
 * Decoding scans for "=?", copies what lies between words, and turns each word's payload first
 * into raw bytes and then, through its charset, into UTF-8. One flag carries over from word to
 * word to decide whether the white space between them is kept. Encoding works the other way on a
 * whole text, which becomes either a plain copy or a single Base64 word.
 */
#include "foundation/encoding/mime_words.h"

#include <algorithm>
#include <cstring>

#include "foundation/encoding/base64.h"
#include "foundation/encoding/charset_table.h"
#include "foundation/encoding/code_page.h"
#include "foundation/encoding/quoted_printable.h"
#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

constexpr std::string_view kEncodedPrefix = "=?UTF-8?B?";
constexpr std::string_view kEncodedSuffix = "?=";

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsAllSpace(std::string_view text) { return std::all_of(text.begin(), text.end(), IsAsciiSpace); }

// Decodes the payload of one word by its letter; false when it is broken.
bool DecodePayload(char letter, std::string_view payload, std::string& bytes) {
  if (letter == 'B' || letter == 'b') {
    bytes.resize(payload.size());
    const int64_t count = Base64Decode(payload.data(), static_cast<int64_t>(payload.size()), bytes.data(), -1, false);
    bytes.resize(static_cast<size_t>(count));
    // An empty payload decodes to no bytes and so counts as broken here.
    return count > 0;
  }
  bytes.assign(payload);
  // Underscores stand for spaces in this encoding. They are replaced before decoding, so that an
  // underscore written as =5F survives.
  std::replace(bytes.begin(), bytes.end(), '_', ' ');
  int64_t length = 0;
  if (!QuotedPrintableDecode(bytes.data(), static_cast<int64_t>(bytes.size()), &length, false)) return false;
  bytes.resize(static_cast<size_t>(length));
  return true;
}

}  // namespace

std::optional<std::string> DecodeMimeWords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t position = 0;
  bool after_decoded_word = false;
  std::string bytes;
  for (;;) {
    const size_t start = text.find("=?", position);
    if (start == std::string_view::npos) break;
    const std::string_view between = text.substr(position, start - position);
    // "=?UTF-8?Q?a?= =?UTF-8?Q?b?=" gives "ab", but "=?UTF-8?Q?a?= b" gives "a b", since the tail
    // after the last word is appended whole.
    if (!(after_decoded_word && IsAllSpace(between))) out.append(between);
    after_decoded_word = false;

    const size_t charset_end = text.find('?', start + 2);
    // The encoding must be exactly one character between two question marks.
    if (charset_end == std::string_view::npos || charset_end + 2 >= text.size() || text[charset_end + 2] != '?')
      return std::nullopt;
    const char letter = text[charset_end + 1];
    const size_t payload_start = charset_end + 3;
    // The search starts at the payload, because in "?Q?=41?=" the question mark before the payload
    // and its first "=" would look like the end.
    const size_t word_end = text.find("?=", payload_start);
    if (word_end == std::string_view::npos) return std::nullopt;
    // A word that holds the start of another one: move on by one byte.
    const size_t inner = text.substr(0, word_end).find("=?", start + 2);
    if (inner != std::string_view::npos) {
      out.push_back(text[start]);
      position = start + 1;
      continue;
    }
    position = word_end + kEncodedSuffix.size();
    if (letter != 'B' && letter != 'b' && letter != 'Q' && letter != 'q') {
      // The word is copied raw, and the flag is already cleared, so white space after it is kept.
      out.append(text.substr(start, position - start));
      continue;
    }
    if (!DecodePayload(letter, text.substr(payload_start, word_end - payload_start), bytes)) return std::nullopt;
    uint32_t code_page = CharsetTable::Get().CodePage(text.substr(start + 2, charset_end - start - 2));
    if (code_page == 0) code_page = kAnsiCodePage;
    if (code_page == kUtf8CodePage) {
      out.append(bytes);
    } else {
      AppendUtf8(out, CodePageToUtf16(code_page, bytes));
    }
    after_decoded_word = true;
  }
  out.append(text.substr(position));
  return out;
}

int64_t EncodeMimeWord(const char* bytes, int64_t length, char* out, const char* specials) {
  if (length == -1) length = static_cast<int64_t>(std::strlen(bytes));
  const std::string_view text(bytes, static_cast<size_t>(length));
  // strchr also finds the terminator of specials, so a zero byte is excluded first; otherwise it
  // would count as special.
  const bool plain = std::none_of(text.begin(), text.end(), [specials](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || (specials && c != 0 && std::strchr(specials, c));
  });
  if (plain) {
    // No terminator is written; the caller goes by the answered length.
    if (out) std::memcpy(out, bytes, text.size());
    return length;
  }
  const int64_t encoded = Base64EncodedLength(length, false, 0, 0);
  // The two UTF-8 bytes of "é" take 4 Base64 characters, which with the 10-byte prefix and 2-byte
  // suffix makes 16.
  const auto total = static_cast<int64_t>(kEncodedPrefix.size() + kEncodedSuffix.size()) + encoded;
  if (out) {
    std::memcpy(out, kEncodedPrefix.data(), kEncodedPrefix.size());
    Base64Encode(bytes, length, out + kEncodedPrefix.size(), -1, false, 0);
    // The suffix is placed by the computed length, so the settings given to Base64EncodedLength
    // and Base64Encode have to agree.
    std::memcpy(out + kEncodedPrefix.size() + encoded, kEncodedSuffix.data(), kEncodedSuffix.size());
  }
  return total;
}

}  // namespace NSquemot
