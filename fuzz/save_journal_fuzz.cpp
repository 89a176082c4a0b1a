// The recovery of a save's journal over arbitrary bytes: no crash, and no
// file is removed, renamed or created anywhere but beneath the store root and
// the upload folder, whatever paths the journal names (climbs, absolute
// paths, links leading out). A file kept outside both roots stays.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "filestores/file_move_journal.h"
#include "filestores/save_journal_recovery.h"
#include "fuzz_expect.h"

namespace {

// Replays the input as a journal against a small file tree rebuilt for each run. FuzzRoots names
// the folders, Lay fills them, and a link in each root leads to the outside folder.
// RepairJournalContents receives descriptors of both roots, records whose answers come from the
// input's first byte, and GuardedCalls, which turns a folder descriptor back into a path before
// passing a change on. The last look at the outside file also covers removals that did not go
// through those calls.
struct Roots {
  std::string base;
  std::string store;
  std::string uploads;
  std::string outside;
};

const Roots& FuzzRoots() {
  // Made once per process, so later inputs reuse the same base folder; mkdtemp needs a writable
  // array because it replaces the X characters in place.
  static const Roots roots = [] {
    char pattern[] = "/tmp/vantorel-journal-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    Expect(made != nullptr, "no temporary folder");
    const std::string base = made;
    return Roots{base, base + "/store", base + "/uploads", base + "/outside"};
  }();
  return roots;
}

// The folder of a descriptor and a name in it, as one path.
std::string PathOf(int folder, const char* name) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
  std::error_code error;
  // The /proc link names the folder actually opened, with symbolic links resolved, so a descriptor
  // reached through a link leading out shows its outside path.
  const std::filesystem::path resolved = std::filesystem::read_symlink(link, error);
  Expect(!error, "a descriptor without a path");
  return resolved.string() + "/" + name;
}

// The added slash keeps a sibling such as /store2 from matching /store; the root itself does not
// count as beneath.
bool Beneath(const std::string& path, const std::string& root) { return path.rfind(root + "/", 0) == 0; }

class GuardedCalls final : public NSquemot::FileMoveCalls {
 public:
  int Unlink(int folder, const char* name) const override {
    Check(folder, name);
    return FileMoveCalls::Unlink(folder, name);
  }
  int Rename(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) const override {
    Check(from_folder, from);
    Check(to_folder, to);
    return FileMoveCalls::Rename(from_folder, from, to_folder, to, flags);
  }
  int Link(int from_folder, const char* from, int to_folder, const char* to) const override {
    // Only the new name is checked, since a hard link leaves the source's entry in place.
    Check(to_folder, to);
    return FileMoveCalls::Link(from_folder, from, to_folder, to);
  }
  int OpenAt(int folder, const char* name, int flags, mode_t mode) const override {
    // Read-only opens pass unchecked; those that may create, write or truncate must lie beneath a
    // root.
    if ((flags & (O_CREAT | O_WRONLY | O_RDWR | O_TRUNC)) != 0) Check(folder, name);
    return FileMoveCalls::OpenAt(folder, name, flags, mode);
  }

 private:
  static void Check(int folder, const char* name) {
    const Roots& roots = FuzzRoots();
    const std::string path = PathOf(folder, name);
    Expect(Beneath(path, roots.store) || Beneath(path, roots.uploads), "a path outside both roots was touched");
  }
};

class AnsweringRecords final : public vantorel::StoredNameRecords {
 public:
  explicit AnsweringRecords(uint8_t answers) : answers_(answers) {}
  // Bit 0 is the answer and bit 1 makes the call return false, so 3 sets recorded to true and
  // still returns false.
  bool IsRecorded(std::string_view /*stored_name*/, bool& recorded) override {
    recorded = (answers_ & 1) != 0;
    return (answers_ & 2) == 0;
  }

 private:
  uint8_t answers_;
};

void Lay(const std::string& path, const char* content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Roots& roots = FuzzRoots();
  // remove_all deletes links themselves and not what they point to, so the outside folder outlives
  // this reset.
  std::filesystem::remove_all(roots.base + "/store");
  std::filesystem::remove_all(roots.base + "/uploads");
  Lay(roots.store + "/000000000/000000000/000000001.txt", "stored");
  Lay(roots.store + "/000000000/000000000/.000000001.txt.part", "part");
  Lay(roots.uploads + "/a.txt", "upload");
  Lay(roots.uploads + "/sub/b.txt", "upload");
  Lay(roots.outside + "/secret", "keep");
  std::error_code ignored;
  // The links come after the Lay calls, which create the folders that hold them.
  std::filesystem::create_directory_symlink(roots.outside, roots.uploads + "/out", ignored);
  std::filesystem::create_directory_symlink(roots.outside, roots.store + "/out", ignored);
  const uint8_t answers = size > 0 ? data[0] : 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
  const int store = ::open(roots.store.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int uploads = ::open(roots.uploads.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  Expect(store >= 0 && uploads >= 0, "the roots cannot be opened");
  AnsweringRecords records(answers);
  const GuardedCalls calls;
  (void)vantorel::RepairJournalContents(bytes, store, uploads, records, calls);
  ::close(store);
  ::close(uploads);
  Expect(std::filesystem::exists(roots.outside + "/secret"), "a file outside both roots went");
  return 0;
}
