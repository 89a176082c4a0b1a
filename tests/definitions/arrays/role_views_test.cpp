// The queueing of an array's role views: which roles get a view, the grant
// to the role's login, the drops, the password column left out under every
// setting, and the refusal of an admin-select using [statts].
#include "definitions/arrays/role_views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

namespace vantorel {
namespace {

using test_support::ArrayModel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const char16_t* TestAccount(uint16_t role) { return role == 1 ? u"acct1" : role == 2 ? u"acct2" : nullptr; }

std::vector<std::string> Texts(const SqlStatementList& list) {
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
      array->settings->current_presence[0] = 1;
      for (auto& [field_id, field] : array->fields) field->settings->current_presence[0] = 1;
    }
    model.test.context().set_role_count(2);
    ExistingSchemaFill fill;
    EXPECT_TRUE(fill.Fill(snapshot, kDialectPostgreSql));
  }
  ~RoleViewsFixture() { InstallRoleAccountLookup(nullptr); }
  RoleViewsFixture(const RoleViewsFixture&) = delete;
  RoleViewsFixture& operator=(const RoleViewsFixture&) = delete;

  std::vector<std::string> Generate(ArrayDefinition& array) {
    bool changed = false;
    EXPECT_TRUE(GenerateArrayRoleViews(array, model.test.log(), snapshot, false, changed));
    return Texts(array.settings->schema_lists.views);
  }

  ArrayModel model;
  ExistingSchema snapshot;
};

TEST(ArrayRoleViews, RolesWithoutTheNodeGetViewsOnlyUnderAllViews) {
  {
    RoleViewsFixture f;
    const std::vector<std::string> views = f.Generate(*f.model.root);
    ASSERT_EQ(views.size(), 2U);
    EXPECT_EQ(views[0],
              "CREATE VIEW orders1\nAS\nSELECT tb.pdk AS pdk, tb.title AS title, tb.due AS due "
              "FROM public.rt_orders AS tb");
    EXPECT_THAT(views[1], HasSubstr("acct1"));
  }
  {
    // allviews alone: role 2 would list no column, so it gets no view.
    RoleViewsFixture f;
    f.model.test.settings().SetFlag(flag::allviews, true);
    f.model.test.settings().SetFlag(flag::fullviews, false);
    EXPECT_EQ(f.Generate(*f.model.root).size(), 2U);
  }
  {
    RoleViewsFixture f;
    f.model.test.settings().SetFlag(flag::allviews, true);
    f.model.test.settings().SetFlag(flag::fullviews, true);
    const std::vector<std::string> views = f.Generate(*f.model.items);
    ASSERT_EQ(views.size(), 8U);
    EXPECT_EQ(views[4],
              "CREATE VIEW orders_items2\nAS\nSELECT DISTINCT NULL::BigInt AS psk, NULL::BigInt AS tdk, "
              "NULL::BigInt AS tak, NULL::Numeric(10, 2) AS qty, tb.__order__, tb.__deleted__ "
              "FROM public.rt_orders_items AS tb WHERE tb.__deleted__ = false");
    EXPECT_THAT(views[5], HasSubstr("acct2"));
    EXPECT_THAT(views[6], HasSubstr("CREATE VIEW _orders_items2\nAS\n"));
  }
}

TEST(ArrayRoleViews, PasswordColumnIsNeverShown) {
  for (const bool all_views : {false, true}) {
    for (const bool full_views : {false, true}) {
      RoleViewsFixture f;
      f.model.test.context().references().Field(ReferencedField::kPassword) = f.model.title;
      f.model.test.settings().SetFlag(flag::allviews, all_views);
      f.model.test.settings().SetFlag(flag::fullviews, full_views);
      const std::vector<std::string> views = f.Generate(*f.model.root);
      EXPECT_THAT(views, Not(IsEmpty()));
      for (const std::string& view : views) EXPECT_THAT(view, Not(HasSubstr("title")));
    }
  }
}

TEST(ArrayRoleViews, AdminSelectWithStatisticsParameterIsRefused) {
  RoleViewsFixture f;
  f.model.root->settings->admin_select[1] = u"SELECT tb.pdk as 'key' FROM rt_orders AS tb WHERE [statts] > 0";
  bool changed = false;
  EXPECT_FALSE(GenerateArrayRoleViews(*f.model.root, f.model.test.log(), f.snapshot, false, changed));
  EXPECT_FALSE(changed);
  EXPECT_TRUE(f.model.root->settings->schema_lists.views.Empty());
  ASSERT_EQ(f.model.test.log().entries.size(), 1U);
  EXPECT_EQ(f.model.test.log().entries[0].id, 1000957U);
  EXPECT_EQ(f.model.test.log().entries[0].detail, "rt_orders 1");
}

}  // namespace
}  // namespace vantorel
