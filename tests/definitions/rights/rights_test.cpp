// Rights bitmaps: their layout for several role counts, how validation's
// builders fill them from the per-role settings, and that they answer alone
// once the settings are gone.
#include <gtest/gtest.h>

#include <vector>

#include "support/model_builder.h"

namespace vantorel {
namespace {

using test_support::ModelBuilder;
using test_support::TestContext;

// A type with a root, a child array and a field in each, every role given
// its own presence so that the bits can be told apart.
class RightsModel {
 public:
  explicit RightsModel(uint16_t role_count) : test_(role_count), builder_(test_, u"doc") {
    root_ = &builder_.Root(1, u"rt_doc");
    child_ = &builder_.Array(*root_, 2, u"rt_doc_rows");
    field_ = &builder_.Field(*child_, 100, u"title");
  }

  DocumentType& type() { return builder_.type(); }
  ArrayDefinition& root() { return *root_; }
  ArrayDefinition& child() { return *child_; }
  DataFieldDefinition& field() { return *field_; }

  void BuildAll() {
    type().BuildRights();
    root_->BuildRights();
    child_->BuildRights();
    field_->BuildRights();
  }

 private:
  TestContext test_;
  ModelBuilder builder_;
  ArrayDefinition* root_;
  ArrayDefinition* child_;
  DataFieldDefinition* field_;
};

TEST(RightsBitmap, SizesAndTheFirstAndLastRoleOfEachGroup) {
  for (uint16_t role_count : {1, 8, 9, 16, 17}) {
    SCOPED_TRACE(role_count);
    const std::size_t groups = (role_count - 1) / 8 + 1;
    RightsModel model(role_count);
    // Every role sees everything, so that each bit must land in its place.
    for (uint16_t index = 0; index < role_count; ++index) {
      model.type().settings->current_presence[index] = 1;
      model.child().settings->current_presence[index] = 1;
      model.field().settings->current_presence[index] = 1;
    }
    model.BuildAll();
    ASSERT_EQ(model.type().rights.size(), groups * 3);
    ASSERT_EQ(model.child().rights.size(), groups * 2);
    ASSERT_EQ(model.field().rights.size(), groups * 3);
    // The first and last role of every group sets bit 0 and bit 7 (or the
    // last role's bit) of the group's kind-0 byte.
    for (std::size_t group = 0; group < groups; ++group) {
      const uint16_t first = static_cast<uint16_t>(group * 8);
      const uint16_t last = static_cast<uint16_t>(std::min<std::size_t>(first + 8, role_count) - 1);
      uint8_t expected = 0;
      for (uint16_t index = first; index <= last; ++index) expected |= static_cast<uint8_t>(1U << (index % 8));
      EXPECT_EQ(model.type().rights.bytes()[group * 3], expected);
      EXPECT_EQ(model.child().rights.bytes()[group * 2], expected);
      EXPECT_EQ(model.field().rights.bytes()[group * 3 + 2], expected);  // writable too
      for (uint16_t index : {first, last}) {
        EXPECT_TRUE(model.type().RoleBit(index, kRightCurrentView));
        EXPECT_TRUE(model.child().RoleBit(index, kRightCurrentView));
        EXPECT_TRUE(model.field().RoleBit(index, kRightThird));
        EXPECT_EQ(model.field().RoleBit(index, kRightHistoryView), index == 0);
      }
    }
    // Past the last role nothing answers.
    EXPECT_FALSE(model.type().RoleBit(role_count, kRightCurrentView));
    EXPECT_FALSE(model.child().RoleBit(static_cast<uint32_t>(groups * 8), kRightCurrentView));
  }
}

TEST(RightsBitmap, NoRolesNoBytes) {
  RightsModel model(0);
  model.BuildAll();
  EXPECT_EQ(model.type().rights.size(), 0U);
  EXPECT_EQ(model.child().rights.size(), 0U);
  EXPECT_EQ(model.field().rights.size(), 0U);
  EXPECT_FALSE(model.type().RoleBit(0, kRightCurrentView));
}

TEST(RightsBitmap, RoleNineOfNineIsBitZeroOfTheSecondGroup) {
  RightsModel model(9);
  model.type().settings->current_presence[8] = 1;
  model.BuildAll();
  ASSERT_EQ(model.type().rights.size(), 6U);
  EXPECT_EQ(model.type().rights.bytes(), (std::vector<uint8_t>{0, 1, 0, 1, 0, 0}));
  EXPECT_TRUE(model.type().RoleBit(8, kRightCurrentView));
}

TEST(RightsBitmap, AFieldNoCurrentFileNamesIsInRoleOnesHistoryOnly) {
  RightsModel model(3);
  model.BuildAll();
  for (uint16_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    EXPECT_FALSE(model.field().RoleBit(index, kRightCurrentView));
    EXPECT_FALSE(model.field().RoleBit(index, kRightThird));
    EXPECT_EQ(model.field().RoleBit(index, kRightHistoryView), index == 0);
  }
}

TEST(RightsBitmap, AReadOnlyFieldIsWritableForNoOneOfThatRole) {
  RightsModel model(3);
  for (uint16_t index = 0; index < 3; ++index) model.field().settings->current_presence[index] = 1;
  model.field().settings->writable[1] = 0;
  model.BuildAll();
  for (uint16_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    EXPECT_TRUE(model.field().RoleBit(index, kRightCurrentView));
    EXPECT_EQ(model.field().RoleBit(index, kRightThird), index != 1);
  }
}

TEST(RightsBitmap, TheTypesThirdKindIsTheRootsAdminSelect) {
  RightsModel model(4);
  model.root().settings->admin_select[3] = u"stav = 1";
  model.child().settings->admin_select[2] = u"ignored: not the root";
  model.BuildAll();
  for (uint16_t index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(model.type().RoleBit(index, kRightThird), index == 2);
  }
}

TEST(RightsBitmap, SettingsGoneAndEveryBitAsBefore) {
  RightsModel model(10);
  for (uint16_t index = 0; index < 10; index += 3) {
    model.type().settings->current_presence[index] = 1;
    model.root().settings->history_presence[index] = 1;
    model.child().settings->current_presence[index] = 1;
    model.field().settings->current_presence[index] = 1;
    model.field().settings->writable[index] = index % 2;
  }
  model.root().settings->admin_select[10] = u"x";
  model.BuildAll();
  auto snapshot = [&model] {
    std::vector<bool> bits;
    for (uint32_t index = 0; index < 10; ++index) {
      for (uint8_t kind = 0; kind < 3; ++kind) {
        bits.push_back(model.type().RoleBit(index, kind));
        bits.push_back(model.root().RoleBit(index, kind));
        bits.push_back(model.child().RoleBit(index, kind));
        bits.push_back(model.field().RoleBit(index, kind));
      }
    }
    return bits;
  };
  const std::vector<bool> before = snapshot();

  model.type().settings.reset();
  model.root().FreeRoleSettingsTree();

  EXPECT_EQ(model.type().settings, nullptr);
  EXPECT_EQ(model.root().settings, nullptr);
  EXPECT_EQ(model.child().settings, nullptr);
  EXPECT_EQ(model.field().settings, nullptr);
  for (const auto& [id, field] : model.root().fields) EXPECT_EQ(field->settings, nullptr);
  EXPECT_EQ(snapshot(), before);
  // Building again without settings keeps the bitmaps.
  model.BuildAll();
  EXPECT_EQ(snapshot(), before);
}

TEST(RoleSettings, InitialValues) {
  RightsModel model(3);
  const std::vector<uint8_t> history{1, 0, 0};
  const std::vector<uint8_t> none{0, 0, 0};
  EXPECT_EQ(model.type().settings->history_presence, history);
  EXPECT_EQ(model.type().settings->current_presence, none);
  EXPECT_EQ(model.type().settings->current_admin_filter.size(), 3U);
  EXPECT_FALSE(model.type().settings->history_admin_filter[2].has_value());
  EXPECT_EQ(model.child().settings->history_presence, history);
  EXPECT_EQ(model.child().settings->current_presence, none);
  EXPECT_EQ(model.field().settings->history_presence, history);
  EXPECT_EQ(model.field().settings->current_presence, none);
  EXPECT_EQ(model.field().settings->writable, (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_EQ(model.field().settings->owner, &model.field());
  EXPECT_EQ(model.child().settings->owner, &model.child());
  EXPECT_EQ(model.type().settings->owner, &model.type());
}

}  // namespace
}  // namespace vantorel
