#pragma once
// The file side of the import job: what its job element may name, the files
// of its folder that a run reads, and how their bytes become a table.
//
// The job's author needs only the import right, and a run deletes what it
// imported, so nothing the element says may reach outside import_dir:
// - the folder is relative without ".." or a drive part, and the mask is a
//   plain leading part of a name (no separator, "..", NUL or wildcard);
// - the folder is opened beneath import_dir, only regular files are listed
//   and each is opened without following a link.
// Files are listed in name order, so that two runs over the same folder
// import in the same order.
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owned_descriptor.h"

namespace NSquemot {
class WideCsvTable;
}  // namespace NSquemot

namespace vantorel {

inline constexpr uint32_t kMsgImportStart = 2013100;
inline constexpr uint32_t kMsgImportFinished = 2013101;
inline constexpr uint32_t kMsgImportFile = 2013102;
inline constexpr uint32_t kMsgImportFileTransaction = 2013103;
inline constexpr uint32_t kMsgImportOneTransaction = 2013104;
inline constexpr uint32_t kMsgImportFileDone = 2013105;
inline constexpr uint32_t kMsgImportNoContext = 2013150;
inline constexpr uint32_t kMsgImportTransactionFailed = 2013151;
inline constexpr uint32_t kMsgImportStructure = 2013152;
inline constexpr uint32_t kMsgImportColumnCount = 2013153;
inline constexpr uint32_t kMsgImportBadValue = 2013154;
inline constexpr uint32_t kMsgImportNoConnection = 2013155;
inline constexpr uint32_t kMsgImportNotParsed = 2013156;
inline constexpr uint32_t kMsgImportUnreadable = 2013157;
inline constexpr uint32_t kMsgImportCodePage = 2013158;
inline constexpr uint32_t kMsgImportNoUser = 2013159;
inline constexpr uint32_t kMsgImportNoRepeatRight = 2013160;
inline constexpr uint32_t kMsgImportNoRight = 2013161;

// The largest file a run reads; a larger one is refused and stays.
inline constexpr int64_t kImportFileLimit = int64_t{1} << 30;

enum class ImportInput : uint8_t { kCsv = 1, kXml = 2 };

// The transaction mode `text` asks for: empty is 2; otherwise the whole
// text must be the decimal 1, 2 or 3.
std::optional<uint8_t> ParseImportTransactionMode(std::u16string_view text);

// Whether `rel_folder` (either separator) stays beneath the import folder.
bool IsSafeImportFolder(std::u16string_view rel_folder);
// Whether `mask` is only the leading part of a file name.
bool IsSafeImportMask(std::u16string_view mask);
// Whether `name` begins with `mask` and ends in the input's extension,
// compared unit for unit: Linux names are case-sensitive.
bool IsImportFileName(std::u16string_view name, std::u16string_view mask, ImportInput input);

// The job's folder opened beneath import_dir, with the names of the
// regular files in it that match, in name order.
struct ImportFolder {
  NSquemot::OwnedDescriptor folder;
  std::u16string path;  // for messages: import_dir, then the relative folder
  std::vector<std::u16string> names;
};

// Opens `rel_folder` beneath `import_dir` and lists its matching files;
// links and folders are left out. The error number, or 0.
[[nodiscard]] int ListImportFiles(std::u16string_view import_dir, std::u16string_view rel_folder,
                                  std::u16string_view mask, ImportInput input, ImportFolder& out);

// Reads the regular file `name` of `folder`, opened without following a
// link, whole into `bytes`. EFBIG when it is larger than `limit`; the error
// number, or 0.
[[nodiscard]] int ReadImportFile(int folder, std::u16string_view name, int64_t limit, std::string& bytes);

// Reads the open file `fd` whole, its size taken first: 0, EFBIG when it is
// larger than `limit`, EINVAL when it is no regular file, or the error number.
[[nodiscard]] int ReadWholeFile(int fd, int64_t limit, std::string& bytes);

// Removes the imported file `name` of `folder` (a link itself, never what
// it names). The error number, or 0.
[[nodiscard]] int DeleteImportFile(int folder, std::u16string_view name);

// The UTF-16 text of a CSV file's bytes under the setting `codepage` (0 the
// system ANSI code page, -1 UTF-16, which no CSV file is read in); false
// when no character results.
[[nodiscard]] bool ImportBytesToText(int32_t codepage, std::string_view bytes, std::u16string& text);

enum class ImportTableResult : uint8_t { kTable, kNotTable, kColumnCount };

// Splits `text` into a table that owns it: ";" between cells, a record per
// line (CR, LF or CR LF; empty lines skipped), no quoting and no header.
// kColumnCount when a record holds other than `columns` cells.
ImportTableResult MakeImportTable(std::u16string_view text, std::size_t columns,
                                  std::unique_ptr<NSquemot::WideCsvTable>& table);

// The content of a serialised `data` element (everything after its start
// tag's ">" and before the last "<"), its character references decoded.
std::u16string AttachedCsvContent(const QString& element_text);

}  // namespace vantorel
