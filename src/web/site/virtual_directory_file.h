#pragma once
// The instance's file of virtual directories and security zones (<base
// directory><instance>.vdd): every "virtual-dir" element, then every
// "security-zone" element, each option a child element whose "value"
// attribute holds it (a missing child reads as empty). The XML comes from
// the operator's disk, so it is read without a document type declaration
// (and so without any entity but the five predefined ones) and with a
// nesting limit; such a document counts as one that does not parse.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "web/site/virtual_directory_table.h"

namespace vantorel {

// Deeper element nesting than this makes the file unreadable.
inline constexpr int kVirtualDirectoryFileDepthLimit = 64;

enum class VirtualDirectoryFileResult : uint8_t {
  kRead,
  kNotXml,       // not well-formed, a DTD, or nested too deep
  kBadMappedTo,  // an entry with an empty "mapped-to"
  kBadPath,      // a directory with neither a path nor a varnik item
  kBadZoneUser,  // a zone user that is neither "auth" nor a number
};

// The name a bad entry is reported with ("mapped-to", "path", "auth"); empty
// for the others.
std::string_view BadEntryName(VirtualDirectoryFileResult result);

// Reads the file's bytes into `directories` and `zones` (appended in
// document order). On anything but kRead what was appended is to be thrown
// away.
[[nodiscard]] VirtualDirectoryFileResult ReadVirtualDirectoryFile(std::string_view bytes,
                                                                  std::vector<VirtualDirectory>& directories,
                                                                  std::vector<SecurityZone>& zones);

}  // namespace vantorel
