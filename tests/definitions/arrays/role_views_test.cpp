// The queueing of an array's role views: which roles get a view, the grant
// to the role's login, the drops, the password column left out under every
// setting, and the refusal of an admin-select using [statts].
#include "definitions/arrays/role_views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "array_model.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "database/sync/role_account_lookup.h"
#include "definitions/definition_references.h"
#include "foundation/text/utf.h"
#include "server_core/settings/server_settings.h"
#include "support/canonical_variant.h"

namespace vantorel {
namespace {

using test_support::ArrayModel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

// Generates the role views of model arrays against a hand-filled snapshot and checks the
// statements left in each array's list, without a database. The fixture sets up two roles, of
// which only the first sees the arrays, and installs this account lookup, which the grants draw
// on. Its Generate runs the generator and returns the queued texts in order. For a new PostgreSQL
// view these come in threes: create, grant and a comment with a digest. Because the lookup is
// global, a fixture must be alive while views are generated.
const char16_t* TestAccount(uint16_t role) { return role == 1 ? u"acct1" : role == 2 ? u"acct2" : nullptr; }

std::vector<std::string> ViewListTexts(const SqlStatementList& list) {
  std::vector<std::string> texts;
  for (const std::u16string& text : list) texts.push_back(NSquemot::ToUtf8(text));
  return texts;
}

struct RoleViewsFixture {
  RoleViewsFixture() {
    InstallRoleAccountLookup(&TestAccount);
    // Role 1 sees every field of both arrays; role 2 (beyond the presence
    // lists, sized for one role) sees nothing of the type.
    for (ArrayDefinition* array : {model.root, model.items}) {
      // Index 0 stands for role 1; the presence lists count from zero while role numbers start at
      // one.
      array->settings->current_presence[0] = 1;
      for (auto& [field_id, field] : array->fields) field->settings->current_presence[0] = 1;
    }
    model.test.context().set_role_count(2);
    // Nothing is added before the fill, so the snapshot has no views and every generated view
    // counts as new.
    ExistingSchemaFill fill;
    EXPECT_TRUE(fill.Fill(snapshot, kDialectPostgreSql));
  }
  // The lookup is shared by the whole process and would otherwise stay installed for later tests.
  ~RoleViewsFixture() { InstallRoleAccountLookup(nullptr); }
  // A copy would remove the lookup in its own destructor while the first fixture still needs it,
  // so copying is ruled out.
  RoleViewsFixture(const RoleViewsFixture&) = delete;
  RoleViewsFixture& operator=(const RoleViewsFixture&) = delete;

  // Returns what the array's list holds after the call. It does not clear the list first, so each
  // test calls it once per fixture.
  std::vector<std::string> Generate(ArrayDefinition& array) {
    bool changed = false;
    EXPECT_TRUE(GenerateArrayRoleViews(array, model.test.log(), snapshot, false, changed));
    return ViewListTexts(array.settings->schema_lists.views);
  }

