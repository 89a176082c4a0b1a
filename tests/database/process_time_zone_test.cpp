// Where the process's time zone name is found, and which names may be
// written into the session statement.
#include "database/process_time_zone.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::TemporaryDirectory;

// Goes through the sources in order of precedence: the TZ value, then the target of the localtime
// link, then the timezone file. Each case passes its own three sources, so the result does not
// depend on the machine's settings.
TEST(ProcessTimeZoneTest, NameFromTzThenLocaltimeLinkThenTimezoneFile) {
  TemporaryDirectory directory;
  const std::string link = directory / "localtime";
  // A symbolic link can be created whether or not its target exists, so the test needs no zone
  // data. The expected name is the part of the target after zoneinfo/.
  ASSERT_EQ(symlink("/usr/share/zoneinfo/America/Argentina/Salta", link.c_str()), 0);
  const std::string plain_link = directory / "plain";
  ASSERT_EQ(symlink("/somewhere/else", plain_link.c_str()), 0);
  // The blanks around the name and the second line must both be dropped.
  const std::string timezone = directory.Write("timezone", "  Europe/Prague \n# second line\n");
  const std::string empty_file = directory.Write("empty", "\n");
  const std::string missing = directory / "missing";

  struct Case {
    const char* what;
    const char* tz;
    std::string link;
    std::string file;
    std::string expected;
  };
  // An empty TZ is a setting and means UTC; a null one is no setting and lets the search go on to
  // the link.
  const Case cases[] = {
      {"TZ name", "Asia/Kathmandu", link, timezone, "Asia/Kathmandu"},
      {"TZ in the colon form", ":Asia/Kathmandu", link, timezone, "Asia/Kathmandu"},
      {"TZ as a zoneinfo path", ":/usr/share/zoneinfo/Asia/Kathmandu", link, timezone, "Asia/Kathmandu"},
      {"empty TZ is UTC", "", link, timezone, "UTC"},
      {"no TZ: the link target", nullptr, link, timezone, "America/Argentina/Salta"},
      {"a link outside zoneinfo is passed over", nullptr, plain_link, timezone, "Europe/Prague"},
      {"no link: the first line of the file", nullptr, missing, timezone, "Europe/Prague"},
      {"nothing found", nullptr, missing, empty_file, ""},
      {"no file either", nullptr, missing, missing, ""},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(FindTimeZoneName(test.tz, test.link.c_str(), test.file.c_str()), test.expected) << test.what;
  }
}

TEST(ProcessTimeZoneTest, OnlyPlainNamesReachTheStatement) {
  struct Case {
    const char* name;
    bool plain;
  };
  // Slashes, signs and digits occur in real names and pass. A quote would end the literal in the
  // session statement, and commas, as in a POSIX rule, or a trailing newline are refused too.
  const Case cases[] = {
      {"Europe/Prague", true},
      {"America/Argentina/ComodRivadavia", true},
      {"Etc/GMT+5", true},
      {"Etc/GMT-14", true},
      {"UTC", true},
      {"", false},
      {"Europe/Prague'; DROP TABLE t; --", false},
      {"Europe/Prague'", false},
      {"CET-1CEST,M3.5.0,M10.5.0/3", false},
      {"Europe/Prague\n", false},
  };
  for (const Case& test : cases) EXPECT_EQ(IsPlainTimeZoneName(test.name), test.plain) << test.name;
  // The longest accepted name has 128 characters, so both sides of the limit are checked.
  EXPECT_FALSE(IsPlainTimeZoneName(std::string(129, 'a')));
  EXPECT_TRUE(IsPlainTimeZoneName(std::string(128, 'a')));
}

}  // namespace
}  // namespace vantorel
