#pragma once
// A store root and an upload folder (on the same file system as the store or
// on a tmpfs) with three uploads of known content and their stored names, and
// a look at everything left in both trees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "filestores/file_move_journal.h"
#include "filestores/save_journal_recovery.h"
#include "read_file.h"
#include "temporary_directory.h"

namespace vantorel::test_support {

// A folder on a file system other than the default temporary one.
inline std::string OtherFileSystemParent() { return "/dev/shm"; }

struct UploadFile {
  std::string source;  // beneath the upload folder
  std::string target;  // beneath the store root
  std::string content;
};

class SaveJournalWorld {
 public:
  // `big` is the size of the one upload that takes several copy rounds.
  explicit SaveJournalWorld(bool across, std::size_t big_size = 3 << 20)
      : uploads_(across ? TemporaryDirectory(OtherFileSystemParent()) : TemporaryDirectory()) {
    std::string big(big_size, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
    files_ = {{"a.txt", "000000000/000000000/000000001.txt", "alpha"},
              {"sub/b.bin", "000000000/000000000/000000002.bin", big},
              {"c.dat", "000000000/000000001/000000000.dat", ""}};
    std::filesystem::create_directories(store_ / "000000000/000000000");
    std::filesystem::create_directories(store_ / "000000000/000000001");
    for (const UploadFile& file : files_) {
      std::filesystem::create_directories(std::filesystem::path(uploads_ / file.source).parent_path());
      (void)uploads_.Write(file.source, file.content);
    }
  }

  const std::string& store() const { return store_.path(); }
  const std::string& uploads() const { return uploads_.path(); }
  const std::vector<UploadFile>& files() const { return files_; }

  // A short stand-in for a content, so that a difference reads well.
  static std::string Digest(const std::string& content) {
    return std::to_string(content.size()) + ":" + std::to_string(std::hash<std::string>{}(content));
  }

  // Every file of both trees but the journals (relative path with a
  // "store/" or "uploads/" lead) and the digest of its content.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> seen;
    for (const auto& [lead, root] : {std::pair<std::string, std::string>{"store/", store()}, {"uploads/", uploads()}}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        // The journals are looked at on their own.
        if (std::filesystem::relative(entry.path(), root).string().rfind(".txn/", 0) == 0) continue;
        seen[lead + std::filesystem::relative(entry.path(), root).string()] = Digest(ReadFile(entry.path()));
      }
    }
    return seen;
  }

  // What both trees hold when the save happened (`moved`) or did not.
  std::map<std::string, std::string> Expected(bool moved) const {
    std::map<std::string, std::string> expected;
    for (const UploadFile& file : files_) {
      expected[(moved ? "store/" : "uploads/") + (moved ? file.target : file.source)] = Digest(file.content);
    }
    return expected;
  }

 private:
  TemporaryDirectory store_;
  TemporaryDirectory uploads_;
  std::vector<UploadFile> files_;
};

// Stands in for the main database: the save is decided once the marker
// file exists.
class MarkerRecords final : public StoredNameRecords {
 public:
  explicit MarkerRecords(std::string marker) : marker_(std::move(marker)) {}
  bool IsRecorded(std::string_view /*stored_name*/, bool& recorded) override {
    ++asked;
    recorded = std::filesystem::exists(marker_);
    return true;
  }
  int asked = 0;

 private:
  std::string marker_;
};

// The main commit of the stand-in: an atomic create of the marker.
inline bool CommitMarker(const std::string& marker) {
  const std::string temporary = marker + ".new";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return false;
  std::fclose(file);
  return std::rename(temporary.c_str(), marker.c_str()) == 0;
}

inline JournalRecoveryCounts Recover(const SaveJournalWorld& world, StoredNameRecords& records,
                                     const NSquemot::FileMoveCalls& calls = NSquemot::SystemFileMoveCalls()) {
  JournalRecoveryCounts counts;
  EXPECT_EQ(RecoverSaveJournals(world.store(), world.uploads(), records, counts, calls), 0);
  return counts;
}

inline std::vector<std::string> JournalNames(const SaveJournalWorld& world) {
  std::vector<std::string> names;
  const std::filesystem::path folder = std::filesystem::path(world.store()) / kJournalFolder;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

}  // namespace vantorel::test_support
