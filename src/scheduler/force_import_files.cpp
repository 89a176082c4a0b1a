/*
 * Opens, creates and deletes a run's files relative to one directory descriptor and converts their
 * text. Open must succeed before the other folder methods can reach a file; each of them takes a
 * name through the same one-name check and adds O_NOFOLLOW where it opens. Rows go out through
 * ForceImportWorkingFile, and a later read passes the bytes to WorkingFileText and the text to
 * SplitForceImportText.
 */
#include "scheduler/force_import_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/encoding/csv_table.h"
#include "foundation/text/utf.h"
#include "platform/open_beneath.h"

namespace vantorel {
namespace {

// Falls back to EIO so that a failed call is never reported as 0, which callers read as success.
int ForceImportLastError() { return errno != 0 ? errno : EIO; }

// The file name as the system takes it; empty for anything but one plain
// name.
std::string PlainFileName(std::u16string_view name) {
  std::string file = NSquemot::ToUtf8(name);
  if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos ||
      file.find('\0') != std::string::npos) {
    return {};
  }
  return file;
}

}  // namespace

int ForceImportFolder::Open(std::u16string_view root, std::u16string_view name) {
  // Dropped first, so that a failed Open leaves no descriptor of an earlier folder in use.
  folder_.Reset(-1);
  path_ = root;
  if (!path_.empty() && path_.back() != u'/') path_ += u'/';
  const NSquemot::OwnedDescriptor root_folder(NSquemot::OpenFolder(NSquemot::ToUtf8(root)));
  if (!root_folder.valid()) return ForceImportLastError();
  if (name.empty()) {
    // Opening "." gives folder_ a descriptor of its own, since root_folder closes its one on
    // return.
    folder_.Reset(openat(root_folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } else {
    const std::string plain = PlainFileName(name);
    if (plain.empty()) return EINVAL;
    // O_NOFOLLOW: a link in place of the folder, wherever it leads, is
    // refused (ELOOP), so no file of the run lies outside the root.
    folder_.Reset(openat(root_folder.get(), plain.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    path_.append(name).push_back(u'/');
  }
  return folder_.valid() ? 0 : ForceImportLastError();
}

int ForceImportFolder::OpenForReading(std::u16string_view file) const {
  const std::string plain = PlainFileName(file);
  if (plain.empty()) {
    errno = EINVAL;
    return -1;
  }
  // Without O_NONBLOCK, opening a FIFO would wait here until a writer appeared.
  return openat(folder_.get(), plain.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

int ForceImportFolder::OpenForWriting(std::u16string_view file) const {
  const std::string plain = PlainFileName(file);
  if (plain.empty()) {
    errno = EINVAL;
    return -1;
  }
  return openat(folder_.get(), plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
}

int ForceImportFolder::Remove(std::u16string_view file) const {
  const std::string plain = PlainFileName(file);
  if (plain.empty()) return EINVAL;
  return unlinkat(folder_.get(), plain.c_str(), 0) == 0 ? 0 : ForceImportLastError();
}

std::u16string WorkingFileText(std::string_view bytes) {
  // The mark is optional: text without it is decoded from its first byte. An odd last byte is
  // dropped, so FF FE 41 00 42 gives "A".
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    bytes.remove_prefix(2);
  }
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return text;
}

std::unique_ptr<NSquemot::WideCsvTable> SplitForceImportText(std::u16string_view text) {
  auto* owned = new char16_t[text.size() + 1];
  std::copy(text.begin(), text.end(), owned);
  // The terminator lies beyond the length handed to the table.
  owned[text.size()] = 0;
  auto table = std::make_unique<NSquemot::WideCsvTable>(owned, static_cast<int64_t>(text.size()), u';', u'\0', u'\0',
                                                        NSquemot::CsvHeaderRows::kOne);
  if (table->cells == nullptr || table->rows == 0) return nullptr;
  return table;
}

ForceImportWorkingFile::~ForceImportWorkingFile() {
  if (fd_ >= 0) (void)::close(fd_);
}

bool ForceImportWorkingFile::WriteRow(const std::vector<const char16_t*>& cells) {
  std::u16string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line.push_back(u';');
    line.append(cells[i]);
  }
  line.push_back(u'\n');
  return writer_.Write(line);
}

bool ForceImportWorkingFile::Close() {
  // Cleared before closing, so that the destructor cannot close the number again, even after a
  // failure, when it may already belong to another file. A second Close returns true.
  const int fd = fd_;
  fd_ = -1;
  return fd < 0 || ::close(fd) == 0;
}

}  // namespace vantorel
