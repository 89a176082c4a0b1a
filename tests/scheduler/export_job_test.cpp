// What the export job reads from its element, and which elements make it
// invalid, before anything runs.
#include "scheduler/export_job.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <string>
#include <vector>

#include "foundation/text/utf.h"
#include "model/job_world.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;

// Builds a job from XML text for user 1, the one user the fake host knows, who holds the export
// right. The job is given a pointer to the host, so callers declare the host first and let it
// outlive the job.
std::unique_ptr<ExportJob> MakeExportJob(FakeJobHost& host, const std::string& element, int64_t id) {
  host.SetUsers({{1, u"exporter", {kRightExport}}});
  QDomDocument document;
  EXPECT_TRUE(document.setContent(QString::fromStdString(element))) << element;
  JobArguments arguments;
  arguments.host = &host;
  arguments.element = document.documentElement();
  arguments.user = 1;
  arguments.id = id;
  // An id other than 0 stands for a loaded job, which arrives with its name. A new job comes with
  // an empty one and has to take it from the element.
  arguments.name = id != 0 ? u"Stored" : u"";
  arguments.type = kJobTypeExport;
  return std::make_unique<ExportJob>(arguments);
}

TEST(ExportJob, ReadsItsSelectsInDocumentOrder) {
  FakeJobHost host;
  // The second select lies inside another element and is still found, in its place between the
  // other two. The opt-roles on sql-query belongs to the job, while those on a select stay with
  // that select.
  const auto job = MakeExportJob(host,
                                 "<do-export file-caption=\"Daily\" rel-folder=\"a/b\" file-ext=\"csv\" "
                                 "extend-caption=\"Time\"><sql-query opt-roles=\"2,3\">"
                                 "<select type=\"t\" opt-roles=\"1\" user=\"-5\" setting=\"12\">SELECT 1</select>"
                                 "<x><select user=\"abc\" setting=\"7x\">SELECT 2</select></x>"
                                 "<select user=\"9\">SELECT 3</select></sql-query></do-export>",
                                 0);
  ASSERT_FALSE(job->IsInvalid());
  EXPECT_EQ(job->name, u"Daily");
  EXPECT_EQ(job->opt_roles(), u"2,3");
  EXPECT_EQ(job->rel_folder(), u"a/b");
  EXPECT_EQ(job->file_ext(), u"csv");
  EXPECT_EQ(job->caption(), ExportCaption::kDateTime);
  EXPECT_FALSE(job->has_stylesheet());
  const std::vector<ExportSelect>& selects = job->selects();
  // Has to stop the test on a mismatch, because the loop below indexes the three expected rows by
  // the same number.
  ASSERT_EQ(selects.size(), 3U);
  const struct {
    std::u16string statement;
    std::u16string opt_roles;
    // Only a whole positive number is taken over: "-5" and "abc" both give 0, while "9" gives 9.
    // The setting follows suit, with "12" giving 12 and "7x" giving 0 and not 7.
    int64_t user;
    int64_t setting;
    std::u16string type;
  } kExpected[] = {{u"SELECT 1", u"1", 0, 12, u"t"}, {u"SELECT 2", u"", 0, 0, u""}, {u"SELECT 3", u"", 9, 0, u""}};
  for (std::size_t i = 0; i < selects.size(); ++i) {
    EXPECT_EQ(selects[i].statement, kExpected[i].statement) << i;
    EXPECT_EQ(selects[i].opt_roles, kExpected[i].opt_roles) << i;
    EXPECT_EQ(selects[i].user, kExpected[i].user) << i;
    EXPECT_EQ(selects[i].setting, kExpected[i].setting) << i;
    EXPECT_EQ(selects[i].type, kExpected[i].type) << i;
  }
}

TEST(ExportJob, CaptionWordsAndInvalidElements) {
  const struct {
    std::string element;
    int64_t id;
    // A job is invalid when it is new and has no file-caption, when sql-query is missing or holds
    // no select, when one select among several is empty, or when its stylesheet does not compile.
    bool invalid;
    // Compared with IsInProgress, which is true only in the row whose stylesheet has the broken
    // expression "(". The other invalid rows expect false there.
    bool template_failed;
    // The words are matched without regard to case, as "TRUE" and "Date" show. An unknown word
    // such as "yes" gives kNone and leaves the job valid.
    ExportCaption caption;
  } kCases[] = {
      {"<j file-caption=\"N\" extend-caption=\"TRUE\"><sql-query><select>S</select></sql-query></j>", 0, false, false,
       ExportCaption::kRunNumber},
      {"<j file-caption=\"N\" extend-caption=\"file\"><sql-query><select>S</select></sql-query></j>", 0, false, false,
       ExportCaption::kNextFree},
      {"<j file-caption=\"N\" extend-caption=\"Date\"><sql-query><select>S</select></sql-query></j>", 0, false, false,
       ExportCaption::kDate},
      {"<j file-caption=\"N\" extend-caption=\"yes\"><sql-query><select>S</select></sql-query></j>", 0, false, false,
       ExportCaption::kNone},
      // A loaded job keeps its stored name; file-caption names new jobs only.
      {"<j><sql-query><select>S</select></sql-query></j>", 5, false, false, ExportCaption::kNone},
      {"<j><sql-query><select>S</select></sql-query></j>", 0, true, false, ExportCaption::kNone},
      {"<j file-caption=\"N\"><select>S</select></j>", 0, true, false, ExportCaption::kNone},
      {"<j file-caption=\"N\"><sql-query/></j>", 0, true, false, ExportCaption::kNone},
      {"<j file-caption=\"N\"><sql-query><select>S</select><select/></sql-query></j>", 0, true, false,
       ExportCaption::kNone},
      {"<j file-caption=\"N\"><sql-query><select>S</select></sql-query><xsl:stylesheet version=\"1.0\" "
       "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template match=\"/\">x</xsl:template>"
       "</xsl:stylesheet></j>",
       0, false, false, ExportCaption::kNone},
      {"<j file-caption=\"N\"><sql-query><select>S</select></sql-query><xsl:stylesheet version=\"1.0\" "
       "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template match=\"/\"><xsl:value-of select=\"(\"/>"
       "</xsl:template></xsl:stylesheet></j>",
       0, true, true, ExportCaption::kNone},
      // Another prefix is not the stylesheet the job carries.
      {"<j file-caption=\"N\"><sql-query><select>S</select></sql-query><x:stylesheet xmlns:x=\"urn:x\"/></j>", 0, false,
       false, ExportCaption::kNone},
  };
  for (const auto& c : kCases) {
    FakeJobHost host;
    const auto job = MakeExportJob(host, c.element, c.id);
    EXPECT_EQ(job->IsInvalid(), c.invalid) << c.element;
    EXPECT_EQ(job->IsInProgress(), c.template_failed) << c.element;
    // For an invalid job neither the caption nor the stylesheet is checked, so the caption in
    // those rows is only a filler.
    if (!c.invalid) {
      EXPECT_EQ(job->caption(), c.caption) << c.element;
      // The expectation is read from the element's text, which saves a column. "x:stylesheet" does
      // not contain "xsl:stylesheet", so the row with the other prefix expects no stylesheet.
      EXPECT_EQ(job->has_stylesheet(), c.element.find("xsl:stylesheet") != std::string::npos) << c.element;
    }
  }
}

}  // namespace
}  // namespace vantorel
