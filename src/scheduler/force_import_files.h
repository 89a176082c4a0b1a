#pragma once
// The files of a forced import run, all reached through the descriptor of
// the job's folder: the table files "<table>.csv" it reads, the working
// files "_<table>.csv" it writes (UTF-16LE behind a byte-order mark, CR LF
// after each row) and reads back in later passes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/encoding/utf16_text_writer.h"
#include "platform/owned_descriptor.h"

namespace NSquemot {
class WideCsvTable;
}  // namespace NSquemot

namespace vantorel {

class ForceImportFolder {
 public:
  // Opens the plain name `name` (empty: the root itself) beneath the folder
  // `root` without following a link. 0, or the error number (ENOENT when
  // either is missing, ELOOP for a link).
  [[nodiscard]] int Open(std::u16string_view root, std::u16string_view name);

  int fd() const { return folder_.get(); }
  // The folder for messages, with a trailing "/".
  const std::u16string& path() const { return path_; }

  // `file` opened for reading without following a link, or -1 with errno.
  [[nodiscard]] int OpenForReading(std::u16string_view file) const;
  // `file` created, or emptied, for writing (never through a link), or -1
  // with errno.
  [[nodiscard]] int OpenForWriting(std::u16string_view file) const;
  // Removes `file` (a link itself, never what it names): 0, or the error
  // number (ENOENT when it is gone already).
  [[nodiscard]] int Remove(std::u16string_view file) const;

 private:
  NSquemot::OwnedDescriptor folder_;
  std::u16string path_;
};

// The text of a working file's bytes: UTF-16LE after the byte-order mark.
std::u16string WorkingFileText(std::string_view bytes);

// Splits `text` at ";" into rows ending at CR or LF (a run of line ends is
// one), no quoting, the first row a header. Null when the rows do not all
// have the header's number of cells.
std::unique_ptr<NSquemot::WideCsvTable> SplitForceImportText(std::u16string_view text);

// A working file open for writing; closed (its answer unseen) when it goes
// without Close.
class ForceImportWorkingFile {
 public:
  explicit ForceImportWorkingFile(int fd) : fd_(fd), writer_(fd) {}
  ~ForceImportWorkingFile();
  ForceImportWorkingFile(const ForceImportWorkingFile&) = delete;
  ForceImportWorkingFile& operator=(const ForceImportWorkingFile&) = delete;

  bool valid() const { return fd_ >= 0; }
  NSquemot::Utf16TextWriter& writer() { return writer_; }
  // Writes `cells` joined by ";" and a line end.
  [[nodiscard]] bool WriteRow(const std::vector<const char16_t*>& cells);
  // Closes the file; false when the close failed.
  [[nodiscard]] bool Close();

 private:
  int fd_;
  NSquemot::Utf16TextWriter writer_;
};

}  // namespace vantorel
