#include "actions/crypto/crypto_formats.h"

#include <openssl/crypto.h>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstring>
#include <string_view>

#include "foundation/encoding/base64.h"
#include "foundation/encoding/hex_encoding.h"
#include "foundation/encoding/percent_encoding.h"
#include "foundation/encoding/xml_unescape.h"
#include "foundation/text/utf.h"

namespace vantorel {

namespace {

const char16_t* UnitsOfText(const QString& text) { return reinterpret_cast<const char16_t*>(text.utf16()); }

#if defined(__x86_64__)

bool Avx2Available() {
  static const bool kAvailable = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return kAvailable;
}

// CopyAsciiBlocks thirty-two units at a time, which halves its cost where a
// digest reads the text as it is copied.
__attribute__((target("avx2"))) std::size_t CopyAsciiBlocksAvx2(const char16_t* units, std::size_t count, char* out,
                                                                bool& ampersand) {
  constexpr std::size_t kBlock = 32;
  const __m256i high_bits = _mm256_set1_epi16(static_cast<int16_t>(0xFF80));
  const __m256i ampersands = _mm256_set1_epi8('&');
  __m256i seen = _mm256_setzero_si256();
  std::size_t done = 0;
  while (done + kBlock <= count) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + done));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + done + 16));
    if (_mm256_testz_si256(_mm256_or_si256(low, high), high_bits) == 0) break;
    // The pack works within each 128-bit lane: the permutation puts the
    // four eight-byte groups back in order.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
    seen = _mm256_or_si256(seen, _mm256_cmpeq_epi8(bytes, ampersands));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), bytes);
    done += kBlock;
  }
  if (_mm256_testz_si256(seen, seen) == 0) ampersand = true;
  return done;
}

#endif

// Copies the ASCII units at the start of `units` (at most `count`) as bytes
// into `out`, sixteen at a time; answers how many it copied, and sets
// `ampersand` when one of them is "&" (so that text without references
// needs no second pass).
std::size_t CopyAsciiBlocks(const char16_t* units, std::size_t count, char* out, bool& ampersand) {
  constexpr std::size_t kBlock = 16;
  std::size_t done = 0;
#if defined(__x86_64__)
  if (Avx2Available()) done = CopyAsciiBlocksAvx2(units, count, out, ampersand);
#endif
#if defined(__SSE2__)
  const __m128i high_bits = _mm_set1_epi16(static_cast<int16_t>(0xFF80));
  const __m128i ampersands = _mm_set1_epi16(static_cast<int16_t>(u'&'));
  const __m128i zero = _mm_setzero_si128();
  __m128i seen = zero;
  while (done + kBlock <= count) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + done));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + done + 8));
    const __m128i wide = _mm_and_si128(_mm_or_si128(low, high), high_bits);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, zero)) != 0xFFFF) break;
    seen = _mm_or_si128(seen, _mm_or_si128(_mm_cmpeq_epi16(low, ampersands), _mm_cmpeq_epi16(high, ampersands)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), _mm_packus_epi16(low, high));
    done += kBlock;
  }
  if (_mm_movemask_epi8(seen) != 0) ampersand = true;
#else
  while (done + kBlock <= count) {
    char16_t any = 0;
    for (std::size_t k = 0; k < kBlock; ++k) any |= units[done + k];
    if (any >= 0x80) break;
    for (std::size_t k = 0; k < kBlock; ++k) {
      out[done + k] = static_cast<char>(units[done + k]);
      ampersand = ampersand || units[done + k] == u'&';
    }
    done += kBlock;
  }
#endif
  return done;
}

// UTF-8 of `count` units into `out`, which holds count * 3 bytes; answers the
// bytes written and sets `ampersand` when the text holds "&". ASCII, the
// common case by far, is copied in blocks without decoding.
std::size_t Utf8Into(const char16_t* units, std::size_t count, char* out, bool& ampersand) {
  std::size_t written = 0;
  std::size_t i = 0;
  while (i < count) {
    const std::size_t ascii = CopyAsciiBlocks(units + i, count - i, out + written, ampersand);
    i += ascii;
    written += ascii;
    if (i == count) break;
    if (units[i] < 0x80) {
      ampersand = ampersand || units[i] == u'&';
      out[written++] = static_cast<char>(units[i++]);
      continue;
    }
    std::size_t run = i + 1;
    while (run < count && units[run] >= 0x80) ++run;
    written += static_cast<std::size_t>(NSquemot::Utf16ToUtf8(units + i, static_cast<int64_t>(run - i), out + written,
                                                              static_cast<int64_t>((run - i) * 3)));
    i = run;
  }
  return written;
}

