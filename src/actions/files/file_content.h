#pragma once
// What the file actions write: the words of their file-type codes, the
// code-page words of requests and the bytes of a content in a code page.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

// Code pages carried with a content besides the numbered ones.
inline constexpr int32_t kCodePageUtf16 = -1;  // UTF-16 units written as they are
inline constexpr int32_t kCodePageBytes = -2;  // the content is bytes already

// "hex", "xml", "pdf", "csv", "txt", "base64", "json" for 0-6, "raw" for
// 252-254; empty for any other code.
std::string_view FileTypeName(uint32_t code);

// "acp" 0, "utf8" 65001, "utf16" -1 or a signed 32-bit decimal number;
// `fallback` for anything else.
int32_t ReadCodePageWord(std::u16string_view word, int32_t fallback);

// A content as the dispatcher hands it over: text, or with kCodePageBytes
// the bytes.
struct FileContent {
  std::u16string_view text;
  std::string_view bytes;
};

// The bytes of `content` in `code_page` into `bytes`, which views the
// content itself where no conversion is needed and `storage` otherwise:
// kCodePageUtf16 writes the units as they are (two bytes each, no byte-order
// mark), kCodePageBytes the bytes, 0 the ANSI code page, any other number
// that code page, with "?" for a character it cannot hold. False for a
// number iconv has no converter for.
[[nodiscard]] bool EncodeFileContent(const FileContent& content, int32_t code_page, std::string& storage,
                                     std::string_view& bytes);

}  // namespace vantorel
