#pragma once
// Where conversion jobs keep their files. The converter owns one folder under
// the temporary folder, named after its process; each job gets a private
// folder inside it holding the HTML and the program's home and runtime
// folders, all removed when the job ends. A converter starting removes the
// folders of converters whose process is gone, so that a killed server
// leaves nothing behind for long.
#include <string>
#include <string_view>

namespace vantorel {

// Removes the folder `path` with everything beneath it, following no link.
// False when something could not be removed.
[[nodiscard]] bool RemoveFolderTree(const std::string& path);

// Removes the converter folders under `temporary_root` that belong to this
// user and to a process that no longer runs.
void RemoveStalePdfFolders(const std::string& temporary_root);

// The converter's own folder (mode 0700).
class PdfWorkFolder {
 public:
  PdfWorkFolder() = default;
  ~PdfWorkFolder() { Remove(); }
  PdfWorkFolder(const PdfWorkFolder&) = delete;
  PdfWorkFolder& operator=(const PdfWorkFolder&) = delete;

  // Removes stale converter folders, then makes a new one. False when it
  // could not be made.
  [[nodiscard]] bool Create(const std::string& temporary_root);
  void Remove();
  // Empty until created.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One job's folder (mode 0700) with the HTML in a 0600 file; removed with
// everything in it when the object goes.
class PdfJobFolder {
 public:
  PdfJobFolder() = default;
  ~PdfJobFolder();
  PdfJobFolder(const PdfJobFolder&) = delete;
  PdfJobFolder& operator=(const PdfJobFolder&) = delete;

  // Answers 0 or the error number of the step that failed (nothing is then
  // left behind).
  [[nodiscard]] int Create(const std::string& work_folder, std::string_view html);

  const std::string& html_path() const { return html_path_; }
  const std::string& home() const { return home_; }
  const std::string& runtime() const { return runtime_; }

 private:
  std::string path_;
  std::string html_path_;
  std::string home_;
  std::string runtime_;
};

}  // namespace vantorel
