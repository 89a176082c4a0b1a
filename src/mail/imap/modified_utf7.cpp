#include "mail/imap/modified_utf7.h"

#include <array>
#include <cstdint>

namespace vantorel {
namespace {

constexpr char kUtf7Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// The value of each Base64 character; kNotUtf7Base64 for every other byte.
constexpr std::uint8_t kNotUtf7Base64 = 0xFF;

constexpr std::array<std::uint8_t, 256> BuildUtf7DecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& value : table) value = kNotUtf7Base64;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kUtf7Alphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kUtf7DecodeTable = BuildUtf7DecodeTable();

// Appends the units of the segment [begin, end) (between '&' and '-') to
// `out`; false, with `out` as it was, when the segment is not whole units of
// modified Base64 (a leftover of six bits or more, or leftover bits that are
// not zero, also count as malformed).
bool DecodeUtf7Segment(const char* begin, const char* end, std::u16string& out) {
  if (begin == end) return false;
  const std::size_t kept = out.size();
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (const char* p = begin; p != end; ++p) {
    const std::uint8_t value = kUtf7DecodeTable[static_cast<unsigned char>(*p)];
    if (value == kNotUtf7Base64) {
      out.resize(kept);
      return false;
    }
    bits = (bits << 6) | value;
    bit_count += 6;
    if (bit_count >= 16) {
      bit_count -= 16;
      out.push_back(static_cast<char16_t>((bits >> bit_count) & 0xFFFF));
    }
  }
  if (bit_count >= 6 || (bits & ((1U << bit_count) - 1)) != 0) {
    out.resize(kept);
    return false;
  }
  return true;
}

bool StandsForItself(char16_t unit) { return unit >= 0x20 && unit <= 0x7E && unit != u'&'; }

}  // namespace

std::u16string DecodeModifiedUtf7(std::string_view name) {
  std::u16string out;
  out.reserve(name.size() + 2);
  const char* p = name.data();
  const char* const end = p + name.size();
  while (p != end) {
    if (*p != '&') {
      out.push_back(static_cast<unsigned char>(*p++));
      continue;
    }
    const char* close = p + 1;
    while (close != end && *close != '-') ++close;
    if (close == end) break;  // no closing '-': the rest is copied below
    if (close == p + 1) {
      out.push_back(u'&');
      p = close + 1;
    } else if (DecodeUtf7Segment(p + 1, close, out)) {
      p = close + 1;
    } else {
      out.push_back(u'&');  // not a segment: the '&' and what follows stay text
      ++p;
    }
  }
  for (; p != end; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

std::string EncodeModifiedUtf7(std::u16string_view name) {
  std::string out;
  out.reserve(name.size() + 8);
  std::size_t i = 0;
  while (i < name.size()) {
    const char16_t unit = name[i];
    if (StandsForItself(unit)) {
      out.push_back(static_cast<char>(unit));
      ++i;
      continue;
    }
    if (unit == u'&') {
      out += "&-";
      ++i;
      continue;
    }
    out.push_back('&');
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (; i < name.size() && !StandsForItself(name[i]) && name[i] != u'&'; ++i) {
      bits = (bits << 16) | name[i];
      bit_count += 16;
      while (bit_count >= 6) {
        bit_count -= 6;
        out.push_back(kUtf7Alphabet[(bits >> bit_count) & 0x3F]);
      }
    }
    if (bit_count > 0) out.push_back(kUtf7Alphabet[(bits << (6 - bit_count)) & 0x3F]);
    out.push_back('-');
  }
  return out;
}

std::u16string DecodeMailboxName(std::string_view server_name, char delimiter) {
  std::u16string decoded = DecodeModifiedUtf7(server_name);
  const auto separator = static_cast<char16_t>(static_cast<unsigned char>(delimiter));
  if (delimiter != 0 && !decoded.empty() && decoded.front() == separator) {
    decoded.front() = u'/';
  } else {
    decoded.insert(decoded.begin(), u'/');
  }
  if (delimiter != 0 && separator != u'/') {
    for (std::size_t i = 1; i < decoded.size(); ++i) {
      if (decoded[i] == separator) decoded[i] = u'/';
    }
  }
  return decoded;
}

}  // namespace vantorel
