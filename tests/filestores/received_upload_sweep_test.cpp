// The start-up's sweep of a store's ".upload": what a dead upload left goes,
// a live upload's locked file and anything not named like an upload's file
// stay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "filestores/received_upload.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// Links and folders are listed under their own names without being followed, and the set's sorting
// keeps the comparisons independent of directory order.
std::set<std::string> Names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(ReceivedUploadSweep, RemovesOnlyWhatNoLiveUploadHolds) {
  test_support::TemporaryDirectory store;
  const std::filesystem::path uploads = store / ".upload";
  std::filesystem::create_directories(uploads);
  (void)store.Write(".upload/u0123456789abcdef", "dead upload");
  (void)store.Write(".upload/u00000000000000ff", "live upload");
  (void)store.Write(".upload/kept.txt", "not an upload's name");
  (void)store.Write(".upload/u0123", "too short");
  (void)store.Write("outside", "beyond a link");
  // This link and the folder after it have names of the same form as the dead upload's, "u" and
  // sixteen hex digits, so only their kind can keep them.
  std::filesystem::create_symlink(store / "outside", uploads / "u1111111111111111");
  std::filesystem::create_directory(uploads / "u2222222222222222");
  const int live = ::open((uploads / "u00000000000000ff").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  // An flock belongs to the open file description, so it also conflicts with a separate open in
  // this same process; LOCK_NB makes a conflict fail here instead of hanging.
  ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);

  // The result is 0 although one file goes and five entries stay, so it is no count of removals.
  EXPECT_EQ(SweepReceivedUploads(store.path()), 0);
  EXPECT_EQ(Names(uploads), (std::set<std::string>{"u00000000000000ff", "kept.txt", "u0123", "u1111111111111111",
                                                   "u2222222222222222"}));
  EXPECT_TRUE(std::filesystem::exists(store / "outside"));
  // Once its upload is gone, the file goes too.
  ::close(live);
  // Closing the sole descriptor released the lock, so u00000000000000ff now goes.
  EXPECT_EQ(SweepReceivedUploads(store.path()), 0);
  EXPECT_EQ(Names(uploads), (std::set<std::string>{"kept.txt", "u0123", "u1111111111111111", "u2222222222222222"}));
}

TEST(ReceivedUploadSweep, AStoreWithoutTheFolderIsLeftAsItIs) {
  test_support::TemporaryDirectory store;
  EXPECT_EQ(SweepReceivedUploads(store.path()), 0);
  // A missing folder counts as success and must not be created.
  EXPECT_FALSE(std::filesystem::exists(store / ".upload"));
}

}  // namespace
}  // namespace vantorel
