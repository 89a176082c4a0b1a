/*
 * Adds the pairs of a text file to a map line by line; entries the map held before the call win
 * over the file's.
 */
#include "foundation/text/key_value_file.h"

#include <fstream>

#include "foundation/text/text_trim.h"

namespace NSquemot {

bool ReadKeyValueFile(const char* path, KeyValueMap& map) {
  if (path == nullptr) return false;
  std::ifstream file(path);
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    // Trimming also drops a CR left over from a CRLF line end.
    Trim(StripComment(line));
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    // "a = b = c" gives key "a" and value "b = c"; "=x" is stored under an empty key.
    map.try_emplace(std::move(TrimRight(key)), std::move(TrimLeft(value)));
  }
  return true;
}

}  // namespace NSquemot
