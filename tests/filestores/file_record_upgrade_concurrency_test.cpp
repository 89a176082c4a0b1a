// The workers and the calling thread of the record upgrade over ten blocks:
// the workers fill the current arrays and copy files while the calling
// thread writes the previous block (run under ThreadSanitizer too).
#include <set>

#include "record_upgrade_fixture.h"

namespace vantorel {
namespace {

using test_support::Joined;

class FileRecordUpgradeThreads : public test_support::RecordUpgradeLiveBase {};

TEST_F(FileRecordUpgradeThreads, FourWorkersRelocateTenBlocksWhileTheCallingThreadWrites) {
  (void)Manager(4);
  constexpr int kFiles = 4 * 20 * 10;
  for (int i = 1; i <= kFiles; ++i) {
    const std::string name = "legacy/" + std::to_string(i) + ".bin";
    PutFile(i % 2, name, "legacy file " + std::to_string(i));
    AddReference(db_, i, "files/" + name);
    AddReference(archive_, i, "files/" + name);
  }
  ASSERT_TRUE(RestPass()) << Joined(PassLog());
  EXPECT_EQ(PassLog().Texts(1000130), (std::vector<std::string>{"0", "800"}));
  const std::vector<std::string> main = References(db_);
  ASSERT_EQ(main.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(References(archive_), main);
  std::set<std::string> names;
  for (int i = 1; i <= kFiles; ++i) {
    const std::string& now = main[static_cast<std::size_t>(i - 1)];
    ASSERT_EQ(now.rfind("files/000000000/", 0), 0u) << now;
    EXPECT_TRUE(names.insert(now).second) << now << " handed out twice";
    EXPECT_EQ(test_support::ReadFile(Root(i % 2) + now.substr(6)), "legacy file " + std::to_string(i));
    EXPECT_FALSE(std::filesystem::exists(Root(i % 2) + "legacy/" + std::to_string(i) + ".bin"));
  }
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblfilestat"), kFiles);
}

}  // namespace
}  // namespace vantorel
