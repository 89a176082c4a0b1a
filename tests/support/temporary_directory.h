#pragma once
// A fresh directory of a test's own, removed with everything in it when the
// object goes. The constructor throws when the directory cannot be made, so
// that no test goes on to write into a directory it does not own.
#include <string>
#include <string_view>

namespace vantorel::test_support {

class TemporaryDirectory {
 public:
  // A directory below `parent`; by default below the system's temporary
  // directory.
  TemporaryDirectory();
  explicit TemporaryDirectory(const std::string& parent);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // The directory, without a trailing '/'.
  const std::string& path() const { return path_; }
  // The path of `name` (which may hold further folders) inside the directory.
  std::string operator/(std::string_view name) const;
  // Writes `content` as the file `name`, replacing what was there; answers
  // its path.
  std::string Write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

}  // namespace vantorel::test_support
