/*
 * Lists, reads and removes import files and turns their bytes into a table of cells.
 * ListImportFiles leaves the open folder in its result; reading and deleting then take a bare name
 * relative to a folder descriptor. File bytes become text in ImportBytesToText and cells in
 * MakeImportTable, while data carried by a job element enters through AttachedCsvContent. The file
 * functions answer 0 or an errno value.
 */
#include "scheduler/import_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/encoding/code_page.h"
#include "foundation/encoding/csv_table.h"
#include "foundation/encoding/xml_unescape.h"
#include "foundation/files/file_layer.h"
#include "foundation/text/utf.h"
#include "platform/open_beneath.h"

namespace vantorel {
namespace {

constexpr std::u16string_view kImportCsvExtension = u".csv";
constexpr std::u16string_view kImportXmlExtension = u".xml";

// A failure that left errno at 0 must still count as one, since callers pass this on as their
// result and 0 there means success.
int ImportLastError() { return errno != 0 ? errno : EIO; }

}  // namespace

std::optional<uint8_t> ParseImportTransactionMode(std::u16string_view text) {
  if (text.empty()) return 2;
  // The length is tested before the digit, so "2" gives 2 while "02" and "12" are refused.
  if (text.size() != 1 || text.front() < u'1' || text.front() > u'3') return std::nullopt;
  return static_cast<uint8_t>(text.front() - u'0');
}

bool IsSafeImportFolder(std::u16string_view rel_folder) {
  std::u16string folder(rel_folder);
  // On Linux a backslash is an ordinary character of a name; unified first, "a\b" reaches the path
  // check as two parts, a and b.
  std::replace(folder.begin(), folder.end(), u'\\', u'/');
  std::string bytes;
  return NSquemot::WidePathToUtf8(folder, bytes) == 0 && NSquemot::CheckBeneathPath(bytes) == 0;
}

bool IsSafeImportMask(std::u16string_view mask) {
  if (mask.find(u"..") != std::u16string_view::npos) return false;
  return std::none_of(mask.begin(), mask.end(), [](char16_t unit) {
    return unit == u'/' || unit == u'\\' || unit == 0 || unit == u'*' || unit == u'?';
  });
}

bool IsImportFileName(std::u16string_view name, std::u16string_view mask, ImportInput input) {
  const std::u16string_view extension = input == ImportInput::kCsv ? kImportCsvExtension : kImportXmlExtension;
  // The length test keeps mask and extension from overlapping: with the mask "a.c" the name
  // "a.csv" begins and ends as asked, but its 5 units are fewer than 3 + 4.
  return name.size() >= mask.size() + extension.size() && name.starts_with(mask) && name.ends_with(extension);
}

int ListImportFiles(std::u16string_view import_dir, std::u16string_view rel_folder, std::u16string_view mask,
                    ImportInput input, ImportFolder& out) {
  out.names.clear();
  out.path = import_dir;
  std::u16string folder(rel_folder);
  std::replace(folder.begin(), folder.end(), u'\\', u'/');
  if (!folder.empty()) out.path += u"/" + folder;
  const NSquemot::OwnedDescriptor root(NSquemot::OpenFolder(import_dir));
  if (!root.valid()) return ImportLastError();
  // The descriptor is kept in `out`, so that later reads and deletes can act on the very folder
  // that was listed, even if it is renamed meanwhile.
  out.folder.Reset(NSquemot::OpenBeneath(root.get(), folder, NSquemot::BeneathOpen::kFolder));
  if (!out.folder.valid()) return ImportLastError();
  std::vector<std::u16string> names;
  if (const int error = NSquemot::ListBeneath(out.folder.get(), u"", names); error != 0) return error;
  std::vector<std::string> matching;
  for (const std::u16string& name : names) {
    if (!IsImportFileName(name, mask, input)) continue;
    std::string bytes = NSquemot::ToUtf8(name);
    struct stat status {};
    // The status is that of the entry itself, so a link to a regular file is skipped, as is an
    // entry that vanished since the listing.
    if (fstatat(out.folder.get(), bytes.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
      continue;
    }
    matching.push_back(std::move(bytes));
  }
  // Byte order of the names as the file system keeps them.
  std::sort(matching.begin(), matching.end());
  out.names.reserve(matching.size());
  for (const std::string& name : matching) out.names.push_back(NSquemot::ToUtf16(name));
  return 0;
}

int ReadImportFile(int folder, std::u16string_view name, int64_t limit, std::string& bytes) {
  bytes.clear();
  const std::string file = NSquemot::ToUtf8(name);
  // openat ignores `folder` for an absolute path, and O_NOFOLLOW guards the last part only, so a
  // name with a separator is refused.
  if (file.empty() || file.find('/') != std::string::npos) return EINVAL;
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; ReadWholeFile
  // then refuses it as no regular file.
  const NSquemot::OwnedDescriptor in(openat(folder, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) return ImportLastError();
  return ReadWholeFile(in.get(), limit, bytes);
}

int ReadWholeFile(int fd, int64_t limit, std::string& bytes) {
  bytes.clear();
  struct stat status {};
  if (fstat(fd, &status) != 0) return ImportLastError();
  if (!S_ISREG(status.st_mode)) return EINVAL;
  const int64_t size = status.st_size;
  if (size > limit) return EFBIG;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A short read goes on where it stopped: with 6 of 10 bytes read, the next call asks for 4 at
    // offset 6.
    const ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Fewer bytes than the size said: the file changed under the read.
      const int error = got < 0 ? ImportLastError() : EIO;
      bytes.clear();
      return error;
    }
    done += static_cast<std::size_t>(got);
  }
  return 0;
}

int DeleteImportFile(int folder, std::u16string_view name) {
  const std::string file = NSquemot::ToUtf8(name);
  if (file.empty() || file.find('/') != std::string::npos) return EINVAL;
  return unlinkat(folder, file.c_str(), 0) == 0 ? 0 : ImportLastError();
}

bool ImportBytesToText(int32_t codepage, std::string_view bytes, std::u16string& text) {
  text.clear();
  // The UTF-16 setting names no code page a CSV file can be read in.
  if (codepage < 0) return false;
  const uint32_t code_page = codepage == 0 ? NSquemot::kAnsiCodePage : static_cast<uint32_t>(codepage);
  text = NSquemot::CodePageToUtf16(code_page, bytes);
  return !text.empty();
}

ImportTableResult MakeImportTable(std::u16string_view text, std::size_t columns,
                                  std::unique_ptr<NSquemot::WideCsvTable>& table) {
  // Every non-empty line is a record, each ended by one LF: empty lines
  // anywhere, the first ones too, are no records.
  if (text.starts_with(u'\uFEFF')) text.remove_prefix(1);
  // Each LF written replaces a break of the text, except after a last line without one; the
  // closing 0 takes one more unit. "a", LF, "b" has 3 units and becomes "a", LF, "b", LF, 0, which
  // is 5.
  auto* owned = new char16_t[text.size() + 2];
  std::size_t length = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t stop = text.find_first_of(u"\r\n", at);
    if (stop == std::u16string_view::npos) stop = text.size();
    if (stop > at) {
      std::copy(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(stop),
                owned + length);
      length += stop - at;
      owned[length++] = u'\n';
    }
    // Steps over one unit of the break; the LF of a CR LF then counts as an empty line and is
    // skipped.
    at = stop + 1;
  }
  owned[length] = 0;
  // `table` is set before the checks, so a caller finds a table there even when the answer is not
  // kTable.
  table = std::make_unique<NSquemot::WideCsvTable>(owned, static_cast<int64_t>(length), u';', u'\0', u'\0',
                                                   NSquemot::CsvHeaderRows::kNone);
  if (table->cells == nullptr) return ImportTableResult::kNotTable;
  if (table->DataRowCount() > 0 && table->columns != columns) return ImportTableResult::kColumnCount;
  return ImportTableResult::kTable;
}

std::u16string AttachedCsvContent(const QString& element_text) {
  const int open_end = element_text.indexOf(QLatin1Char('>'));
  const int close_start = element_text.lastIndexOf(QLatin1Char('<'));
  // For "<data>a;b</data>" the marks are at 5 and 9 and the 3 units between them are taken;
  // "<data/>" has its last "<" before the ">" and gives nothing.
  if (open_end < 0 || close_start <= open_end) return {};
  std::u16string content = element_text.mid(open_end + 1, close_start - open_end - 1).toStdU16String();
  const int64_t count = NSquemot::XmlUnescapeInPlaceW(content.data(), static_cast<int64_t>(content.size()));
  content.resize(static_cast<std::size_t>(std::max<int64_t>(count, 0)));
  return content;
}

}  // namespace vantorel