// The UTF-8 of `count` units in a new array (its length answered), sized
// for the text as it is: ASCII takes one allocation of `count` bytes, and
// only a text with other characters moves to one of count * 3.
std::size_t Utf8Array(const char16_t* units, std::size_t count, std::unique_ptr<char[]>& out, bool& ampersand) {
  out = std::make_unique_for_overwrite<char[]>(count + 1);
  std::size_t ascii = CopyAsciiBlocks(units, count, out.get(), ampersand);
  while (ascii < count && units[ascii] < 0x80) {
    ampersand = ampersand || units[ascii] == u'&';
    out[ascii] = static_cast<char>(units[ascii]);
    ++ascii;
  }
  if (ascii == count) return count;
  auto wider = std::make_unique_for_overwrite<char[]>(count * 3 + 1);
  std::memcpy(wider.get(), out.get(), ascii);
  out = std::move(wider);
  return ascii + Utf8Into(units + ascii, count - ascii, out.get() + ascii, ampersand);
}

// The UTF-8 of a key text with entities decoded, terminated by a zero byte
// that is not counted.
void KeyTextUtf8(const QString& text, SecretBytes& out) {
  const auto count = static_cast<std::size_t>(text.size());
  out.Reset(count * 3 + 1);
  bool ampersand = false;
  const std::size_t length = Utf8Into(UnitsOfText(text), count, out.chars(), ampersand);
  const auto unescaped =
      static_cast<std::size_t>(NSquemot::XmlUnescapeInPlace(out.chars(), static_cast<int64_t>(length)));
  out.data()[unescaped] = 0;
  out.Truncate(unescaped + 1);
}

}  // namespace

PlainTextBlocks::PlainTextBlocks(const QString& text)
    : units_(UnitsOfText(text)), count_(static_cast<std::size_t>(text.size())) {}

std::string_view PlainTextBlocks::Next() {
  if (holds_reference_ || done_ == count_) return {};
  std::size_t end = done_ + kBlockUnits < count_ ? done_ + kBlockUnits : count_;
  // A surrogate pair stays in one block: apart, each half would become U+FFFD.
  if (end < count_ && units_[end - 1] >= 0xD800 && units_[end - 1] <= 0xDBFF) --end;
  bool ampersand = false;
  const std::size_t length = Utf8Into(units_ + done_, end - done_, block_.data(), ampersand);
  done_ = end;
  if (ampersand) {
    holds_reference_ = true;
    return {};
  }
  return {block_.data(), length};
}

CryptoFormat CryptoFormatFromName(const QString& name) {
  static constexpr std::array<std::pair<std::string_view, CryptoFormat>, 8> kNames = {
      {{"plain", CryptoFormat::kPlain},
       {"base64", CryptoFormat::kBase64},
       {"unicode", CryptoFormat::kUnicode},
       {"hex", CryptoFormat::kHex},
       {"url", CryptoFormat::kUrl},
       {"jwt", CryptoFormat::kJwt},
       {"xml", CryptoFormat::kXml},
       {"json", CryptoFormat::kJson}}};
  const QString lower = name.toLower();
  for (const auto& [text, format] : kNames) {
    if (lower == QLatin1String(text.data(), static_cast<int>(text.size()))) return format;
  }
  return CryptoFormat::kNone;
}