  ArrayModel model;
  ExistingSchema snapshot;
};

TEST(ArrayRoleViews, RolesWithoutTheNodeGetViewsOnlyUnderAllViews) {
  {
    RoleViewsFixture f;
    const std::vector<std::string> views = f.Generate(*f.model.root);
    // Create, grant and comment for role 1; role 2 adds nothing because it lacks the node and
    // allviews is not set here.
    ASSERT_EQ(views.size(), 3U);
    EXPECT_EQ(views[0],
              "CREATE VIEW orders1\nAS\nSELECT tb.pdk AS pdk, tb.title AS title, tb.due AS due "
              "FROM public.rt_orders AS tb");
    EXPECT_THAT(views[1], HasSubstr("acct1"));
    // The digest of the generated text, which the next check compares.
    EXPECT_THAT(views[2], MatchesRegex("COMMENT ON VIEW orders1 IS 'sha256:[0-9a-f]{64}'"));
  }
  {
    // allviews alone: role 2 would list no column, so it gets no view.
    RoleViewsFixture f;
    f.model.test.settings().SetFlag(flag::allviews, true);
    f.model.test.settings().SetFlag(flag::fullviews, false);
    EXPECT_EQ(f.Generate(*f.model.root).size(), 3U);
  }
  {
    RoleViewsFixture f;
    f.model.test.settings().SetFlag(flag::allviews, true);
    f.model.test.settings().SetFlag(flag::fullviews, true);
    const std::vector<std::string> views = f.Generate(*f.model.items);
    // Two roles with two views each, and three statements per view, make 12. Entries 0 to 5 belong
    // to role 1 and 6 to 11 to role 2, whose view of deleted rows starts at 9.
    ASSERT_EQ(views.size(), 12U);
    EXPECT_EQ(views[6],
              "CREATE VIEW orders_items2\nAS\nSELECT DISTINCT NULL::BigInt AS psk, NULL::BigInt AS tdk, "
              "NULL::BigInt AS tak, NULL::Numeric(10, 2) AS qty, tb.__order__, tb.__deleted__ "
              "FROM public.rt_orders_items AS tb WHERE tb.__deleted__ = false");
    EXPECT_THAT(views[7], HasSubstr("acct2"));
    EXPECT_THAT(views[9], HasSubstr("CREATE VIEW _orders_items2\nAS\n"));
  }
}

TEST(ArrayRoleViews, APostgreSqlViewIsComparedThroughTheDigestInItsComment) {
  RoleViewsFixture f;
  const std::vector<std::string> first = f.Generate(*f.model.root);
  ASSERT_EQ(first.size(), 3U);
  // The + 1 skips the opening quote. The 71 characters are the 7 of "sha256:" plus 64 hexadecimal
  // digits, so the closing quote is left out.
  const std::string digest = first[2].substr(first[2].find("'sha256:") + 1, 71);
  struct Case {
    const char* name;
    std::string comment_line;  // what the snapshot appends to the definition
    // Two instead of three on a replacement: CREATE OR REPLACE VIEW keeps the existing privileges
    // in PostgreSQL, so no new grant is queued.
    std::size_t queued;
  };
  const Case cases[] = {
      {"same digest", "\n-- " + digest, 0},
      // The server's text is never compared: without the digest the view is
      // replaced in place and gets it.
      {"no comment", "", 2},
      {"another digest", "\n-- sha256:" + std::string(64, '0'), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fixture of its own: the destructor of the previous one removed the account
    // lookup, and the views list has to start empty.
    RoleViewsFixture g;
    ExistingSchemaFill fill;
    // The definition is the same in all cases and differs from the generated select, having no
    // aliases. Only the digest line can therefore decide whether anything is queued.
    fill.AddView(u"orders1", NSquemot::ToUtf16(" SELECT tb.pdk, tb.title, tb.due FROM rt_orders tb;" + c.comment_line));
    ASSERT_TRUE(fill.Fill(g.snapshot, kDialectPostgreSql));
    const std::vector<std::string> views = g.Generate(*g.model.root);
    ASSERT_EQ(views.size(), c.queued);
    if (c.queued == 0) continue;
    EXPECT_THAT(views[0], HasSubstr("CREATE OR REPLACE VIEW orders1"));
    EXPECT_EQ(views[1], "COMMENT ON VIEW orders1 IS '" + digest + "'");
  }
}

TEST(ArrayRoleViews, PasswordColumnIsNeverShown) {
  for (const bool all_views : {false, true}) {
    for (const bool full_views : {false, true}) {
      RoleViewsFixture f;
      // Makes the ordinary title column the password field. Since no text may contain the name, it
      // must not even appear as a NULL column under fullviews.
      f.model.test.context().references().Field(ReferencedField::kPassword) = f.model.title;
      f.model.test.settings().SetFlag(flag::allviews, all_views);
      f.model.test.settings().SetFlag(flag::fullviews, full_views);
      const std::vector<std::string> views = f.Generate(*f.model.root);
      // Without this check an empty list would let the loop below succeed without looking at
      // anything.
      EXPECT_THAT(views, Not(IsEmpty()));
      for (const std::string& view : views) EXPECT_THAT(view, Not(HasSubstr("title")));
    }
  }
}

TEST(ArrayRoleViews, AdminSelectWithStatisticsParameterIsRefused) {
  RoleViewsFixture f;
  // The admin-selects are indexed by the role number itself, so entry 1 belongs to role 1, as the
  // logged detail "rt_orders 1" confirms.
  f.model.root->settings->admin_select[1] = u"SELECT tb.pdk as 'key' FROM rt_orders AS tb WHERE [statts] > 0";
  bool changed = false;
  EXPECT_FALSE(GenerateArrayRoleViews(*f.model.root, f.model.test.log(), f.snapshot, false, changed));
  // A refusal leaves no trace in the output: neither the flag nor the list may change.
  EXPECT_FALSE(changed);
  EXPECT_TRUE(f.model.root->settings->schema_lists.views.Empty());
  ASSERT_EQ(f.model.test.log().entries.size(), 1U);
  EXPECT_EQ(f.model.test.log().entries[0].id, 1000957U);
  EXPECT_EQ(f.model.test.log().entries[0].detail, "rt_orders 1");
}

TEST(ArrayRoleViews, CanonicalUsersTypeShowsNoPasswordColumn) {
  test_support::CanonicalVariant canonical;
  ASSERT_TRUE(canonical.LoadAndValidate());
  DefinitionContext& context = canonical.context();
  const FieldDefinition* password = context.references().Field(ReferencedField::kPassword);
  ArrayDefinition* area = context.references().Array(ReferencedArray::kUsersArea);
  ASSERT_NE(password, nullptr);
  ASSERT_NE(area, nullptr);
  // Looks for the model's own password name and for __passwd__ as whole words in any letter case,
  // so a longer name that merely contains one of them does not count.
  const std::regex shown("\\b(" + NSquemot::ToUtf8(std::u16string(password->Name())) + "|__passwd__)\\b",
                         std::regex::icase);
  for (const uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    for (const bool all_views : {false, true}) {
      for (const bool full_views : {false, true}) {
        SCOPED_TRACE(std::to_string(dialect) + (all_views ? " allviews" : "") + (full_views ? " fullviews" : ""));
        canonical.settings().SetFlag(flag::allviews, all_views);
        canonical.settings().SetFlag(flag::fullviews, full_views);
        ExistingSchema snapshot;
        ExistingSchemaFill empty;
        ASSERT_TRUE(empty.Fill(snapshot, dialect));
        std::size_t views = 0;
        for (auto& [id, node] : area->document_type().nodes_by_id) {
          // The nodes of the type are not all arrays; the cast yields null for the others, and
          // these are skipped.
          auto* array = dynamic_cast<ArrayDefinition*>(node);
          if (array == nullptr || !array->settings) continue;
          // The same model serves all eight combinations, so the texts of the previous round are
          // removed before new ones are collected.
          array->settings->schema_lists.views.Clear();
          bool changed = false;
          ASSERT_TRUE(GenerateArrayRoleViews(*array, canonical.log(), snapshot, false, changed));
          for (const std::string& view : ViewListTexts(array->settings->schema_lists.views)) {
            ++views;
            EXPECT_FALSE(std::regex_search(view, shown)) << view;
          }
        }
        // Guards against a round that generates no view and so checks nothing.
        EXPECT_GT(views, 0U);
      }
    }
  }
}

TEST(ArrayRoleViews, AViewNameTooLongForPostgreSqlIsRefused) {
  // A nested table of 63 characters is a valid name; with a hundred roles
  // "_" + its stem + "100" takes 64.
  for (const uint16_t roles : {99, 100}) {
    SCOPED_TRACE(roles);
    test_support::TestContext test(roles);
    test_support::ModelBuilder builder(test, u"long");
    ArrayDefinition& root = builder.Root(1, u"rt_long");
    // With 99 roles the longest name is 1 + 60 + 2 = 63 characters, exactly PostgreSQL's limit.
    // The server cuts longer names: the 64 characters ending in 100 would shrink to the name
    // ending in 10, which is the view of another role.
    ArrayDefinition& nested = builder.Array(root, 2, u"rt_" + std::u16string(60, u'n'));
    builder.Field(nested, 100, u"psk").settings->current_presence.assign(roles, 1);
    builder.Register();
    nested.settings->current_presence.assign(roles, 1);
    ExistingSchema snapshot;
    ExistingSchemaFill empty;
    ASSERT_TRUE(empty.Fill(snapshot, kDialectPostgreSql));
    bool changed = false;
    EXPECT_EQ(GenerateArrayRoleViews(nested, test.log(), snapshot, false, changed), roles == 99);
    EXPECT_EQ(changed, roles == 99);
    if (roles == 100) {
      // The names of the first 99 roles would fit, yet one name that is too long keeps the whole
      // array from queueing anything.
      EXPECT_TRUE(nested.settings->schema_lists.views.Empty());
      ASSERT_EQ(test.log().entries.size(), 1U);
      EXPECT_EQ(test.log().entries[0].id, 1000981U);
      EXPECT_EQ(test.log().entries[0].detail, "_" + std::string(60, 'n') + "100");
    }
  }
}

}  // namespace
}  // namespace vantorel
