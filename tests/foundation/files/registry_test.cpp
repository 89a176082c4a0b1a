/*
 * Tests a registry kept in a file, with backslash-separated paths to keys and values. The fixture
 * points the registry at a file in a temporary folder, the tests set and delete through the
 * registry functions, and Entries reads the file back through a separate store to see what was
 * really saved.
 */
#include "foundation/files/registry.h"

#include <gtest/gtest.h>

#include "platform/key_value_store.h"
#include "temporary_directory.h"

namespace NSquemot {
namespace {

using vantorel::test_support::TemporaryDirectory;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { SetRegistryFile(dir_ / "registry"); }
  // The file setting outlives the fixture, so it is put back before the folder goes away.
  void TearDown() override { SetRegistryFile(kDefaultRegistryFile); }

  KeyValueEntries Entries() {
    KeyValueEntries entries;
    EXPECT_TRUE(KeyValueStore(dir_ / "registry").Read(entries));
    return entries;
  }
  bool Set(std::string_view path, std::string_view data) { return SetRegistryString(path, data.data(), data.size()); }

  TemporaryDirectory dir_;
};

TEST_F(RegistryTest, SetCreatesTheKeysAlongThePath) {
  ASSERT_TRUE(Set("SOFTWARE\\T1\\T2\\Name", "value"));
  // Names match in any case and the first spelling is kept. The data is 15 bytes with a zero byte
  // inside, so its length must be passed on.
  ASSERT_TRUE(Set("software\\t1\\t2\\NAME", std::string("two\nlines=%\0nul", 15)));
  // A path ending in a backslash sets the data of the key itself.
  ASSERT_TRUE(Set("SOFTWARE\\T1\\", "default"));
  EXPECT_EQ(Entries(), (KeyValueEntries{{"SOFTWARE\\", ""},
                                        {"SOFTWARE\\T1\\", "default"},
                                        {"SOFTWARE\\T1\\T2\\", ""},
                                        {"SOFTWARE\\T1\\T2\\Name", std::string("two\nlines=%\0nul", 15)}}));

  EXPECT_FALSE(Set("NoBackslash", "x"));
  EXPECT_FALSE(Set("SOFTWARE\\" + std::string(260, 'v'), "x"));
  // Built in place: g++ 12 at -O2 misreads `std::string(260, 'k') + "..."` as
  // a copy past the temporary's bounds (-Warray-bounds).
  std::string long_key(260, 'k');
  long_key += "\\v";
  EXPECT_FALSE(Set(long_key, "x"));
  // Three keys and one value: the refused calls added nothing.
  EXPECT_EQ(Entries().size(), 4u);
}

TEST_F(RegistryTest, DeleteRemovesAKeyWithAllSubkeysOrOneValue) {
  ASSERT_TRUE(Set("SOFTWARE\\T1\\A\\One", "1"));
  ASSERT_TRUE(Set("SOFTWARE\\T1\\B\\Two", "2"));
  ASSERT_TRUE(Set("SOFTWARE\\T1\\Name", "n"));
  ASSERT_TRUE(Set("SOFTWARE\\T1\\Other", "o"));
  // T10 begins with the same text as T1 but is not below it, so it must survive the deletion of
  // T1.
  ASSERT_TRUE(Set("SOFTWARE\\T10\\Kept", "k"));

  EXPECT_TRUE(DeleteRegistryPath("software\\t1\\name"));
  EXPECT_EQ(Entries().count("SOFTWARE\\T1\\Name"), 0u);
  EXPECT_EQ(Entries().count("SOFTWARE\\T1\\Other"), 1u);

  EXPECT_TRUE(DeleteRegistryPath("SOFTWARE\\T1\\"));
  EXPECT_EQ(Entries(), (KeyValueEntries{{"SOFTWARE\\", ""}, {"SOFTWARE\\T10\\", ""}, {"SOFTWARE\\T10\\Kept", "k"}}));

  EXPECT_TRUE(DeleteRegistryPath("SOFTWARE\\T1\\")) << "a missing key counts as deleted";
  EXPECT_TRUE(DeleteRegistryPath("SOFTWARE\\Missing\\Value"));
}

TEST_F(RegistryTest, UnwritableStoreFails) {
  // The parent folder does not exist, so the file cannot be created.
  SetRegistryFile(dir_ / "missing-dir/registry");
  EXPECT_FALSE(Set("SOFTWARE\\T1\\Name", "x"));
}

}  // namespace
}  // namespace NSquemot
