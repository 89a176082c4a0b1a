// Recognition of action names and the registry that maps them to handlers.
#include "actions/action_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "actions/action_registry.h"

namespace vantorel {
namespace {

// kActionNames and ActionId run in step, so recognising entry i must give the id with the value i;
// the set catches a name listed twice.
TEST(ActionNames, EveryNameIsRecognisedAsItselfAndOnlyItself) {
  std::set<std::u16string_view> seen;
  for (std::size_t i = 0; i < kActionIdCount; ++i) {
    const auto id = static_cast<ActionId>(i);
    const std::u16string_view name = kActionNames[i];
    EXPECT_TRUE(seen.insert(name).second) << "twice: " << std::string(name.begin(), name.end());
    EXPECT_EQ(RecognizeAction(name), id) << std::string(name.begin(), name.end());
  }
  // The table's eighty-one names and the second name of get-statistics.
  EXPECT_EQ(seen.size(), 82U);
}

// Matching is exact: other case, a trailing space or an added suffix makes a name unknown, and so
// does the empty string. undo is the exception, with undone and undo-import both giving kUndo.
TEST(ActionNames, NamesThatAreNoActionAreUnknownAndUndoIsAPrefix) {
  const struct {
    std::u16string name;
    ActionId id;
  } kCases[] = {
      {u"frobnicate", ActionId::kUnknown},
      {u"do-nothing", ActionId::kUnknown},
      {u"do-", ActionId::kUnknown},
      {u"x:login", ActionId::kUnknown},
      {u"Login", ActionId::kUnknown},
      {u"RAND", ActionId::kUnknown},
      {u"abc", ActionId::kUnknown},
      {u"get-pseudo-documents", ActionId::kUnknown},
      {u"save-pseudo-document-x", ActionId::kUnknown},
      {u"aaaaaaaaaaaaaaaaaaaaaaaaa", ActionId::kUnknown},
      {u"", ActionId::kUnknown},
      {u"rand ", ActionId::kUnknown},
      {u"undo", ActionId::kUndo},
      {u"undone", ActionId::kUndo},
      {u"undo-import", ActionId::kUndo},
      {u"do-store", ActionId::kDoStore},
      {u"statistics", ActionId::kStatistics},
  };
  for (const auto& test : kCases) {
    EXPECT_EQ(RecognizeAction(test.name), test.id) << std::string(test.name.begin(), test.name.end());
  }
}

// Does nothing, because the registry test only stores and looks up handlers and never runs one.
void RegistryTestNoop(ActionCall& /*call*/) {}

// Register reports a refusal by returning false and leaves it to the caller to notice. Find gives
// null for an action that was not registered, such as uuid, and for kUnknown.
TEST(ActionRegistry, TakesEachActionNameOnceAndNothingElse) {
  ActionRegistry registry;
  EXPECT_TRUE(registry.Register(u"rand", &RegistryTestNoop));
  EXPECT_FALSE(registry.Register(u"rand", &RegistryTestNoop)) << "a second handler for one name";
  EXPECT_TRUE(registry.Register(u"undo", &RegistryTestNoop));
  EXPECT_FALSE(registry.Register(u"undone", &RegistryTestNoop)) << "only the prefix names the undo branch";
  EXPECT_FALSE(registry.Register(u"frobnicate", &RegistryTestNoop));
  // The explicit type makes this a null function handler, which must be refused.
  EXPECT_FALSE(registry.Register(u"mimes", ActionFunction{nullptr}));
  EXPECT_NE(registry.Find(ActionId::kRand), nullptr);
  EXPECT_NE(registry.Find(ActionId::kUndo), nullptr);
  EXPECT_EQ(registry.Find(ActionId::kUuid), nullptr);
  EXPECT_EQ(registry.Find(ActionId::kUnknown), nullptr);
}

}  // namespace
}  // namespace vantorel