bool DecodeKeyText(const QString& text, CryptoFormat format, SecretBytes& out) {
  if (format == CryptoFormat::kUnicode) {
    const auto count = static_cast<std::size_t>(text.size());
    SecretBytes units;
    units.Reset(count * 2);
    if (count > 0) std::memcpy(units.data(), text.utf16(), count * 2);
    // The units are char16_t values laid out little-endian, as the key bytes
    // are to be; the entity decoding works on them in a copy of their own.
    std::u16string wide(count, u'\0');
    std::memcpy(wide.data(), units.data(), count * 2);
    const auto decoded =
        static_cast<std::size_t>(NSquemot::XmlUnescapeInPlaceW(wide.data(), static_cast<int64_t>(count)));
    if (decoded > 0) std::memcpy(units.data(), wide.data(), decoded * 2);
    OPENSSL_cleanse(wide.data(), count * 2);
    units.Truncate(decoded * 2);
    out.Take(units);
    return !out.empty();
  }
  SecretBytes utf8;
  KeyTextUtf8(text, utf8);
  const std::size_t length = utf8.size() - 1;  // without the terminator
  switch (format) {
    case CryptoFormat::kPlain:
      utf8.Truncate(length);
      out.Take(utf8);
      return !out.empty();
    case CryptoFormat::kBase64: {
      const int64_t room = NSquemot::Base64DecodedLength(static_cast<int64_t>(length));
      out.Reset(static_cast<std::size_t>(room > 0 ? room : 0));
      const int64_t count = NSquemot::Base64Decode(utf8.chars(), static_cast<int64_t>(length), out.data(), room, false);
      out.Truncate(count > 0 ? static_cast<std::size_t>(count) : 0);
      return count > 0;
    }
    case CryptoFormat::kHex: {
      out.Reset(length / 2);
      const int64_t count = NSquemot::HexDecode(utf8.chars(), out.data(), static_cast<int64_t>(length / 2));
      // Every pair must be digits; a lone last digit is left over.
      if (count < 0 || static_cast<std::size_t>(count) != length / 2) return false;
      return count > 0;
    }
    case CryptoFormat::kUrl: {
      const int64_t count = NSquemot::UrlDecodeInPlace(utf8.chars(), static_cast<int64_t>(length));
      utf8.Truncate(count > 0 ? static_cast<std::size_t>(count) : 0);
      out.Take(utf8);
      return count > 0;
    }
    default:
      return false;
  }
}

DataDecoding DecodeDataText(const QString& text, CryptoFormat format, uint8_t jwt_part, std::unique_ptr<char[]>& out,
                            std::size_t& length) {
  const char16_t* units = UnitsOfText(text);
  const auto count = static_cast<std::size_t>(text.size());
  length = 0;
  switch (format) {
    case CryptoFormat::kPlain:
    case CryptoFormat::kUrl: {
      bool ampersand = false;
      const std::size_t utf8 = Utf8Array(units, count, out, ampersand);
      int64_t decoded = static_cast<int64_t>(utf8);
      if (format == CryptoFormat::kUrl) {
        decoded = NSquemot::UrlDecodeInPlace(out.get(), decoded);
      } else if (ampersand) {
        decoded = NSquemot::XmlUnescapeInPlace(out.get(), decoded);
      }
      length = static_cast<std::size_t>(decoded > 0 ? decoded : 0);
      return DataDecoding::kOk;
    }
    case CryptoFormat::kUnicode:
      out = std::make_unique_for_overwrite<char[]>(count * 2 + 1);
      if (count > 0) std::memcpy(out.get(), units, count * 2);
      length = count * 2;
      return DataDecoding::kOk;
    case CryptoFormat::kBase64: {
      const int64_t room = NSquemot::Base64DecodedLength(static_cast<int64_t>(count));
      out = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(room > 0 ? room : 0) + 1);
      const int64_t decoded = NSquemot::Base64DecodeW(units, static_cast<int64_t>(count), out.get(), room, false);
      if (decoded <= 0) return DataDecoding::kBadParameter;
      length = static_cast<std::size_t>(decoded);
      return DataDecoding::kOk;
    }
    case CryptoFormat::kHex: {
      out = std::make_unique_for_overwrite<char[]>(count / 2 + 1);
      // utf16() is zero-terminated, as the decoder needs.
      const int64_t decoded = NSquemot::HexDecodeW(units, out.get(), static_cast<int64_t>(count / 2));
      if (decoded < 0 || static_cast<std::size_t>(decoded) != count / 2) return DataDecoding::kBadParameter;
      length = count / 2;
      return DataDecoding::kOk;
    }
    case CryptoFormat::kJwt: {
      // Part 0 and 1 are the text before the first dot, part N the text
      // after the (N-1)-th dot; past the last dot, the last part.
      const std::u16string_view whole(units, count);
      std::size_t begin = 0;
      for (unsigned dot = 1; dot < jwt_part; ++dot) {
        const std::size_t next = whole.find(u'.', begin);
        if (next == std::u16string_view::npos) break;
        begin = next + 1;
      }
      std::size_t end = whole.find(u'.', begin);
      if (end == std::u16string_view::npos) end = count;
      const std::size_t part_length = end - begin;
      const std::size_t room = part_length * 3 / 4;
      out = std::make_unique_for_overwrite<char[]>(room + 1);
      const int64_t decoded = part_length == 0
                                  ? 0
                                  : NSquemot::Base64DecodeW(units + begin, static_cast<int64_t>(part_length), out.get(),
                                                            static_cast<int64_t>(room), true);
      length = static_cast<std::size_t>(decoded > 0 ? decoded : 0);
      return DataDecoding::kOk;
    }
    default:
      return DataDecoding::kBadParameter;
  }
}

}  // namespace vantorel
