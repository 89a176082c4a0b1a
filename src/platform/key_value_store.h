#pragma once
// A small persistent store of name=value entries in one text file, the
// server's stand-in for the system registry. Each change reads the file,
// applies the change and replaces the file atomically, under an exclusive
// lock on a companion ".lock" file so that processes do not lose each
// other's changes.
#include <functional>
#include <map>
#include <string>

namespace NSquemot {

using KeyValueEntries = std::map<std::string, std::string>;

class KeyValueStore {
 public:
  explicit KeyValueStore(std::string path) : path_(std::move(path)) {}

  // A missing file reads as empty; false when the file cannot be read.
  [[nodiscard]] bool Read(KeyValueEntries& entries) const;
  // Runs `change` on the current entries and writes them back when it answers
  // true; answers false when reading, locking or writing failed or `change`
  // answered false.
  [[nodiscard]] bool Update(const std::function<bool(KeyValueEntries&)>& change) const;

  const std::string& path() const { return path_; }

 private:
  [[nodiscard]] bool ReadUnlocked(KeyValueEntries& entries) const;
  [[nodiscard]] bool WriteUnlocked(const KeyValueEntries& entries) const;

  std::string path_;
};

}  // namespace NSquemot
