// What the import job reads from its element against the canonical
// definitions, and which elements make it invalid, before anything runs.
#include "scheduler/import_job.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <string>
#include <vector>

#include "canonical_suite.h"
#include "database/server_database.h"
#include "definitions/definition_context.h"
#include "foundation/encoding/csv_table.h"
#include "foundation/text/utf.h"
#include "model/job_world.h"
#include "scheduler/import_job_host.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;

// Builds import jobs from XML strings and checks what their construction kept or that it marked
// them invalid. The fixture connects three parts: a job host with one user, this import host with
// the canonical definitions, and the job arguments that carry the parsed element. Each test makes
// a job through the fixture and then reads its getters. The import host hands out its lock and
// definitions by address, so it has to outlive the jobs; its other overrides do nothing or report
// failure.
class CanonicalImports final : public ImportJobHost {
 public:
  std::shared_mutex* StartupLock() override { return &startup; }
  DefinitionContext* Definitions() override { return definitions; }
  // Construction opens nothing and commits nothing.
  bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& /*slot*/) override { return false; }
  void ApplyImportEffects(RequestState& /*state*/, std::unique_ptr<ServerDatabase>& /*main*/, UserEntry* /*caller*/,
                          NSquemot::GeneralLog& /*log*/) override {}
  void OAuthRegistrationsChanged() override {}

  std::shared_mutex startup;
  DefinitionContext* definitions = nullptr;
};

class ImportJobConstruction : public test_support::CanonicalSuite {
 protected:
  void SetUp() override {
    // The user number must equal the one that Make puts into the arguments.
    host_.SetUsers({{1, u"importer", {kRightImport}}});
    imports_.definitions = &load_->context();
    host_.imports = &imports_;
  }

  // A loaded job (id 1) of `element`, named `mask`.
  std::unique_ptr<ImportJob> Make(const std::string& element, const std::u16string& mask = u"orders_") {
    QDomDocument document;
    // A mistyped element in a case is reported here with its text. Without the check it could pass
    // for a refusal, as many tests only ask whether the job is invalid.
    EXPECT_TRUE(document.setContent(QString::fromStdString(element))) << element;
    JobArguments arguments;
    arguments.host = &host_;
    arguments.element = document.documentElement();
    arguments.user = 1;
    arguments.id = 1;
    arguments.name = mask;
    arguments.type = kJobTypeImport;
    return std::make_unique<ImportJob>(arguments);
  }

  // Jobs receive the address of this host, and the host holds the address of the import host.
  // Tests keep their jobs in local variables, which are gone before these members are destroyed.
  FakeJobHost host_;
  CanonicalImports imports_;
};

TEST_F(ImportJobConstruction, ReadsTypeColumnsModeAndFolder) {
  // The values are written unlike their stored form on purpose: the type name comes back in lower
  // case, the file type is matched without regard to case, and the backslash in the folder becomes
  // a slash.
  const auto job = Make(
      "<do-import doc-type=\"Invoice\" file-type=\"CSV\" rel-folder=\"in\\daily\" tran=\"3\">"
      "<column xds-id=\"811\"/><x><column xds-id=\"840\"/></x><column xds-id=\"819\"/><column xds-id=\"811\"/>"
      "<column xds-id=\"862\"/><column xds-id=\"818\"/></do-import>");
  ASSERT_FALSE(job->IsInvalid());
  EXPECT_EQ(job->type_name(), u"invoice");
  EXPECT_EQ(job->input(), ImportInput::kCsv);
  EXPECT_EQ(job->rel_folder(), u"in/daily");
  EXPECT_EQ(job->transaction_mode(), 3);
  // Direct children only, in document order, duplicates kept.
  EXPECT_EQ(job->columns(), (std::vector<uint32_t>{811, 819, 811, 862, 818}));
  // Without attached-data neither form of inline content is kept, whichever file type is set.
  EXPECT_EQ(job->attached_table(), nullptr);
  EXPECT_EQ(job->attached_document(), nullptr);

  const auto xml = Make("<do-import doc-type=\"customer\" file-type=\"xml\"><column xds-id=\"710\"/></do-import>");
  ASSERT_FALSE(xml->IsInvalid());
  EXPECT_EQ(xml->input(), ImportInput::kXml);
  // The element has no tran attribute, and the mode is then 2, as for an empty text.
  EXPECT_EQ(xml->transaction_mode(), 2);
}

