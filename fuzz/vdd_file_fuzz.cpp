// The .vdd reader over any bytes. What it reads holds what the load relies
// on: every directory has a prefix and a path or a varnik item, every zone
// prefix ends with "/", and reading the same bytes again gives the same
// entries.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_expect.h"
#include "web/site/virtual_directory_file.h"

namespace {

using vantorel::SecurityZone;
using vantorel::VirtualDirectory;
using vantorel::VirtualDirectoryFileResult;

// Equal sizes are settled first, so the index below is valid in both lists. Entries must then
// match pairwise in order, field by field.
bool Same(const std::vector<VirtualDirectory>& a, const std::vector<VirtualDirectory>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].flags != b[i].flags || a[i].prefix != b[i].prefix || a[i].path != b[i].path ||
        a[i].home_page != b[i].home_page || a[i].varnik_item_id != b[i].varnik_item_id ||
        a[i].delete_age != b[i].delete_age) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<VirtualDirectory> directories;
  std::vector<SecurityZone> zones;
  const VirtualDirectoryFileResult result = vantorel::ReadVirtualDirectoryFile(bytes, directories, zones);
  std::vector<VirtualDirectory> again_directories;
  std::vector<SecurityZone> again_zones;
  // The second read starts from fresh vectors, and the results are compared before the early
  // return below, so a refusal has to be repeatable too.
  Expect(vantorel::ReadVirtualDirectoryFile(bytes, again_directories, again_zones) == result,
         "a second read answers differently");
  if (result != VirtualDirectoryFileResult::kRead) return 0;
  // Directories are compared field by field, zones only by their number.
  Expect(Same(directories, again_directories) && zones.size() == again_zones.size(),
         "a second read gives other entries");
  for (const VirtualDirectory& directory : directories) {
    Expect(!directory.prefix.empty(), "a directory without a prefix");
    // The flag bit stands in for a missing path, and a directory may have both.
    Expect(directory.path.has_value() || (directory.flags & vantorel::kVirtualDirVarnikItem) != 0,
           "a directory with neither a path nor an item");
    // An absent path must be an empty optional; an optional holding an empty string fails here.
    Expect(!directory.path || !directory.path->empty(), "an empty path that is not absent");
    // The rule runs one way: the flag with an age of 0 passes, an age of 30 without the flag does
    // not.
    Expect((directory.flags & vantorel::kVirtualDirDeleteAge) != 0 || directory.delete_age == 0,
           "a delete age without its flag");
  }
  for (const SecurityZone& zone : zones) {
    // A zone without a prefix passes. Emptiness is tested before back(), which is undefined on an
    // empty string.
    Expect(!zone.prefix || (!zone.prefix->empty() && zone.prefix->back() == u'/'),
           "a zone prefix that does not end with a slash");
  }
  return 0;
}
