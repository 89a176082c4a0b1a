/*
 * Converts between UTF-8 and UTF-16 one code point at a time. AppendUtf8 joins surrogate pairs and
 * passes code points to EncodeUtf8; AppendUtf16 takes them from DecodeUtf8 and splits those above
 * U+FFFF into pairs. Both handle ASCII directly, and the remaining conversions are wrappers around
 * these two.
 */
#include "foundation/text/utf.h"

#include <cstring>

namespace NSquemot {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    // The 20 bits left after the subtraction are split in halves: U+1F600 leaves F600, which gives
    // D83D and DE00.
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

// Needs room for up to 4 bytes at out and writes no terminator. The value is not checked here;
// AppendUtf8 replaces lone surrogates before the call. U+20AC gives E2 82 AC.
int EncodeUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Needs p before end, since the lead byte is read at once. A failure skips only that byte, so the
// next one is tried as a new lead: E2 41 gives U+FFFD and then A.
char32_t DecodeUtf8(const char*& p, const char* end) {
  const auto lead = static_cast<unsigned char>(*p);
  if (lead < 0x80) {
    ++p;
    return lead;
  }
  int extra;
  char32_t cp;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    // The minimum is the smallest value that needs this many bytes. It exposes overlong forms: C0
    // AF decodes to 2F, which is below 80.
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++p;
    return kReplacementCharacter;
  }
  // The sequence takes extra + 1 bytes, so this check keeps the loop below from reading past end.
  if (end - p <= extra) {
    ++p;
    return kReplacementCharacter;
  }
  for (int i = 1; i <= extra; ++i) {
    const auto byte = static_cast<unsigned char>(p[i]);
    if (!IsContinuation(byte)) {
      ++p;
      return kReplacementCharacter;
    }
    cp = (cp << 6) | (byte & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++p;
    return kReplacementCharacter;
  }
  p += extra + 1;
  return cp;
}

void AppendUtf8(std::string& out, std::u16string_view text) {
  out.reserve(out.size() + text.size());
  char bytes[4];
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Reverses the split in AppendCodePoint: D83D DE00 gives 10000 + F400 + 200 = 1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacementCharacter;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else {
      out.append(bytes, EncodeUtf8(cp, bytes));
    }
  }
}

void AppendUtf16(std::u16string& out, std::string_view text) {
  // No input yields more units than it has bytes (4 bytes make 2 units), so this reserve covers
  // the whole loop.
  out.reserve(out.size() + text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      out.push_back(static_cast<char16_t>(*p++));
    } else {
      AppendCodePoint(out, DecodeUtf8(p, end));
    }
  }
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  AppendUtf8(out, text);
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  AppendUtf16(out, text);
  return out;
}

int64_t Utf16ToUtf8(const char16_t* text, int64_t count, char* out, int64_t out_size) {
  if (count < 0) {
    count = 0;
    while (text[count] != 0) ++count;
  }
  std::string bytes;
  AppendUtf8(bytes, std::u16string_view(text, static_cast<std::size_t>(count)));
  // The text is converted in full before out is touched, so a result that does not fit leaves out
  // unchanged. An empty text answers 0 too.
  if (static_cast<int64_t>(bytes.size()) > out_size) return 0;
  bytes.copy(out, bytes.size());
  return static_cast<int64_t>(bytes.size());
}

}  // namespace NSquemot
