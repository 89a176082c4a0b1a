#pragma once
// The instance names of the instances file: one name a line, "#" starts a
// comment, "namedinstancesonly" switches the unnamed default instance off.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

inline constexpr std::size_t kMaxInstanceLine = 128;
// Every walk over the instance table counts with an 8-bit index.
inline constexpr std::size_t kMaxInstanceSlots = 255;

struct InstanceNames {
  std::vector<std::string> names;  // in file order, case kept
  bool default_instance = true;
};

// Instance names become file, service and database names, so only letters,
// digits, "_" and "-" are accepted (at most kMaxInstanceLine characters).
bool IsValidInstanceName(std::string_view name);

// Parses the file's text. A refused name, and the names beyond the table's
// capacity, are reported with a line on `errors`. Of names that follow each
// other and are equal ignoring case only the first stays.
InstanceNames ParseInstanceNames(std::string_view content, std::FILE* errors);

}  // namespace vantorel
