#pragma once
// The recursive delete of the Delete Files job.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorel {

// 100-ns intervals from 1601-01-01 to 1970-01-01: the offset of the file
// times the job's cut-off is given in.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

// Deletes the files of `directory` whose modification time (100-ns ticks
// since 1601) lies before `cut_off`, or every file without a cut-off. With
// `recurse` it descends into the subdirectories (never into one whose name
// begins with a dot) and, with `remove_emptied`, removes those it emptied.
// The directory itself stays. A symbolic link is an entry deleted like a
// file and never followed. `emptied` (when given) says whether nothing was
// left. True when every deletion succeeded and every listing could be read;
// a directory that does not exist answers true.
[[nodiscard]] bool DeleteDirectoryTree(std::u16string_view directory, bool recurse, bool remove_emptied,
                                       std::optional<uint64_t> cut_off, bool* emptied);

}  // namespace vantorel
