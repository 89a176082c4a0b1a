/*
 * Copies the stream buffer in binary mode; a file that does not open leaves the string empty.
 */
#include "read_file.h"

#include <fstream>
#include <sstream>

namespace vantorel::test_support {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace vantorel::test_support
