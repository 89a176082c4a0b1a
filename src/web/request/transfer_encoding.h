#pragma once
// The code of a multipart part's Content-Transfer-Encoding.
#include <cstdint>
#include <string_view>

namespace vantorel {

inline constexpr uint8_t kTransferQuotedPrintable = 1;
inline constexpr uint8_t kTransferBinary = 2;  // also 7bit and 8bit
inline constexpr uint8_t kTransferBase64 = 3;
inline constexpr uint8_t kTransferOther = 255;

// Each known word is compared, without regard to case, over its own length
// only, so `text` may run on behind it ("base64; x" is base64); the words are
// tried in the order binary, 7bit, 8bit, quoted-printable, base64.
uint8_t TransferEncodingCode(std::string_view text);

}  // namespace vantorel
