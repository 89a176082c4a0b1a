// The construction and destruction of an application context: the order of
// their steps, the state byte before the load, and what each step frees.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "app_context/app_context_fixture.h"
#include "definitions/values/data_type.h"

namespace vantorel {
namespace {

using test_support::AppContextWorld;
using test_support::NotingLog;

// The hook runs inside the constructor, so it can copy the state byte at the "state" step, before
// anything is loaded. Settings and definitions both point at folders that do not exist. The load
// therefore fails, and the test checks that the constructor still returns an object that can be
// queried and destroyed.
TEST(AppContextLifetime, TheStateByteIsExactlyBit7BeforeTheLoadAndAFailedLoadLeavesBit0) {
  NotingLog settings_log;
  NotingLog log;
  ServerSettings settings(SettingsSource{&settings_log, "/nonexistent-vantorel-test/", "absent", false});
  test_support::CountingHost host;
  AppContextSeams seams = StandInAppContextSeams();
  std::vector<std::string> steps;
  // Starts at zero so that a "state" step that never comes fails the comparison with 0x80.
  uint8_t state_before_load = 0;
  seams.step_hook = [&](std::string_view step, const AppContext& context) {
    steps.emplace_back(step);
    if (step == "state") state_before_load = context.State();
  };
  auto context =
      std::make_unique<AppContext>(&host, settings, log, u"/nonexistent-vantorel-test/definitions/", log, seams);

  EXPECT_EQ(state_before_load, 0x80);
  const std::vector<std::string> expected = {
      "stylesheet cache", "user manager",     "draft cache",       "query-result cache",
      "query statistics", "service registry", "OAuth token cache", "state"};
  // This has to be compared before the reset below, because the destruction reports its own steps
  // through the same hook.
  EXPECT_EQ(steps, expected);  // the load comes after the last
  EXPECT_TRUE(context->HasDefinitionError());
  // Compared as a whole byte and not through a mask, so an additional bit left by the failed load
  // would fail here.
  EXPECT_EQ(context->State(), kStateDefinitionError | kAppContextPurgeRegistrations);
  ASSERT_FALSE(log.ids.empty());
  EXPECT_EQ(log.ids.front(), 1000061u);  // the role count could not be read
  context.reset();                       // destructible after the failed load
}

// The events of one destruction: the steps, the logged ids and what the
// type's document cache is told, in the order they happen.
struct DestructionCase {
  const char* name;
  // When true, the test runs one table lookup before the destruction, which adds message 1000035
  // to the expected events.
  bool field_usage_counted;
  std::u16string dad_version;
  std::vector<std::string> expected;
  // What dad_version() answers at the "catalogue" step: empty for a version of the context's own,
  // unchanged for kDefaultDadVersion.
  std::u16string version_after_release;
};

class AppContextDestruction : public testing::TestWithParam<DestructionCase> {};

// The hook, the log and the document cache all append to one vector, so a single comparison checks
// how their events interleave.
TEST_P(AppContextDestruction, FollowsTheStepsInOrderAndFreesEachPartOnce) {
  const DestructionCase& param = GetParam();
  std::vector<std::string> events;
  // The hook captures these pointers by reference and follows them only at the "default texts"
  // step, long after they are set below.
  DataFieldDefinition* text_field = nullptr;
  DataFieldDefinition* number_field = nullptr;
  bool defaults_freed_while_types_live = false;
  // Differs from both expected answers, so a missing "catalogue" step cannot pass unnoticed.
  std::u16string version_after_release = u"unset";
  AppContextSeams seams = StandInAppContextSeams();
  seams.step_hook = [&](std::string_view step, const AppContext& context) {
    events.emplace_back(step);
    if (step == "default texts") {
      // The owned text must be gone and its flag cleared, while the number keeps its value. The
      // fields can still be read here because the types go in a later step.
      defaults_freed_while_types_live = std::holds_alternative<std::monostate>(text_field->value_spec) &&
                                        (text_field->field_flags & field_flag::kValueOwnsText) == 0 &&
                                        std::holds_alternative<ParsedValue>(number_field->value_spec) &&
                                        !context.document_types().empty();
    }
    if (step == "catalogue") version_after_release = context.dad_version();
  };
  AppContextWorld world(seams, &events);
  AppContext& context = *world.context;  // not used once it is destroyed
  DocumentType& type = world.AddType(u"orders");
  world.GiveCache(type, &events);
  text_field = &world.AddField(*type.root_array, u"note");
  text_field->data_type = data_type::kVarc;
  text_field->value_spec = ParsedValue::FromText(u"none yet");
  // Only this field is marked as owning its text; the number field carries no such flag, and its
  // value must survive the step.
  text_field->field_flags |= field_flag::kValueOwnsText;
  number_field = &world.AddField(*type.root_array, u"total");
  number_field->data_type = data_type::kNumb;
  number_field->value_spec = ParsedValue::FromInteger(5);
  context.set_dad_version(param.dad_version);
  auto entry = std::make_unique<TransformCacheEntry>();
  entry->SetDocument(TransformCacheEntry::kFirst, XmlDocumentHolder(xmlNewDoc(BAD_CAST "1.0")));
  context.role_templates()[u"save-pseudo.xsl"][1] = std::move(entry);
  if (param.field_usage_counted) {
    // The table is the root array AddType named, "rt_" plus "orders", and o.note is the field
    // added above.
    ASSERT_TRUE(context.FindSqlTables(u"FROM rt_orders AS o WHERE o.note = 'x'", false));
  }
  // Drops the construction steps and whatever the setup logged, leaving only the destruction to
  // compare.
  events.clear();

  world.context.reset();

  EXPECT_EQ(events, param.expected);
  EXPECT_TRUE(defaults_freed_while_types_live);
  EXPECT_EQ(version_after_release, param.version_after_release);
}

// The given events go between the two thread steps and "query-field usage": with {"log 1000035"}
// the result has 2 + 1 + 15 = 18 entries. From "OAuth token cache" on, the list is the
// construction order reversed. The two cache events come from the scripted cache and precede
// "types", since that step is reported after the types are gone.
std::vector<std::string> StepsWith(std::vector<std::string> before_report) {
  std::vector<std::string> steps = {"run-action threads", "trim thread"};
  steps.insert(steps.end(), before_report.begin(), before_report.end());
  for (const char* step :
       {"query-field usage", "array map", "role templates", "default texts", "cache released", "cache destroyed",
        "types", "catalogue", "OAuth token cache", "service registry", "query statistics", "query-result cache",
        "draft cache", "user manager", "stylesheet cache"}) {
    steps.emplace_back(step);
  }
  return steps;
}

INSTANTIATE_TEST_SUITE_P(Cases, AppContextDestruction,
                         testing::Values(DestructionCase{"UsageReported", true, u"01-02-03", StepsWith({"log 1000035"}),
                                                         u""},
                                         DestructionCase{"NothingToReport", false, u"01-02-03", StepsWith({}), u""},
                                         DestructionCase{"SharedVersionKept", false, std::u16string(kDefaultDadVersion),
                                                         StepsWith({}), std::u16string(kDefaultDadVersion)}),
                         [](const testing::TestParamInfo<DestructionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vantorel
