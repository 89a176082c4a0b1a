#include "platform/memory_figures.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace NSquemot {
namespace {

constexpr uint64_t kBytesPerKib = 1024;

struct FigureField {
  std::string_view key;  // with its colon
  uint64_t* value;
  bool required;
  bool found = false;
};

// "Key:   12345 kB": the number after the key, in bytes. False for a number
// that does not parse, lacks its unit or does not fit in bytes.
bool ParseKibValue(std::string_view rest, uint64_t& bytes) {
  const std::size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  rest.remove_prefix(start);
  uint64_t kib = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
  if (error != std::errc() || end == rest.data()) return false;
  std::string_view unit(end, rest.data() + rest.size() - end);
  while (!unit.empty() && (unit.back() == '\n' || unit.back() == ' ')) unit.remove_suffix(1);
  while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
  if (unit != "kB") return false;
  if (kib > UINT64_MAX / kBytesPerKib) return false;
  bytes = kib * kBytesPerKib;
  return true;
}

// Fills the fields from the lines of `path`; false when the file cannot be
// read, a required field is missing or any named field is malformed.
bool ReadFigureFields(const char* path, FigureField* fields, std::size_t count) {
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  char line[256];
  bool well_formed = true;
  while (well_formed && std::fgets(line, sizeof line, file) != nullptr) {
    const std::string_view text(line, std::strlen(line));
    for (std::size_t i = 0; i < count; ++i) {
      FigureField& field = fields[i];
      if (!text.starts_with(field.key)) continue;
      well_formed = ParseKibValue(text.substr(field.key.size()), *field.value);
      field.found = true;
      break;
    }
  }
  std::fclose(file);
  if (!well_formed) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (fields[i].required && !fields[i].found) return false;
  }
  return true;
}

}  // namespace

bool ReadSystemMemoryFigures(const char* path, SystemMemoryFigures& figures) {
  SystemMemoryFigures read;
  FigureField fields[] = {{"MemTotal:", &read.total_physical, true},
                          {"MemAvailable:", &read.available_physical, true},
                          {"SwapTotal:", &read.total_swap, false},
                          {"SwapFree:", &read.free_swap, false}};
  if (!ReadFigureFields(path, fields, std::size(fields)) || read.total_physical == 0) return false;
  figures = read;
  return true;
}

bool ReadProcessMemoryFigures(const char* path, ProcessMemoryFigures& figures) {
  ProcessMemoryFigures read;
  FigureField fields[] = {{"VmRSS:", &read.working_set, true},
                          {"VmHWM:", &read.peak_working_set, true},
                          {"VmSwap:", &read.swap_use, false},
                          {"VmSize:", &read.virtual_size, false}};
  if (!ReadFigureFields(path, fields, std::size(fields))) return false;
  figures = read;
  return true;
}

}  // namespace NSquemot
