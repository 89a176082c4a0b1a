// The argument line, the error lines and the output check of the PDF
// converter, and the removal of converter folders a dead process left.
#include "actions/pdf/pdf_switches.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "actions/pdf/pdf_converter.h"
#include "actions/pdf/pdf_error_lines.h"
#include "actions/pdf/pdf_work_folders.h"
#include "actions/pdf/queued_pdf_converter.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::TemporaryDirectory;

// Reads one line back as the program does: blanks separate values, a double
// quote opens and closes a quoted part, a backslash takes the next byte.
std::vector<std::string> SplitLikeTheProgram(std::string_view line) {
  std::vector<std::string> values;
  std::string current;
  bool quoted = false;
  bool any = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      current += line[++i];
      any = true;
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\n') && !quoted) {
      if (any) values.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) values.push_back(current);
  return values;
}

// The value following `name`, or "(absent)".
std::string SwitchValue(const std::vector<std::string>& values, std::string_view name) {
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    if (values[i] == name) return values[i + 1];
  }
  return "(absent)";
}

TEST(PdfSwitchLine, JobValuesReachTheProgramIntactOrAreLeftOut) {
  struct Case {
    const char* label;
    std::string_view title;
    std::string_view user_name;
    std::string_view password;
    uint16_t delay;
    const char* want_title;
    const char* want_user;
    const char* want_password;
    const char* want_delay;
  };
  const Case cases[] = {
      {"plain values", "Faktura 7", "novak", "heslo", 1500, "Faktura 7", "novak", "heslo", "1500"},
      {"blank, quote and backslash", "A \"B\" C", "jan novak", "p a\"s\\s\\", 0, "A \"B\" C", "jan novak",
       "p a\"s\\s\\", "(absent)"},
      {"empty values are not sent", "", "", "", 0, "(absent)", "(absent)", "(absent)", "(absent)"},
      {"line breaks and NUL leave the value out", "a\nb", "x\ry", std::string_view("n\0ul", 4), 1, "(absent)",
       "(absent)", "(absent)", "1"},
      {"the largest delay", "Přehled", "žluťoučký", "kůň", 65535, "Přehled", "žluťoučký", "kůň", "65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PdfJob job;
    job.title = c.title;
    job.javascript_delay = c.delay;
    const std::string line = BuildPdfSwitchLine(job, c.user_name, c.password, "/tmp/job \"1\"/page.html");
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const std::vector<std::string> values = SplitLikeTheProgram(line);
    EXPECT_EQ(SwitchValue(values, "--title"), c.want_title);
    EXPECT_EQ(SwitchValue(values, "--username"), c.want_user);
    EXPECT_EQ(SwitchValue(values, "--password"), c.want_password);
    EXPECT_EQ(SwitchValue(values, "--javascript-delay"), c.want_delay);
    // The page and the standard output close the line.
    ASSERT_GE(values.size(), 2U);
    EXPECT_EQ(values[values.size() - 2], "/tmp/job \"1\"/page.html");
    EXPECT_EQ(values.back(), "-");
    // Whatever the job asks, local files and plugins stay off and load
    // errors do not fail the page.
    for (const char* fixed : {"--disable-local-file-access", "--disable-plugins"}) {
      EXPECT_NE(std::find(values.begin(), values.end(), fixed), values.end()) << fixed;
    }
    EXPECT_EQ(SwitchValue(values, "--load-error-handling"), "ignore");
    EXPECT_EQ(SwitchValue(values, "--encoding"), "utf-8");
    EXPECT_EQ(SwitchValue(values, "--log-level"), "warn");
  }
}

TEST(PdfErrorLines, CutsBoundsAndDropsEmptyLines) {
  const std::string long_ascii(1500, 'a');
  // 999 ASCII bytes and then a two-byte letter: the letter would pass the
  // limit and is dropped whole.
  const std::string straddling = std::string(999, 'b') + "č tail";
  struct Case {
    const char* label;
    std::vector<std::string> chunks;
    bool finish;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"lines across chunks", {"Warn", "ing: one\nError: t", "wo\r\n"}, true, {"Warning: one", "Error: two"}},
      {"empty lines dropped", {"\n\r\n\nx\n"}, true, {"x"}},
      {"a last line without its end", {"a\nb"}, true, {"a", "b"}},
      {"a long line cut at the limit", {long_ascii + "\nnext\n"}, true, {std::string(1000, 'a'), "next"}},
      {"never inside a character", {straddling + "\n"}, true, {std::string(999, 'b')}},
      {"the cut across chunks", {std::string(600, 'c'), std::string(600, 'c') + "\n"}, true, {std::string(1000, 'c')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PdfErrorLines lines;
    for (const std::string& chunk : c.chunks) lines.Feed(chunk);
    if (c.finish) lines.Finish();
    EXPECT_EQ(lines.lines(), c.want);
  }
  PdfErrorLines many;
  for (int i = 0; i < 80; ++i) many.Feed("Warning: line " + std::to_string(i) + "\n");
  many.Finish();
  ASSERT_EQ(many.lines().size(), kPdfErrorLinesPerJob);
  EXPECT_EQ(many.lines().back(), "Warning: line 49");
  // The converter's own verdict still gets through.
  many.AddOwn("own");
  EXPECT_EQ(many.lines().back(), "own");
}

TEST(PdfOutputCheck, OnlyAWholePdfCounts) {
  struct Case {
    std::string_view output;
    bool whole;
  };
  const Case cases[] = {
      {"%PDF-1.4\n...\n%%EOF\n", true},
      {"%PDF-1.4\n...\n%%EOF", true},
      {"%PDF-1.4\n%%EOF\r\n \n", true},
      {"%PDF-1.4\n...\n%%EO", false},
      {"%PDF-1.4\n...", false},
      {"PDF-1.4\n%%EOF\n", false},
      {"", false},
      {"%PDF-", false},
      {"%%EOF", false},
      {"%PDF-1.4\n%%EOF\ntrailing", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsWholePdf(c.output), c.whole) << c.output;
}

// A converter folder of a process that no longer runs goes at the next
// start; one of a running process and other folders stay.
TEST(PdfWorkFolders, StartRemovesOnlyTheFoldersOfEndedProcesses) {
  const TemporaryDirectory root;
  // The largest process id the kernel hands out is far below this one.
  const std::string dead = root / "vantorel-pdf.2147483600.abcdef";
  const std::string live = root / "vantorel-pdf." + std::to_string(getppid()) + ".abcdef";
  const std::string other = root / "vantorel-pdf-notes";
  for (const std::string& folder : {dead, live, other}) {
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  }
  ASSERT_EQ(mkdir((dead + "/job1").c_str(), 0700), 0);
  root.Write("vantorel-pdf.2147483600.abcdef/job1/page.html", "<p>x</p>");
  ASSERT_EQ(symlink(live.c_str(), (dead + "/job1/link").c_str()), 0);

  PdfWorkFolder folder;
  ASSERT_TRUE(folder.Create(root.path()));
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other));
  struct stat info {};
  ASSERT_EQ(stat(folder.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  {
    PdfJobFolder job;
    ASSERT_EQ(job.Create(folder.path(), "<p>page</p>"), 0);
    ASSERT_EQ(stat(job.html_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    ASSERT_EQ(stat(job.home().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  const std::string own = folder.path();
  folder.Remove();
  EXPECT_FALSE(std::filesystem::exists(own));
}

}  // namespace
}  // namespace vantorel
