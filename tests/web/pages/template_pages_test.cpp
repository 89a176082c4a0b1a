// The cached template pages: how a file becomes a text, when a changed file
// is read again, and what a lost or unreachable file leaves.
#include "web/pages/template_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/text/utf.h"
#include "page_test_files.h"

namespace vantorel {
namespace {

using test_support::PageSettings;
using test_support::TemporaryDirectory;
using test_support::WriteAt;

constexpr int64_t kTime = 1'700'000'000;

class TemplatePagesTest : public ::testing::Test {
 protected:
  TemplatePagesTest() {
    settings_->webroot = NSquemot::ToUtf16(root_.path() + "/");
    settings_->authuri = "https://auth.test/login";
  }

  std::optional<std::string> Text(TemplatePage page) {
    std::optional<std::string> text;
    (void)pages_.ReadText(page, [&](std::string_view view) {
      EXPECT_EQ(view.data()[view.size()], '\0');
      text = std::string(view);
    });
    return text;
  }

  TemporaryDirectory root_;
  PageSettings settings_;
  NSquemot::RecursiveSpinLock site_lock_;
  TemplatePages pages_{site_lock_, *settings_};
};

// A file's text: LF line ends (CR LF read as LF), one more LF behind the last
// line, the first "[LOGINURL]" replaced by authuri (or removed without it).
TEST_F(TemplatePagesTest, FileBecomesText) {
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> authuri;
    std::string text;
  };
  const std::string uri = "https://auth.test/login";
  const Case cases[] = {
      {"no final line break", "<p>x</p>", uri, "<p>x</p>\n"},
      {"final line break", "<p>x</p>\n", uri, "<p>x</p>\n\n"},
      {"empty file", "", uri, "\n"},
      {"CR LF read as LF, lone CR kept", "a\r\nb\rc\r\n", uri, "a\nb\rc\n\n"},
      {"placeholder twice", "go [LOGINURL] or [LOGINURL]", uri, "go " + uri + " or [LOGINURL]\n"},
      {"placeholder alone", "[LOGINURL]", uri, uri + "\n"},
      {"placeholder across a line end", "[LOGIN\r\nURL] [LOGINURL]", uri, "[LOGIN\nURL] " + uri + "\n"},
      {"under 10 bytes", "12345678", uri, "12345678\n"},
      {"authuri absent", "<a href=\"[LOGINURL]\">", std::nullopt, "<a href=\"\">\n"},
      {"NUL bytes kept", std::string("a\0b", 3), uri, std::string("a\0b\n", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_->authuri = c.authuri;
    pages_.Free();
    WriteAt(root_, "login.htm", c.file, kTime);
    ASSERT_TRUE(pages_.LoadLoginPage());
    EXPECT_EQ(Text(TemplatePage::kLogin), c.text);
    EXPECT_EQ(pages_.Length(TemplatePage::kLogin), static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(pages_.Time(TemplatePage::kLogin), kTime);
  }
}

// Each page has its own file and slot.
TEST_F(TemplatePagesTest, EachPageReadsItsFile) {
  WriteAt(root_, "retrieve.htm", "R", kTime);
  WriteAt(root_, "access-denied.htm", "A", kTime + 1);
  WriteAt(root_, "login.htm", "L", kTime + 2);
  ASSERT_TRUE(pages_.LoadRetrievePage());
  EXPECT_EQ(Text(TemplatePage::kAccessDenied), std::nullopt);
  ASSERT_TRUE(pages_.LoadAccessDeniedPage());
  ASSERT_TRUE(pages_.LoadLoginPage());
  EXPECT_EQ(Text(TemplatePage::kRetrieve), "R\n");
  EXPECT_EQ(Text(TemplatePage::kAccessDenied), "A\n");
  EXPECT_EQ(Text(TemplatePage::kLogin), "L\n");
  EXPECT_EQ(pages_.Time(TemplatePage::kAccessDenied), kTime + 1);
}

// A second load follows the file's last-write time: another time reads the
// file again, the same time keeps the text, and a file that has gone keeps
// the last text. A stop frees the texts; the next load reads the file.
TEST_F(TemplatePagesTest, ReloadFollowsTheFileTime) {
  enum class Then { kRewrite, kEditKeepingTime, kDelete, kStop };
  struct Case {
    const char* name;
    Then then;
    std::optional<std::string> text;  // after the second load
  };
  const Case cases[] = {
      {"file changed", Then::kRewrite, "second\n"},
      {"time kept after an edit", Then::kEditKeepingTime, "first\n"},
      {"file gone", Then::kDelete, "first\n"},
      {"stopped, then edited keeping the time", Then::kStop, "second\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pages_.Free();
    WriteAt(root_, "retrieve.htm", "first", kTime);
    ASSERT_TRUE(pages_.LoadRetrievePage());
    EXPECT_EQ(Text(TemplatePage::kRetrieve), "first\n");
    switch (c.then) {
      case Then::kRewrite:
        WriteAt(root_, "retrieve.htm", "second", kTime + 1);
        break;
      case Then::kEditKeepingTime:
        WriteAt(root_, "retrieve.htm", "second", kTime);
        break;
      case Then::kDelete:
        std::filesystem::remove(root_ / "retrieve.htm");
        break;
      case Then::kStop:
        pages_.Free();
        EXPECT_EQ(Text(TemplatePage::kRetrieve), std::nullopt);
        EXPECT_EQ(pages_.Length(TemplatePage::kRetrieve), 6);
        EXPECT_EQ(pages_.Time(TemplatePage::kRetrieve), kTime);
        WriteAt(root_, "retrieve.htm", "second", kTime);
        break;
    }
    EXPECT_TRUE(pages_.LoadRetrievePage());
    EXPECT_EQ(Text(TemplatePage::kRetrieve), c.text);
  }
}

// A page whose file cannot be read on first use has no text, and the load
// fails: a missing file, no webroot, or a path beyond 1023 UTF-16 units.
TEST_F(TemplatePagesTest, UnreadableFirstLoadFails) {
  EXPECT_FALSE(pages_.LoadRetrievePage());
  EXPECT_EQ(Text(TemplatePage::kRetrieve), std::nullopt);
  std::filesystem::create_directory(root_ / "retrieve.htm");
  EXPECT_FALSE(pages_.LoadRetrievePage());

  // A web root of `length` units (its final '/' included) made of nested
  // folders.
  auto root_of_length = [&](std::size_t length) {
    std::string folder = root_.path() + "/" + std::to_string(length);
    std::size_t left = length - 1 - folder.size();
    while (left > 0) {
      std::size_t part = std::min<std::size_t>(200, left - 1);
      if (left - 1 - part == 1) --part;
      folder += "/" + std::string(part, 'd');
      left -= 1 + part;
    }
    std::filesystem::create_directories(folder);
    WriteAt(root_, folder.substr(root_.path().size() + 1) + "/retrieve.htm", "deep", kTime);
    EXPECT_EQ(folder.size() + 1, length);
    return NSquemot::ToUtf16(folder + "/");
  };
  // "retrieve.htm" is 12 units: 1011 + 12 + the terminator fill the buffer.
  settings_->webroot = root_of_length(1011);
  EXPECT_TRUE(pages_.LoadRetrievePage());
  EXPECT_EQ(Text(TemplatePage::kRetrieve), "deep\n");
  pages_.Free();
  settings_->webroot = root_of_length(1012);
  EXPECT_FALSE(pages_.LoadRetrievePage());

  settings_->webroot.reset();
  WriteAt(root_, "login.htm", "L", kTime);
  EXPECT_FALSE(pages_.LoadLoginPage());
}

}  // namespace
}  // namespace vantorel
