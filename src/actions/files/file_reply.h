#pragma once
// The reply texts the file-saving handlers write in their three modes:
// single (`save-file`), external (`send-request`, a result flag given) and
// batch (`save-files`).
#include <cstdint>
#include <string_view>

namespace NSquemot {
class Buffer;
class GeneralLog;
}  // namespace NSquemot

namespace vantorel {

inline constexpr uint32_t kMsgFileFolderNotMade = 1002010;
inline constexpr uint32_t kMsgFileNotCreated = 1002011;
inline constexpr uint32_t kMsgFileNotWritten = 1002012;
inline constexpr uint32_t kMsgFilePathRefused = 1002014;

// The refusal texts of the file actions.
inline constexpr std::string_view kNoFilePathText = "Nerozpoznana cesta nebo nazev souboru";
inline constexpr std::string_view kFilePathRefusedText = "Nepovolena cesta k souboru";
inline constexpr std::string_view kCodePageRefusedText = "Prevod do kodove stranky se nezdaril";

enum class FileReplyMode : uint8_t { kSingle, kExternal, kBatch };

// The mode of a call with these slots.
inline FileReplyMode FileReplyModeOf(bool batch, const bool* result) {
  if (batch) return FileReplyMode::kBatch;
  return result != nullptr ? FileReplyMode::kExternal : FileReplyMode::kSingle;
}

// The name (after the last separator) and the directory (before it, empty
// without one) of a path.
struct FilePathParts {
  std::u16string_view name;
  std::u16string_view directory;
};
FilePathParts SplitFilePath(std::u16string_view path);

// The open element of a saved file: <save-file type="ok" name=" (single),
// <saved-as-file name=" or <attached name=" (external), the name,
// `" path="`, the directory or store path and a quote. Nothing in a batch.
void WriteFileSaved(NSquemot::Buffer& reply, FileReplyMode mode, bool attached, std::u16string_view name,
                    std::u16string_view directory);

// A refusal: "<save-file" or "<save-files" (nothing in the external mode),
// ` type="error"`, with `parts` ` name="NAME" path="DIR"`, then
// ` descr="TEXT` and a quote, or in the external mode no quote and the
// result flag cleared.
void WriteFileRefusal(NSquemot::Buffer& reply, FileReplyMode mode, std::string_view text, bool* result,
                      const FilePathParts* parts = nullptr);

// Message 1002014 "User: KEY(NAME) Path: PATH" for a refused path, into
// `instance_log` when there is one.
void LogFilePathRefusal(NSquemot::GeneralLog* instance_log, int64_t key, std::u16string_view display_name,
                        std::u16string_view path);

}  // namespace vantorel
