#pragma once
// Committed golden texts beside a test: ExpectGoldenText compares `text`
// with the file <directory>/<relative> of the source tree, or writes the
// file when VANTOREL_UPDATE_GOLDEN=1 is in the environment, so that a change
// of a generated text shows as a diff in review.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "foundation/text/utf.h"
#include "read_file.h"

namespace vantorel::test_support {

// The texts of a statement list or a vector, one after the other with an
// empty line between them.
template <typename Texts>
std::u16string JoinedTexts(const Texts& texts) {
  std::u16string joined;
  for (const std::u16string& text : texts) {
    if (!joined.empty()) joined += u"\n\n";
    joined += text;
  }
  return joined;
}

inline void ExpectGoldenText(std::string_view directory, std::string_view relative, std::u16string_view text) {
  const std::filesystem::path path = std::filesystem::path(VANTOREL_SOURCE_DIR) / directory / relative;
  const std::string utf8 = NSquemot::ToUtf8(text);
  const char* update = std::getenv("VANTOREL_UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << utf8 << '\n';
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: run with VANTOREL_UPDATE_GOLDEN=1";
  EXPECT_EQ(ReadFile(path), utf8 + "\n") << "golden text " << relative;
}

}  // namespace vantorel::test_support
