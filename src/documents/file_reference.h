#pragma once
// What a link into a document's file field tells about the file: the name
// to show for it and the flags of the attached-file record.
#include <cstdint>
#include <string>

namespace vantorel {

// Bit of FileReferenceInfo::flags cleared for an image reference.
inline constexpr std::uint8_t kFileReferenceNotImage = 0x20;

struct FileReferenceInfo {
  std::u16string display_name;
  std::uint8_t flags = 0;
};

}  // namespace vantorel
