// Where the documents keep file references and sizes, as the procedures that
// follow references visit them: add-on arrays, the bookmark tables, image
// and file fields and join-size fields, in registration and node order; and
// the sites of the canonical definitions.
#include "definitions/system_procedures/file_reference_sites.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "canonical/canonical_folder.h"
#include "definitions/values/data_type.h"
#include "foundation/text/utf.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

using test_support::ModelBuilder;
using test_support::TestContext;
using Lines = std::vector<std::string>;

// "table key reference kind" per reference site, "table size reference
// kind" per size site; "-" for a missing kind.
Lines ReferenceLines(const FileReferenceSites& sites) {
  Lines lines;
  for (const FileReferenceSite& site : sites.references) {
    lines.push_back(NSquemot::ToUtf8(site.table + u" " + site.key_column + u" " + site.reference_column + u" " +
                                     (site.kind_column.empty() ? u"-" : site.kind_column)));
  }
  return lines;
}

// Size lines leave out the key column, so a site collected with the wrong key shows up in
// ReferenceLines alone.
Lines SizeLines(const FileReferenceSites& sites) {
  Lines lines;
  for (const FileSizeSite& site : sites.sizes) {
    lines.push_back(NSquemot::ToUtf8(site.table + u" " + site.size_column + u" " + site.reference_column + u" " +
                                     (site.kind_column.empty() ? u"-" : site.kind_column)));
  }
  return lines;
}

// Returns the field it was given, not a copy, so that a call can stand inside `&Typed(...)` and
// the address kept as key_field is that of the field in the model.
DataFieldDefinition& Typed(DataFieldDefinition& field, uint8_t type) {
  field.data_type = type;
  return field;
}

// A type with its root (keyed by pdk) and a builder for its arrays.
struct TypeUnderTest {
  // The key is created right after the root, before any field a case adds. next_id is declared
  // last but already has its 1000 here, because the member initialisers run before the constructor
  // body.
  TypeUnderTest(TestContext& test, std::u16string name, std::u16string root_table) : builder(test, std::move(name)) {
    root = &builder.Root(next_id++, std::move(root_table));
    root->key_field = &Typed(builder.Field(*root, next_id++, u"pdk"), data_type::kNumKey);
  }
  // A child array of `parent` keyed by psk.
  ArrayDefinition& Child(ArrayDefinition& parent, std::u16string table) {
    // The key psk is set here for every child, which is why the expected lines of child tables
    // have psk as their second word and those of root tables pdk.
    ArrayDefinition& array = builder.Array(parent, next_id++, std::move(table));
    array.key_field = &Typed(builder.Field(array, next_id++, u"psk"), data_type::kNumKey);
    return array;
  }
  DataFieldDefinition& Field(ArrayDefinition& array, const std::u16string& name, uint8_t type) {
    return Typed(builder.Field(array, next_id++, name), type);
  }
  // Adds a numeric field and turns it into a join-size field by setting the flag and the target
  // together. The address of `target` is kept, so the target has to be a field that is already
  // part of the model.
  DataFieldDefinition& JoinSize(ArrayDefinition& array, const std::u16string& name, FieldDefinition& target) {
    DataFieldDefinition& field = Field(array, name, data_type::kNumKey);
    field.key_flags |= key_flag::kJoinSize;
    field.join_target = &target;
    return field;
  }

  // Ids run on through the root, keys, arrays and fields of one type, but start again at 1000 for
  // the next TypeUnderTest. Two types in the same context therefore share ids; these are unique
  // within a type, not across types.
  ModelBuilder builder;
  ArrayDefinition* root = nullptr;
  uint32_t next_id = 1000;
};

