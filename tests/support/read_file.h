#pragma once
// Reading a whole file back, for comparing what the code under test wrote.
#include <filesystem>
#include <string>

namespace vantorel::test_support {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace vantorel::test_support
