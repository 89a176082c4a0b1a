// The deletion checks of items and documents: idle, pinned and read-held
// entries, retired items linking each other, a held role-XML entry and a
// release-list entry before and after its release.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "item_graph_fixture.h"

namespace vantorel {
namespace {

using test_support::ItemGraph;

TEST(DeletionCheck, ItemsAndDocumentsAsATable) {
  struct Case {
    std::string name;
    // Prepares the graph; answers the undo that makes it idle again.
    std::function<std::function<void()>(ItemGraph&)> prepare;
    bool item_deletable;      // root 0
    bool document_deletable;  // document 0
  };
  const std::vector<Case> cases = {
      {"idle", [](ItemGraph&) { return std::function<void()>([] {}); }, true, true},
      {"pinned",
       [](ItemGraph& graph) {
         graph.root(0)->AddRef();
         return std::function<void()>([&graph] { graph.root(0)->Release(); });
       },
       false, false},
      {"read-held",
       [](ItemGraph& graph) {
         EXPECT_TRUE(graph.root(0)->TryLockRead());
         return std::function<void()>([&graph] { graph.root(0)->ReleaseReadLock(); });
       },
       false, false},
      {"retired, linking a retired idle item that links it back",
       [](ItemGraph& graph) {
         ItemGraph::Link(graph.root(0), graph.root(1));
         ItemGraph::Link(graph.root(1), graph.root(0));
         graph.root(0)->SetListed();
         graph.root(1)->SetListed();
         return std::function<void()>([] {});
       },
       true, true},
      {"retired, linking an item still in use",
       [](ItemGraph& graph) {
         ItemGraph::Link(graph.root(0), graph.root(1));
         graph.root(0)->SetListed();
         // Once the linked item is retired too (and idle), both may go.
         return std::function<void()>([&graph] { graph.root(1)->SetListed(); });
       },
       false, true},
      {"retired, with a held role-XML entry",
       [](ItemGraph& graph) {
         auto found = graph.root(0)->AcquireRoleXml(1);
         RoleXmlEntry* entry = found.entry;
         graph.root(0)->SetListed();
         return std::function<void()>([entry] { (void)entry->UnlockWrite(); });
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemGraph graph(2);
    const std::function<void()> undo = c.prepare(graph);
    EXPECT_EQ(graph.root(0)->CanDelete(), c.item_deletable);
    EXPECT_EQ(graph.documents[0]->CanDelete(), c.document_deletable) << "not retired: only its own words count";
    // Retired, the document needs its items to pass as well.
    graph.documents[0]->SetListed();
    EXPECT_EQ(graph.documents[0]->CanDelete(), c.item_deletable && c.document_deletable);
    undo();
    EXPECT_TRUE(graph.root(0)->CanDelete());
    EXPECT_TRUE(graph.documents[0]->CanDelete());
    EXPECT_EQ(graph.root(0)->ReaderCounter(), 0) << "the check leaves no hold";
    EXPECT_EQ(graph.root(0)->Guard(), 0);
  }
}

TEST(DeletionCheck, AReleaseListEntryBeforeAndAfterItsRelease) {
  ItemGraph graph(1, 1);
  Document& document = *graph.documents[0];
  DocumentItem* version = graph.version(0, 1);
  ASSERT_TRUE(version->TryLockRead());
  ASSERT_TRUE(document.UnloadVersion(1));
  EXPECT_TRUE(version->IsListed());
  document.SetListed();
  EXPECT_FALSE(document.CanDelete()) << "a held item waits on the release list";
  version->ReleaseReadLock();
  EXPECT_TRUE(document.CanDelete());
  EXPECT_TRUE(version->CanDelete());
  EXPECT_NE(version->item_flags() & kItemDismantled, 0) << "found deletable once";
}

}  // namespace
}  // namespace vantorel
