#pragma once
// Windows code pages, kept as numbers, converted with iconv.
#include <cstdint>
#include <string>
#include <string_view>

namespace NSquemot {

// The code page that stands in for "the ANSI code page of the system".
inline constexpr uint32_t kAnsiCodePage = 1250;
inline constexpr uint32_t kUtf8CodePage = 65001;

// The iconv name of a code page, or null when iconv has no converter for it.
const char* IconvNameOfCodePage(uint32_t code_page);

// Converts bytes of `code_page` to UTF-16. A code page without a converter
// is read as kAnsiCodePage; a byte sequence the code page does not define
// becomes U+FFFD.
std::u16string CodePageToUtf16(uint32_t code_page, std::string_view bytes);

}  // namespace NSquemot
