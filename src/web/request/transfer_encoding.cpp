/*
 * Matches the front of an encoding name against a small table and falls back to kTransferOther
 * when no word fits.
 */
#include "web/request/transfer_encoding.h"

#include <array>
#include <utility>

#include "foundation/text/ascii.h"

namespace vantorel {

uint8_t TransferEncodingCode(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, uint8_t>, 5> kWords{{
      {"binary", kTransferBinary},
      {"7bit", kTransferBinary},
      {"8bit", kTransferBinary},
      {"quoted-printable", kTransferQuotedPrintable},
      {"base64", kTransferBase64},
  }};
  for (const auto& [word, code] : kWords) {
    // Keeps text[i] below in range: "7bi" or an empty text is shorter than the word and cannot
    // match.
    if (text.size() < word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) same = NSquemot::ToLowerAscii(text[i]) == word[i];
    if (same) return code;
  }
  return kTransferOther;
}

}  // namespace vantorel