// Both lists are compared whole and in order, so a missing site, an extra one and two sites in the
// wrong order all fail the case.
TEST(FileReferenceSites, EachKindOfSiteInItsOrder) {
  struct Case {
    const char* what;
    std::function<void(TestContext&)> build;
    Lines references;
    Lines sizes;
  };
  // The TypeUnderTest in a build function is gone by the time the sites are collected, so whatever
  // Register() leaves in the context has to be enough for the collection.
  const std::vector<Case> cases = {
      {"an add-on array with a size",
       [](TestContext& test) {
         TypeUnderTest doc(test, u"doc", u"rt_doc");
         ArrayDefinition& add = doc.Child(*doc.root, u"rt_doc_xc_add");
         doc.Field(add, u"ref", data_type::kVarc);
         doc.Field(add, u"typ", data_type::kVarc);
         doc.Field(add, u"size", data_type::kNumKey);
         doc.builder.Register();
       },
       {"rt_doc_xc_add psk ref typ"},
       {"rt_doc_xc_add size ref typ"}},
      {"an add-on array without a size, and one below a child that is none",
       [](TestContext& test) {
         TypeUnderTest doc(test, u"doc", u"rt_doc");
         // There is no size column in this array, so it gives a reference line but no size line.
         ArrayDefinition& add = doc.Child(*doc.root, u"rt_doc_xc_add");
         doc.Field(add, u"ref", data_type::kVarc);
         doc.Field(add, u"typ", data_type::kVarc);
         ArrayDefinition& items = doc.Child(*doc.root, u"rt_doc_items");
         // By its name and its ref and size columns this could pass for an add-on array, but its
         // parent is rt_doc_items and not the root. Neither expected list has a line for it.
         ArrayDefinition& deeper = doc.Child(items, u"rt_doc_items_xc_add");
         doc.Field(deeper, u"ref", data_type::kVarc);
         doc.Field(deeper, u"size", data_type::kNumKey);
         doc.builder.Register();
       },
       {"rt_doc_xc_add psk ref typ"},
       {}},
      {"the bookmark tables with and without bkmprp_size",
       [](TestContext& test) {
         TypeUnderTest shared(test, u"x_item_shared", u"rt_xishd");
         shared.Field(*shared.root, u"bkmprp_rfrn", data_type::kVarc);
         shared.Field(*shared.root, u"bkmprp_type", data_type::kVarc);
         shared.Field(*shared.root, u"bkmprp_size", data_type::kNumKey);
         shared.builder.Register();
         // The same bookmark columns without bkmprp_size: rt_xiusr is expected among the
         // references and is absent from the sizes.
         TypeUnderTest user(test, u"x_item_user", u"rt_xiusr");
         user.Field(*user.root, u"bkmprp_rfrn", data_type::kVarc);
         user.Field(*user.root, u"bkmprp_type", data_type::kVarc);
         user.builder.Register();
         // The bookmark rule goes by the table name alone.
         TypeUnderTest other(test, u"x_other", u"rt_xishd_copy");
         other.Field(*other.root, u"bkmprp_rfrn", data_type::kVarc);
         other.builder.Register();
       },
       {"rt_xishd pdk bkmprp_rfrn bkmprp_type", "rt_xiusr pdk bkmprp_rfrn bkmprp_type"},
       {"rt_xishd bkmprp_size bkmprp_rfrn bkmprp_type"}},
      {"image and file fields of every table, other types not",
       [](TestContext& test) {
         TypeUnderTest doc(test, u"doc", u"rt_doc");
         doc.Field(*doc.root, u"photo", data_type::kImag);
         // A plain text field is no site, although it could hold the same kind of string as a file
         // field.
         doc.Field(*doc.root, u"note", data_type::kVarc);
         ArrayDefinition& files = doc.Child(*doc.root, u"rt_doc_files");
         doc.Field(files, u"scan", data_type::kFile);
         // Two file fields in one array are two sites, expected in the order in which they were
         // added.
         doc.Field(files, u"copy", data_type::kFile);
         doc.builder.Register();
       },
       {"rt_doc pdk photo -", "rt_doc_files psk scan -", "rt_doc_files psk copy -"},
       {}},
      {"join-size fields beside the field they join in the same table",
       [](TestContext& test) {
         TypeUnderTest doc(test, u"doc", u"rt_doc");
         FieldDefinition& cover = doc.Field(*doc.root, u"cover", data_type::kImag);
         ArrayDefinition& files = doc.Child(*doc.root, u"rt_doc_files");
         FieldDefinition& document = doc.Field(files, u"document", data_type::kFile);
         // The size site takes its reference column from the target: document_size points at
         // document, which gives "rt_doc_files document_size document -".
         doc.JoinSize(files, u"document_size", document);
         // Its target in another table: no reference in the row to match.
         doc.JoinSize(files, u"cover_size", cover);
         doc.builder.Register();
       },
       {"rt_doc pdk cover -", "rt_doc_files psk document -"},
       {"rt_doc_files document_size document -"}},
      {"types in registration order, tables in node order",
       [](TestContext& test) {
         // zeta is registered before alpha, so a collection sorted by name would give a different
         // list from the expected one.
         TypeUnderTest second(test, u"zeta", u"rt_zeta");
         ArrayDefinition& add = second.Child(*second.root, u"rt_zeta_xc_add");
         second.Field(add, u"ref", data_type::kVarc);
         second.Field(add, u"typ", data_type::kVarc);
         // The logo is added after the add-on array and still expected before it, because the
         // root's sites come before those of its children whatever the order of creation.
         second.Field(*second.root, u"logo", data_type::kImag);
         second.builder.Register();
         TypeUnderTest first(test, u"alpha", u"rt_alpha");
         first.Field(*first.root, u"file", data_type::kFile);
         first.builder.Register();
       },
       {"rt_zeta pdk logo -", "rt_zeta_xc_add psk ref typ", "rt_alpha pdk file -"},
       {}},
      {"no site at all", [](TestContext& test) { TypeUnderTest(test, u"doc", u"rt_doc").builder.Register(); }, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new context for each case: several cases register a type "doc" with the root rt_doc, and
    // these must not meet.
    TestContext test;
    c.build(test);
    const FileReferenceSites sites = CollectFileReferenceSites(test.context());
    EXPECT_EQ(ReferenceLines(sites), c.references);
    EXPECT_EQ(SizeLines(sites), c.sizes);
  }
}

TEST(FileReferenceSites, TheCanonicalDefinitions) {
  test_support::CanonicalLoad load;
  ASSERT_TRUE(load.Load());
  // Loading and validating are fatal assertions, because site lists taken from definitions that
  // failed either step would say nothing about the collection.
  ASSERT_TRUE(load.context().ValidateDocumentTypes(load.log()));
  const FileReferenceSites sites = CollectFileReferenceSites(load.context());
  // Each of the three references has a matching size below, in the same order. Together they cover
  // the bookmark table, a file field with its join-size field and an add-on array.
  EXPECT_EQ(ReferenceLines(sites), (Lines{"rt_xishd pdk bkmprp_rfrn bkmprp_type", "rt_invoice_files psk document -",
                                          "rt_invoice_xc_add psk ref typ"}));
  EXPECT_EQ(SizeLines(sites), (Lines{"rt_xishd bkmprp_size bkmprp_rfrn bkmprp_type",
                                     "rt_invoice_files document_size document -", "rt_invoice_xc_add size ref typ"}));
}

}  // namespace
}  // namespace vantorel
