#pragma once
// The names of stored files. A new file is named by three counters, each
// printed with nine digits: top/middle/low, with an optional extension of at
// most 6 characters. The file name handed to callers is the file prefix
// (outfileprefix) followed by that stored name; on disk the file lies at the
// store root followed by the stored name, "/" separating the folders. Low
// and middle run from 0 to 999; top is 16-bit and never wraps: past
// 65535/999/999 no further name is handed out. No counter-built name begins
// with "9": "999999999/999999999/999999999" marks references to files that
// no store holds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// The three counters that name the next stored file.
struct FileNameCounters {
  uint16_t top = 0;
  uint16_t middle = 0;
  uint16_t low = 0;
  bool operator==(const FileNameCounters&) const = default;
};

// A file name fits in 260 characters: the prefix holds at most 224, a store
// root at most 240 (so that the root and both counter folders fit).
inline constexpr std::size_t kFileNameLimit = 260;
inline constexpr std::size_t kFilePrefixLimit = 224;
inline constexpr std::size_t kStoreRootLimit = 240;
// The length of a stored name without its extension: the part that
// identifies the file.
inline constexpr std::size_t kStoredNameStem = 29;
inline constexpr std::size_t kExtensionLimit = 6;
inline constexpr std::u16string_view kPlaceholderName = u"999999999/999999999/999999999";

// Sets `counters` to the successor of the highest stored name `highest`
// (none when no file is stored yet: all three counters 0). "t/m/l" (with
// anything after it, such as an extension) advances low, rolling over into
// middle and top; the two-level legacy form "t/l" starts the next top
// folder. False when the text is neither form, or a middle or low number
// exceeds 999, or a number exceeds 65535; `exhausted` is set when the
// successor would pass 65535/999/999. The counters are unchanged on false.
[[nodiscard]] bool SetNextCounters(std::optional<std::u16string_view> highest, FileNameCounters& counters,
                                   bool& exhausted);

// Advances the counters to the next name. True when low rolled over (a new
// middle folder is needed); `exhausted` is set instead of wrapping top.
bool AdvanceCounters(FileNameCounters& counters, bool& exhausted);

// How many leading characters of `extension` a name keeps: none of
// ? \ / % * : | " < > or a blank, at most 6.
std::size_t ExtensionLength(std::u16string_view extension);

// The stored name "top/middle/low" with ".ext" when `extension` is given
// and not empty (the ".ext" cut as ExtensionLength says, a bare "." when
// nothing of it is kept).
std::u16string StoredNameOf(const FileNameCounters& counters, std::u16string_view extension);
// The folders of the counters below a store root: "top/middle".
std::u16string CounterFolderOf(uint16_t top, uint16_t middle);

// Whether `name` has the numbered layout of a stored name: three groups of
// nine digits separated by "/", then nothing or "." and at most 6
// characters without a separator. A path is built only from such a name.
bool IsNumberedStoredName(std::u16string_view name);

}  // namespace vantorel
