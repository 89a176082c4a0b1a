/*
 * Checks the in-memory model of a document: its items, the records filed below them, the change
 * marks on those records and the links between items. The tests create documents in the fixture's
 * cache through CreateNew, which hands them over write-locked and pinned, then hang rows and
 * attached records into the child sets of their parents. Release gives back both locks and the pin
 * before the fixture goes. Tree builds the larger record tree that the search, marking, forwarding
 * and destruction tests share. Expected memory figures are summed from cost constants and the
 * fixture's field definitions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "document_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/node_record.h"
#include "documents/proxy_field_value.h"
#include "documents/typed_field_value.h"

namespace vantorel {
namespace {

using test_support::DocumentFixture;

// Lets a new document go as its creator would: the write locks and the pin.
void Release(Document& document) {
  (void)document.current_item()->UnlockWrite();
  (void)document.UnlockWrite();
  // CreateNew leaves a pin count of 1 and both write locks with the calling thread. The pin is
  // dropped last, so the document stays held while its locks go.
  document.Unpin();
}

// A new row of `node` under `parent`, filed in its set under its own key.
ItemRecord& AddRow(DocumentItem& item, NodeRecord& parent, const NodeDefinition& node) {
  // WithValues gives the row its values, the key among them, which is why Key() can be
  // dereferenced for filing. The reference is taken before the move, which leaves `row` empty;
  // from then on the child set owns the record.
  auto row = std::make_unique<ItemRecord>(&item, node, &parent, ItemRecord::WithValues{});
  ItemRecord& added = *row;
  parent.ChildSetOf(node).Add(*added.Key(), std::move(row));
  return added;
}

// The cost of a new record's values, from the fields the node has.
int64_t ValueCost(const NodeDefinition& node) {
  // A stored field counts two fixed costs; the four types tested below add twice their length plus
  // one, so a length of 40 adds 2 * 41 = 82. A field that is not stored adds nothing.
  int64_t cost = 0;
  for (const auto& [id, field] : node.current_fields) {
    if (!field->IsStored()) continue;
    cost += kFieldValueCost + kTypedValueCost;
    const uint8_t type = field->DataType();
    if (type == data_type::kChar || type == data_type::kVarc || type == data_type::kImag || type == data_type::kFile) {
      cost += 2 * (static_cast<int64_t>(field->Length()) + 1);
    }
  }
  return cost;
}

TEST(DocumentModelTest, NewDocumentTakesItsRootKeyIsFiledHeldAndAccounted) {
  DocumentFixture fixture;
  // Built directly and not through CreateNew, so it takes no part in the numbering: the next
  // document still gets key 1 and a created count of 1. It starts write-locked, hence the unlock
  // that follows.
  Document unread(*fixture.cache);
  EXPECT_EQ(unread.dkey(), -1) << "no root item yet";
  (void)unread.UnlockWrite();

  Document& document = Document::CreateNew(*fixture.cache);
  DocumentItem& item = *document.current_item();
  EXPECT_EQ(document.dkey(), 1);
  EXPECT_EQ(item.root_record().Key(), 1);
  EXPECT_EQ(item.root_record().key_value(), item.root_record().Value(*fixture.pdk));
  EXPECT_EQ(fixture.cache->Find(1), &document);
  EXPECT_EQ(fixture.cache->created_count(), 1U);
  EXPECT_TRUE(document.IsWriteLockedByMe());
  EXPECT_TRUE(item.IsWriteLockedByMe());
  EXPECT_EQ(document.PinCount(), 1);
  EXPECT_TRUE(item.root_record().IsNew());
  EXPECT_FALSE(item.IsHistory());
  EXPECT_TRUE(item.IsCurrent());
  // A new item is charged for itself and for one root record, which costs its NodeRecord part, its
  // ItemRecord part and the values of the root node. The signed sum is cast because Size() is
  // compared as unsigned.
  EXPECT_EQ(item.Size(),
            static_cast<uint64_t>(kDocumentItemCost + kNodeRecordCost + kItemRecordCost + ValueCost(*fixture.root)));
  // The ordered values follow the field ids, the key among them.
  const OrderedFieldValues& ordered = item.root_record().ordered_values();
  // Stops the test on a shorter list, which the indexing below would read past.
  ASSERT_EQ(ordered.size(), 4U);
  EXPECT_EQ(ordered[0], item.root_record().key_value());
  EXPECT_EQ(ordered[1], item.root_record().Value(*fixture.title));

  Document& second = Document::CreateNew(*fixture.cache);
  EXPECT_EQ(second.dkey(), 2);
  Release(document);
  Release(second);
}

TEST(DocumentModelTest, RowsAreNumberedInOrderOfAdditionAndOwnerKeysComeFromTheirOwners) {
  DocumentFixture fixture;
  Document& document = Document::CreateNew(*fixture.cache);
  DocumentItem& item = *document.current_item();
  ItemRecord& root = item.root_record();
  // The root record is already in this figure, so growth is measured from here. The child sets
  // that hold the three new rows add no cost of their own to the expected sum.
  const int64_t before = item.memory_size();
  ItemRecord& first = AddRow(item, root, *fixture.lines);
  ItemRecord& second = AddRow(item, root, *fixture.lines);
  ItemRecord& part = AddRow(item, first, *fixture.parts);
  EXPECT_EQ(item.memory_size() - before,
            3 * (kNodeRecordCost + kItemRecordCost) + 2 * ValueCost(*fixture.lines) + ValueCost(*fixture.parts));
  // Numbering starts at 1 again in another child set: `part` is the third row added to the item
  // but the first under its line.
  EXPECT_EQ(first.OrderNumber(), 1);
  EXPECT_EQ(second.OrderNumber(), 2);
  EXPECT_EQ(part.OrderNumber(), 1);
  // For a line both fields give the document's key, because its parent is the root record and the
  // root's key is the document's. One level down they differ: part_tak follows the line's key,
  // while part_tdk stays with the document's.
  EXPECT_EQ(first.Value(*fixture.line_tdk)->GetInt64(), document.dkey());
  EXPECT_EQ(first.Value(*fixture.line_tak)->GetInt64(), document.dkey());
  EXPECT_EQ(part.Value(*fixture.part_tak)->GetInt64(), *first.Key());
  EXPECT_EQ(part.Value(*fixture.part_tdk)->GetInt64(), document.dkey());
  EXPECT_NE(*first.Key(), *second.Key());

  // Made without WithValues, so it does not count as new, and never put into a child set.
  ItemRecord loose(&item, *fixture.lines, &root);
  EXPECT_EQ(loose.OrderNumber(), kNoOrder) << "a row never added keeps no order";
  EXPECT_FALSE(loose.IsNew());
  // The first argument tells whether the column was NULL: with -1 the value 1 is ignored, with 1
  // it counts.
  loose.ReadDeleted(-1, 1);
  EXPECT_FALSE(loose.IsDeleted()) << "a NULL deleted column reads as not deleted";
  loose.ReadDeleted(1, 1);
  EXPECT_TRUE(loose.IsDeleted());
  Release(document);
}

TEST(DocumentModelTest, ChildSetLowersItsLowestKeyAndFilesKeylessRecordsUnderTemporaryKeys) {
  DocumentFixture fixture;
  ItemRecord root(nullptr, *fixture.root, nullptr);
  ChildSet& set = root.ChildSetOf(*fixture.contact);
  for (int64_t expected : {-1, -2, -3}) {
    // Temporary keys run downwards from -1, which keeps them apart from positive keys such as the
    // 42 below. Each one is filed before the next is asked for.
    const int64_t key = set.NextTemporaryKey();
    EXPECT_EQ(key, expected);
    set.Add(key, std::make_unique<AttachedRecord>(nullptr, *fixture.contact, &root, nullptr, false));
  }
  EXPECT_EQ(set.lowest_key(), -3);
  // A key already filed keeps its record; the later one is only listed.
  NodeRecord* first = set.Find(-1);
  // The clash loses no record: the set owns both, so the three filed before and this one make 4.
  set.Add(-1, std::make_unique<AttachedRecord>(nullptr, *fixture.contact, &root, nullptr, false));
  EXPECT_EQ(set.Find(-1), first);
  EXPECT_EQ(set.records().size(), 4U);
  // Re-filing under the real key, as the link resolution does.
  std::unique_ptr<NodeRecord> taken = set.Remove(-2, set.Find(-2));
  // Remove hands ownership back, so the record survives between its two keys. The steps below
  // dereference it, hence the ASSERT.
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(set.Find(-2), nullptr);
  NodeRecord* moved = taken.get();
  // Add appends to the list, so the record is now the last one although it was the second before.
  set.Add(42, std::move(taken));
  EXPECT_EQ(set.Find(42), moved);
  EXPECT_EQ(set.records().back().get(), moved);
  EXPECT_EQ(moved->OrderNumber(), kNoOrder) << "attached records are not numbered rows";
}

// The fixture tree: two lines (the first with two parts), one note, the
// keyed customer link holding a customer row.
struct Tree {
  explicit Tree(DocumentFixture& fixture)
      : document(Document::CreateNew(*fixture.cache)), item(*document.current_item()), root(item.root_record()) {
    // The order of these calls fixes the order numbers: line1 gets 1 and line2 gets 2. Searches
    // without a key rely on line1 and part1 being the first of their sets.
    line1 = &AddRow(item, root, *fixture.lines);
    line2 = &AddRow(item, root, *fixture.lines);
    part1 = &AddRow(item, *line1, *fixture.parts);
    part2 = &AddRow(item, *line1, *fixture.parts);
    part3 = &AddRow(item, *line2, *fixture.parts);
    note = &AddRow(item, root, *fixture.notes);
    link = &root.ChildSetOf(*fixture.customer_link);
    auto link_record =
        std::make_unique<AttachedRecord>(&item, *fixture.customer_link, &root, root.Value(*fixture.fdk1), false);
    // Taken before the move below, which empties link_record; the child set keeps the holder
    // alive.
    link_holder = link_record.get();
    link->Add(7, std::move(link_record));
    // A customer row below the keyed link, as a resolved target would hang.
    customer_row = &AddRow(item, *link_holder, *fixture.customer_root);
  }
  // A Tree has to be declared after its fixture, so that it is destroyed first and lets the
  // document go while the cache still exists.
  ~Tree() { Release(document); }

  // Members are initialised in the order of declaration, so document must stay before item and
  // item before root: each is taken from the one before it.
  Document& document;
  DocumentItem& item;
  ItemRecord& root;
  ItemRecord* line1;
  ItemRecord* line2;
  ItemRecord* part1;
  ItemRecord* part2;
  ItemRecord* part3;
  ItemRecord* note;
  ChildSet* link;
  AttachedRecord* link_holder;
  ItemRecord* customer_row;
};

TEST(DocumentModelTest, SearchesFindRecordsByNodeAndKey) {
  DocumentFixture fixture;
  Tree tree(fixture);
  struct Case {
    const char* name;
    NodeRecord* from;
    const NodeDefinition* node;
    std::optional<int64_t> key;
    NodeRecord* child;  // FindChildRecord
    NodeRecord* tree;   // FindRecordInTree
  };
  // Without a key a search answers with the record itself if the node is its own, else with the
  // first row. With a key it looks among the records filed below, so line1 asked for its own node
  // and its own key finds nothing.
  const Case cases[] = {
      {"own node without key", &tree.root, fixture.root, std::nullopt, &tree.root, &tree.root},
      {"child without key: the first row", &tree.root, fixture.lines, std::nullopt, tree.line1, tree.line1},
      {"child by key", &tree.root, fixture.lines, tree.line2->Key(), tree.line2, tree.line2},
      {"child by a missing key", &tree.root, fixture.lines, 999, nullptr, nullptr},
      {"nested rows: only the tree search", &tree.root, fixture.parts, tree.part3->Key(), nullptr, tree.part3},
      // The tree search of a table node keeps to sets of table nodes.
      {"through the keyed non-table child", &tree.root, fixture.customer_root, tree.customer_row->Key(),
       tree.customer_row, nullptr},
      {"nested from its parent", tree.line1, fixture.parts, std::nullopt, tree.part1, tree.part1},
      {"a row's own node with a key", tree.line1, fixture.lines, tree.line1->Key(), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.from->FindChildRecord(*c.node, c.key), c.child);
    EXPECT_EQ(c.from->FindRecordInTree(*c.node, c.key), c.tree);
  }

  std::vector<ChildSet*> sets;
  tree.root.ListChildRecords(*fixture.parts, sets);
  ASSERT_EQ(sets.size(), 2U) << "one set per parent line";
  // Compared as unordered sets, so the order of the listing does not matter. The size was checked
  // before, so a child set listed twice could not hide here.
  std::unordered_set<ChildSet*> expected{tree.line1->FindChildSet(*fixture.parts),
                                         tree.line2->FindChildSet(*fixture.parts)};
  EXPECT_EQ(std::unordered_set<ChildSet*>(sets.begin(), sets.end()), expected);
  sets.clear();
  tree.root.ListChildRecords(*fixture.lines, sets);
  EXPECT_EQ(sets, std::vector<ChildSet*>{tree.root.FindChildSet(*fixture.lines)});

  // line1 has order 1 and line2 has order 2, so the comparison holds in one direction only, as a
  // sort predicate needs.
  EXPECT_TRUE(NodeRecord::CompareOrder(tree.line1, tree.line2));
  EXPECT_FALSE(NodeRecord::CompareOrder(tree.line2, tree.line1));
}

TEST(DocumentModelTest, ChangeMarksPropagateUpToTheFirstMarkedAncestorAndClearChangesResetsThem) {
  DocumentFixture fixture;
  Tree tree(fixture);
  // New records start out marked. Clearing them first means that the flags seen afterwards come
  // from the calls under test.
  tree.item.ClearChanged();
  for (NodeRecord* record : {static_cast<NodeRecord*>(&tree.root), static_cast<NodeRecord*>(tree.line1),
                             static_cast<NodeRecord*>(tree.part1)}) {
    EXPECT_EQ(record->flags(), 0) << "a new record is no longer new once cleared";
  }
  // Setting a value gives its own record both marks and the ancestors kRecordChangedBelow alone.
  // line2 is not on the way up from part1, so it stays at 0.
  tree.part1->Value(*fixture.part_count)->SetInt64(5);
  EXPECT_EQ(tree.part1->flags(), kRecordChanged | kRecordChangedBelow);
  EXPECT_EQ(tree.line1->flags(), kRecordChangedBelow);
  EXPECT_EQ(tree.root.flags(), kRecordChangedBelow);
  EXPECT_EQ(tree.line2->flags(), 0);

  // A marked parent stops the walk: the root's mark is not set again.
  tree.root.ClearChanged();
  // Clearing the root reached down to line1 as well, and a memory change of 0 sets no mark, so
  // both read 0.
  tree.line1->AddMemory(0);
  EXPECT_EQ(tree.root.flags(), 0);
  EXPECT_EQ(tree.line1->flags(), 0);
  tree.line2->SetOrder(5);
  EXPECT_EQ(tree.line2->flags(), kRecordChanged | kRecordChangedBelow);
  EXPECT_EQ(tree.root.flags(), kRecordChangedBelow);
  tree.root.ClearChanged();
  tree.part3->SetDeleted(true);
  tree.root.AddMemory(0);
  // The kRecordChanged that SetOrder put on line2 went when the root was cleared; what is left is
  // the mark passed up by the deletion of part3.
  EXPECT_EQ(tree.line2->flags(), kRecordChangedBelow);
  EXPECT_EQ(tree.root.flags(), kRecordChangedBelow);

  tree.line1->Value(*fixture.line_name)->SetString(u"x");
  // Set by hand to show that clearing the item takes this flag off together with the marks of its
  // records and fields.
  tree.item.SetItemFlags(kItemHandledBySave);
  tree.item.ClearChanged();
  EXPECT_EQ(tree.item.item_flags() & kItemHandledBySave, 0);
  for (NodeRecord* record : {static_cast<NodeRecord*>(&tree.root), static_cast<NodeRecord*>(tree.line1),
                             static_cast<NodeRecord*>(tree.line2), static_cast<NodeRecord*>(tree.part3)}) {
    EXPECT_EQ(record->flags(), 0);
  }
  EXPECT_FALSE(tree.line1->Value(*fixture.line_name)->IsChanged());
  EXPECT_FALSE(tree.part1->Value(*fixture.part_count)->IsChanged());
  EXPECT_TRUE(tree.part3->IsDeleted()) << "clearing marks keeps the data";
}

TEST(DocumentModelTest, AttachedRecordForwardsOrderAndDeletionToTheRecordHoldingItsLink) {
  DocumentFixture fixture;
  Tree tree(fixture);
  tree.item.ClearChanged();
  EXPECT_EQ(tree.link_holder->key_value(), tree.root.Value(*fixture.fdk1));
  EXPECT_FALSE(tree.link_holder->HasRecord());
  EXPECT_EQ(tree.link_holder->AsItemRecord(), nullptr);
  EXPECT_EQ(tree.link_holder->OrderNumber(), tree.root.OrderNumber());
  EXPECT_FALSE(tree.link_holder->IsDeleted()) << "unresolved";
  EXPECT_EQ(tree.link_holder->LinkMap(), nullptr);
  // The holder passes the number on to the root, whose field fdk1 is its link, and reads it back
  // from there. Both records end up marked as changed.
  tree.link_holder->SetOrder(3);
  EXPECT_EQ(tree.root.OrderNumber(), 3);
  EXPECT_EQ(tree.link_holder->flags(), kRecordChanged | kRecordChangedBelow);
  EXPECT_EQ(tree.root.flags(), kRecordChanged | kRecordChangedBelow);
  // Its values are proxies without targets until the link is resolved.
  auto* proxy = dynamic_cast<ProxyFieldValue*>(tree.link_holder->Value(*fixture.link_name));
  ASSERT_NE(proxy, nullptr);
  EXPECT_TRUE(proxy->IsNull());
  // A caller of Typed() has to expect nullptr as long as the proxy has no target.
  EXPECT_EQ(proxy->Typed(), nullptr);
}

TEST(DocumentModelTest, LinkCountsAndRetirementChecks) {
  DocumentFixture fixture;
  Document& a = Document::CreateNew(*fixture.cache);
  Document& b = Document::CreateNew(*fixture.cache);
  Document& c = Document::CreateNew(*fixture.cache);
  DocumentItem* ia = a.current_item();
  DocumentItem* ib = b.current_item();
  DocumentItem* ic = c.current_item();

  ia->LinkTo(ia);
  EXPECT_TRUE(ia->links_to().empty()) << "linking to itself counts nothing";
  // Repeated links to one item raise a count. LinkTo changes links_to of the calling item and
  // LinkFrom its linked_by, so whoever links has to make both calls to keep the two sides in step.
  ia->LinkTo(ib);
  ia->LinkTo(ib);
  ia->LinkTo(ib);
  ib->LinkFrom(ia);
  EXPECT_EQ(ia->links_to().at(ib), 3);
  // 3 - 1 leaves 2; taking 2 from 2 then drops the entry instead of leaving a count of zero.
  ia->UnlinkTo(ib, 1);
  EXPECT_EQ(ia->links_to().at(ib), 2);
  ia->UnlinkTo(ib, 2);
  EXPECT_FALSE(ia->links_to().contains(ib)) << "n at the count erases";
  ia->LinkTo(ib);
  ia->UnlinkTo(ib, 0);
  EXPECT_FALSE(ia->links_to().contains(ib)) << "n = 0 erases";
  ib->UnlinkFrom(ia, 0);
  EXPECT_TRUE(ib->linked_by().empty());

  // A listed item without links: only the walk that starts at it says so.
  ic->SetListed();
  EXPECT_FALSE(DocumentItem::HasDeletedLink(ic));
  std::unordered_set<const DocumentItem*> visited;
  EXPECT_TRUE(DocumentItem::AnyLinkedDeleted(ic, visited));

  // a -> b -> c, with c listed: found through b; a cycle ends the walk.
  ia->LinkTo(ib);
  ib->LinkTo(ic);
  ib->LinkTo(ia);
  EXPECT_TRUE(DocumentItem::HasDeletedLink(ia));
  // Without this link the walk goes from ia to ib and back to ia and meets nothing listed, so it
  // has to stop at the cycle and answer false.
  ib->UnlinkTo(ic, 0);
  EXPECT_FALSE(DocumentItem::HasDeletedLink(ia));
  b.SetListed();
  EXPECT_TRUE(DocumentItem::HasDeletedLink(ia)) << "a listed document retires its items";
  // Only one side of each link was set here; a destroyed item takes itself
  // out of both sides, so the one-sided links go first.
  ia->UnlinkTo(ib, 0);
  ib->UnlinkTo(ia, 0);
  Release(a);
  Release(b);
  Release(c);
}

TEST(DocumentModelTest, DestroyingLinkedDocumentsFreesEverythingOnce) {
  DocumentFixture fixture;
  {
    Tree first(fixture);
    Tree second(fixture);
    // Linked in both directions and on both sides, so whichever document is destroyed first has to
    // take itself out of the other's lists.
    first.item.LinkTo(&second.item);
    second.item.LinkFrom(&first.item);
    second.item.LinkTo(&first.item);
    first.item.LinkFrom(&second.item);
    // A history version and a retired item wait on the document's lists.
    auto version = std::make_unique<HistoryItem>(first.document, 17);
    // A history item starts with a root record that has no values, so no value cost enters the
    // sum.
    EXPECT_EQ(version->memory_size(), kHistoryItemCost + kNodeRecordCost + kItemRecordCost);
    EXPECT_TRUE(version->IsHistory());
    (void)version->UnlockWrite();
    first.document.versions()[17] = VersionEntry{17, std::move(version), {}, {}};
    auto retired = std::make_unique<DocumentItem>(second.document);
    (void)retired->UnlockWrite();
    second.document.release_list().AddEntry(std::move(retired));
  }
  // Documents nobody holds go with the cache; ASan and LSan check the rest.
  EXPECT_EQ(fixture.cache->EntryCount(), 2U);
  // Destroys both documents, and what waits on their lists, while the fixture's node definitions
  // still exist.
  fixture.cache.reset();
}

}  // namespace
}  // namespace vantorel