TEST_F(ImportJobConstruction, RefusesWhatTheDefinitionsOrTheFolderDoNotAllow) {
  const struct {
    const char* what;
    std::string element;
    std::u16string mask = u"orders_";
  } kCases[] = {
      {"unknown type", "<do-import doc-type=\"nosuch\"><column xds-id=\"811\"/></do-import>"},
      {"no type", "<do-import><column xds-id=\"811\"/></do-import>"},
      {"file field", "<do-import doc-type=\"invoice\"><column xds-id=\"850\"/></do-import>"},
      {"add-on ref", "<do-import doc-type=\"invoice\"><column xds-id=\"860\"/></do-import>"},
      {"add-on typ", "<do-import doc-type=\"invoice\"><column xds-id=\"861\"/></do-import>"},
      {"shared bookmark", "<do-import doc-type=\"x_item_shared\"><column xds-id=\"628\"/></do-import>"},
      {"another type's field", "<do-import doc-type=\"invoice\"><column xds-id=\"710\"/></do-import>"},
      {"unknown field", "<do-import doc-type=\"invoice\"><column xds-id=\"99999\"/></do-import>"},
      {"no number", "<do-import doc-type=\"invoice\"><column xds-id=\"81x\"/></do-import>"},
      {"negative", "<do-import doc-type=\"invoice\"><column xds-id=\"-811\"/></do-import>"},
      {"no column", "<do-import doc-type=\"invoice\"></do-import>"},
      {"tran 0", "<do-import doc-type=\"invoice\" tran=\"0\"><column xds-id=\"811\"/></do-import>"},
      {"tran 4", "<do-import doc-type=\"invoice\" tran=\"4\"><column xds-id=\"811\"/></do-import>"},
      {"tran 257", "<do-import doc-type=\"invoice\" tran=\"257\"><column xds-id=\"811\"/></do-import>"},
      {"tran x", "<do-import doc-type=\"invoice\" tran=\"x\"><column xds-id=\"811\"/></do-import>"},
      {"folder up", "<do-import doc-type=\"invoice\" rel-folder=\"../x\"><column xds-id=\"811\"/></do-import>"},
      {"folder absolute", "<do-import doc-type=\"invoice\" rel-folder=\"/etc\"><column xds-id=\"811\"/></do-import>"},
      {"mask separator", "<do-import doc-type=\"invoice\"><column xds-id=\"811\"/></do-import>", u"a/b"},
      {"mask wildcard", "<do-import doc-type=\"invoice\"><column xds-id=\"811\"/></do-import>", u"o*"},
      {"no data",
       "<do-import doc-type=\"invoice\" file-type=\"csv\" attached-data=\"TRUE\"><column xds-id=\"811\"/></do-import>"},
      {"empty data",
       "<do-import doc-type=\"invoice\" file-type=\"csv\" attached-data=\"true\"><column xds-id=\"811\"/>"
       "<data></data></do-import>"},
      {"data of blank lines",
       "<do-import doc-type=\"invoice\" file-type=\"csv\" attached-data=\"true\"><column xds-id=\"811\"/>"
       "<data>\n\n</data></do-import>"},
      {"rows of unequal cells",
       "<do-import doc-type=\"invoice\" file-type=\"csv\" attached-data=\"true\"><column xds-id=\"811\"/>"
       "<column xds-id=\"813\"/><data>2024-01-01;1\n2024-01-02</data></do-import>"},
      {"wrong column count",
       "<do-import doc-type=\"invoice\" file-type=\"csv\" attached-data=\"true\"><column xds-id=\"811\"/>"
       "<data>2024-01-01;1</data></do-import>"},
  };
  // Only the invalid state is checked, not its cause, so each element should be wrong in a single
  // respect. The case without data also shows that "TRUE" is read as true: taken as false, it
  // would leave an acceptable job that reads its folder. In the unequal rows the first record has
  // the two cells the columns ask for and the second has one.
  for (const auto& entry : kCases) {
    EXPECT_TRUE(Make(entry.element, entry.mask)->IsInvalid()) << entry.what;
  }
}

TEST_F(ImportJobConstruction, WithoutDefinitionsTheJobIsInvalid) {
  // Two gaps are covered in turn: an import host that has no definitions, then no import host at
  // all. Construction must survive both null pointers and leave an invalid job.
  imports_.definitions = nullptr;
  EXPECT_TRUE(Make("<do-import doc-type=\"invoice\"><column xds-id=\"811\"/></do-import>")->IsInvalid());
  host_.imports = nullptr;
  EXPECT_TRUE(Make("<do-import doc-type=\"invoice\"><column xds-id=\"811\"/></do-import>")->IsInvalid());
}

TEST_F(ImportJobConstruction, KeepsAttachedDataParsed) {
  // References have to be decoded before the text is split, because they end in the separator.
  // Split first, "2024-01-02;&#x10D;&lt;" would give four cells instead of two. The blank line
  // between the records adds no row, hence the count of 2.
  const auto csv = Make(
      "<do-import doc-type=\"invoice\" file-type=\"csv\" attached-data=\"true\"><column xds-id=\"811\"/>"
      "<column xds-id=\"816\"/><data>2024-01-01;a &amp; b\n\n2024-01-02;&#x10D;&lt;</data></do-import>");
  ASSERT_FALSE(csv->IsInvalid());
  const NSquemot::WideCsvTable* table = csv->attached_table();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->DataRowCount(), 2U);
  EXPECT_EQ(std::u16string(table->Cell(0, 1)), u"a & b");
  EXPECT_EQ(std::u16string(table->Cell(1, 0)), u"2024-01-02");
  EXPECT_EQ(std::u16string(table->Cell(1, 1)), u"\u010D<");

  // No file type is given here, so the attached document also shows that XML is the default.
  const auto xml = Make(
      "<do-import doc-type=\"invoice\" attached-data=\"true\"><column xds-id=\"811\"/>"
      "<data><row e811=\"2024-01-01\"/><row e811=\"2024-01-02\"/></data></do-import>");
  ASSERT_FALSE(xml->IsInvalid());
  ASSERT_NE(xml->attached_document(), nullptr);
  // The kept document is rooted at the data element itself, not at the job's element. Its rows
  // name their values by column number, as e811 for column 811.
  const QDomElement data = xml->attached_document()->documentElement();
  EXPECT_EQ(data.tagName(), QStringLiteral("data"));
  EXPECT_EQ(data.elementsByTagName(QStringLiteral("row")).count(), 2);
}

}  // namespace
}  // namespace vantorel
