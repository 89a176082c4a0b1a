#pragma once
// A temporary folder a benchmark works in, removed with everything in it.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vantorel {

class BenchFolder {
 public:
  explicit BenchFolder(const std::string& parent = "/tmp") {
    std::string pattern = parent + "/vantorel-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vantorel
