// The DAD version of the master and the stored folder version: when the
// settings file is rewritten, with what, and what stays in memory.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files/loader_fixture.h"
#include "read_file.h"

namespace vantorel {
namespace {

using test_support::DefinitionSet;
using test_support::LoaderFixture;
using test_support::ReadFile;
using test_support::ValidDefinitionSet;

// Loads a one-role directory for each case, with or without a folderversion line in the
// configuration file and with varying version and folder-version attributes on the root of the
// master. It then checks three places: the DAD version of the context, the folder version in the
// settings in memory, and the configuration file on disk. These two settings stand in the file so
// that a rewrite can be seen to keep them.
constexpr char kOtherSettings[] = "port = 8123\nhomepage = Start.html\n";

// A version of 1 to 255 bytes is stored when the old value is absent or empty, or when
// folder-version is true in any case. Without a usable version the DAD version is 00-00-00; that
// value fills an empty folder version in memory but is not written to the file.
TEST(FolderVersion, StoredWhenEmptyOrAskedForAndNeverWithoutAVersion) {
  // One byte beyond the longest accepted version; 255 bytes are still taken.
  const std::string long_version(256, 'v');
  const std::string longest_version(255, 'v');
  const struct {
    const char* name;
    const char* stored;          // the folderversion line's value; null: no line
    const char* version;         // null: no version=
    const char* folder_version;  // null: no folder-version=
    const char* dad_version;
    // Every case sets it, and the check below dereferences it without asking.
    std::optional<std::string> folder;  // the folder version afterwards
    bool written;
  } kCases[] = {
      {"no stored value", nullptr, "2024-05-01", nullptr, "2024-05-01", "2024-05-01", true},
      {"empty stored value", "", "2024-05-01", nullptr, "2024-05-01", "2024-05-01", true},
      {"stored, folder-version true", "old", "2024-05-01", "true", "2024-05-01", "2024-05-01", true},
      {"stored, folder-version TRUE", "old", "2024-05-01", "TRUE", "2024-05-01", "2024-05-01", true},
      {"stored, folder-version false", "old", "2024-05-01", "false", "2024-05-01", "old", false},
      {"stored, no folder-version", "old", "2024-05-01", nullptr, "2024-05-01", "old", false},
      {"version lower-cased", nullptr, "V2-Beta", nullptr, "v2-beta", "v2-beta", true},
      {"no version, stored", "old", nullptr, nullptr, "00-00-00", "old", false},
      {"no version, stored, folder-version true", "old", nullptr, "true", "00-00-00", "old", false},
      {"no version, nothing stored", nullptr, nullptr, nullptr, "00-00-00", "00-00-00", false},
      {"no version, empty stored value", "", nullptr, "true", "00-00-00", "00-00-00", false},
      {"empty version", "old", "", "true", "00-00-00", "old", false},
      {"version of 256 bytes", nullptr, long_version.c_str(), nullptr, "00-00-00", "00-00-00", false},
      {"version of 255 bytes", nullptr, longest_version.c_str(), nullptr, longest_version.c_str(), longest_version,
       true},
      {"folder-version of 256 bytes", "old", "2024-05-01", long_version.c_str(), "2024-05-01", "old", false},
  };
  for (const auto& c : kCases) {
    std::string config = kOtherSettings;
    // Null leaves the line out, while "" writes a line with an empty value; both count as nothing
    // stored.
    if (c.stored != nullptr) config.append("folderversion = ").append(c.stored).append("\n");
    LoaderFixture loader(config);
    DefinitionSet set = ValidDefinitionSet(1);
    if (c.version != nullptr) set.roles[0].history_root.Set("version", c.version);
    if (c.folder_version != nullptr) set.roles[0].history_root.Set("folder-version", c.folder_version);
    (void)loader.Write(set);
    ASSERT_TRUE(loader.Load()) << c.name;
    EXPECT_EQ(NSquemot::ToUtf8(loader.context().dad_version()), c.dad_version) << c.name;
    ASSERT_TRUE(loader.settings().folderversion.has_value()) << c.name;
    EXPECT_EQ(NSquemot::ToUtf8(*loader.settings().folderversion), *c.folder) << c.name;

    const std::string after = ReadFile(loader.config_path());
    // Without a write the file must be the same byte for byte, so there is nothing to read back.
    if (!c.written) {
      EXPECT_EQ(after, config) << c.name;
      continue;
    }
    // Read back, every other setting is what it was.
    test_support::DefinitionLog log;
    // Cuts off "instance.cfg", 12 characters, and keeps the trailing separator that the settings
    // source expects in its base path.
    const std::string base = loader.config_path().substr(0, loader.config_path().size() - 12);
    // A second settings object reads the file afresh, since the loader's own would only show what
    // is in memory.
    const ServerSettings reread(vantorel::SettingsSource{&log, base, "instance", false});
    EXPECT_EQ(reread.folderversion, std::optional<std::u16string>(NSquemot::ToUtf16(*c.folder))) << c.name;
    EXPECT_EQ(reread.port, 8123) << c.name;
    EXPECT_EQ(reread.homepage, std::optional<std::u16string>(u"Start.html")) << c.name;
  }
}

}  // namespace
}  // namespace vantorel
