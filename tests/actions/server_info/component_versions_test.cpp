// The version files of the web components: how a version is found in a
// file, and when the cache reads the files again.
#include "actions/server_info/component_versions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::TemporaryDirectory;

// The name and the version must stand in one tag, in either order, and the name must match as a
// whole: "intranets" does not answer for "intranet".
TEST(ComponentVersionFile, FindsTheEntrysVersionInEitherQuotes) {
  // The last two cases show that the byte after version= is taken as the opening quote whatever it
  // is. In version=>7 the ">" is skipped and the value is "7", which ends with the file because no
  // closing quote follows.
  const struct {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> version;
  } kCases[] = {
      {"double quotes", R"(<c><x name="varnik" version="9"/><x name="intranet" version="1.2.3"/></c>)", "1.2.3"},
      {"apostrophes", "<c><x name='intranet' version='1.2'/></c>", "1.2"},
      {"version before the name", R"(<x version="4.5" name="intranet">)", "4.5"},
      {"another entry only", R"(<x name="varnik" version="9"/>)", std::nullopt},
      {"a name that only begins the same", R"(<x name="intranets" version="9"/>)", std::nullopt},
      {"no version in the entry's tag", R"(<x name="intranet"/><y version="9"/>)", std::nullopt},
      {"no end of the tag", R"(<x name="intranet" version="9")", std::nullopt},
      {"no start of the tag", R"(x name="intranet" version="9">)", std::nullopt},
      {"an empty file", "", std::nullopt},
      {"no file", std::nullopt, std::nullopt},
      // The value would start past the last byte read.
      {"version= at the very end", R"(<x name="intranet" version=>)", std::nullopt},
      {"a value running to the end", R"(<x name="intranet" version=>7)", "7"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    const TemporaryDirectory root;
    const std::string path = root / "fus.xcf";
    // Without content the file is not created, which makes a missing file a different case from an
    // empty one.
    if (test.content) (void)root.Write("fus.xcf", *test.content);
    EXPECT_EQ(ReadComponentVersion(path, "intranet"), test.version);
  }
}

// A folder's path may exist and even open, yet it must give no version, just as a missing file
// does.
TEST(ComponentVersionFile, AFolderGivesNoVersion) {
  const TemporaryDirectory root;
  EXPECT_EQ(ReadComponentVersion(root.path(), "intranet"), std::nullopt);
}

// The clock is a member that the tests move by hand, so the lifetime is checked to the second
// without waiting.
class ComponentVersions : public ::testing::Test {
 protected:
  // WriteVersions puts files into these folders, so they must exist before a test body runs.
  ComponentVersions() { std::filesystem::create_directories(root_ / "varnik/xslt"); }

  // The texts go into the files unescaped, and the varnik entry uses apostrophes, so both kinds of
  // quotes pass through the cache.
  void WriteVersions(const std::string& intranet, const std::string& varnik, const std::string& application) {
    (void)root_.Write("fus.xcf", "<c><x name=\"intranet\" version=\"" + intranet + "\"/></c>");
    (void)root_.Write("varnik/fus.xcf", "<c><x name='varnik' version='" + varnik + "'/></c>");
    (void)root_.Write("varnik/xslt/fus.xcf", "<c><x name=\"application\" version=\"" + application + "\"/></c>");
  }

  // The web root is passed with its closing slash. Every call gets a fresh buffer, so the result
  // holds the versions of this call alone.
  std::string Versions(bool refresh = false) {
    NSquemot::Buffer reply;
    cache_.AppendVersions(reply, NSquemot::ToUtf16(root_.path() + "/"), refresh);
    std::string text;
    reply.MoveToStdString(text);
    return text;
  }

  TemporaryDirectory root_;
  std::atomic<int64_t> now_{5000};
  // The clock reads now_ at each call. now_ is declared first and therefore outlives the cache
  // that uses it.
  ComponentVersionCache cache_{[this] { return now_.load(); }};
};

// reads() counts a pass over the three files as one. The set read at 5000 still serves at 6800, an
// age of 1800, and is read again at 6801.
TEST_F(ComponentVersions, AreReadOnceWithinTheirLifetimeAndAgainAfterItOrOnRequest) {
  WriteVersions("1", "2", "3");
  EXPECT_EQ(Versions(), " intranet=\"1\" varnik=\"2\" application=\"3\"");
  WriteVersions("4", "5", "<&>");
  now_ += 1800;
  EXPECT_EQ(Versions(), " intranet=\"1\" varnik=\"2\" application=\"3\"") << "1800 s after the read";
  EXPECT_EQ(cache_.reads(), 1U);
  now_ += 1;
  // The file holds a bare <&>, which is escaped only when the attribute is written.
  EXPECT_EQ(Versions(), " intranet=\"4\" varnik=\"5\" application=\"&lt;&amp;&gt;\"") << "1801 s after";
  EXPECT_EQ(cache_.reads(), 2U);
  WriteVersions("7", "8", "9");
  EXPECT_EQ(Versions(true), " intranet=\"7\" varnik=\"8\" application=\"9\"");
  // The refresh replaced the kept set, so a plain request now gets the new versions without
  // another read.
  EXPECT_EQ(Versions(), " intranet=\"7\" varnik=\"8\" application=\"9\"");
  EXPECT_EQ(cache_.reads(), 3U);
  // The files are unchanged, so only the read count can show that Clear dropped the kept set.
  cache_.Clear();
  EXPECT_EQ(Versions(), " intranet=\"7\" varnik=\"8\" application=\"9\"");
  EXPECT_EQ(cache_.reads(), 4U);
}

// A set without the intranet version is not kept, even if the other two were found. The clock
// stands still here, so each further read comes from that rule and not from age.
TEST_F(ComponentVersions, WithoutTheIntranetVersionEveryRequestReadsAgain) {
  WriteVersions("1", "2", "3");
  (void)root_.Write("fus.xcf", "<c><x name=\"other\" version=\"1\"/></c>");
  EXPECT_EQ(Versions(), " varnik=\"2\" application=\"3\"");
  std::filesystem::remove(root_ / "varnik/fus.xcf");
  // The removed file shows at once, without a refresh, and its attribute is left out instead of
  // being written empty.
  EXPECT_EQ(Versions(), " application=\"3\"");
  EXPECT_EQ(cache_.reads(), 2U);
  WriteVersions("6", "2", "3");
  EXPECT_EQ(Versions(), " intranet=\"6\" varnik=\"2\" application=\"3\"");
  // With the intranet version back, the set is kept again: two requests, but only the third read.
  EXPECT_EQ(Versions(), " intranet=\"6\" varnik=\"2\" application=\"3\"");
  EXPECT_EQ(cache_.reads(), 3U);
}

}  // namespace
}  // namespace vantorel
