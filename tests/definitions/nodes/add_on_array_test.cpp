// The type's add-on array and the reader's add-on mark follow different
// rules; these cases tell them apart.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/model_builder.h"

namespace vantorel {
namespace {

using test_support::ModelBuilder;
using test_support::TestContext;

// Builds small array trees and compares two separate answers: which array the type picked as its
// add-on array, and which arrays pass the name test for the reader's mark. The type takes the
// first direct child of the root, in construction order, whose table ends in _xc_add. The mark
// also looks at the length of the name, so an array can be the type's choice without qualifying.
// The later tests cover the flag behind IsAddOn and what is left after the array is destroyed.
struct ArraySpec {
  uint32_t id;
  uint32_t parent_id;
  std::u16string table;
};

struct AddOnCase {
  const char* name;
  std::u16string root_table;
  std::vector<ArraySpec> arrays;  // in construction order
  uint32_t add_on_id;             // 0: the type has none
  std::vector<uint32_t> marked;   // the arrays that qualify for the reader's mark
};

TEST(AddOnArray, TypeChoiceAndReaderMark) {
  // The suffix has 7 characters, so beside the root table rt_doc with 6 a marked name has 13.
  // rt_doc_xc_add and rt_zzz_xc_add both fit, while rt_xc_add with 9, rt_doc2_xc_add with 14 and
  // rt_longer_xc_add with 16 do not.
  const std::vector<AddOnCase> cases = {
      {"first of two root children ending _xc_add wins",
       u"rt_doc",
       {{2, 1, u"rt_doc_xc_add"}, {3, 1, u"rt_doc2_xc_add"}},
       2,
       {2}},
      {"order of construction, not of ids, decides",
       u"rt_doc",
       {{9, 1, u"rt_abc_xc_add"}, {3, 1, u"rt_doc_xc_add"}},
       9,
       {9, 3}},
      {"table=xc_add counts: the prefix is part of the name", u"rt_doc", {{2, 1, u"rt_xc_add"}}, 2, {}},
      {"a deeper array ending _xc_add is ordinary",
       u"rt_doc",
       {{2, 1, u"rt_doc_rows"}, {3, 2, u"rt_doc_xc_add"}},
       0,
       {}},
      {"the mark compares lengths only, not the leading characters", u"rt_doc", {{2, 1, u"rt_zzz_xc_add"}}, 2, {2}},
      {"a longer name is the add-on array without the mark", u"rt_doc", {{2, 1, u"rt_longer_xc_add"}}, 2, {}},
      {"a name without the suffix is neither", u"rt_doc", {{2, 1, u"rt_doc_xc_adds"}}, 0, {}},
      {"a refused duplicate table does not become the add-on array",
       u"rt_doc_xc_add",
       {{2, 1, u"rt_doc_xc_add"}},
       0,
       {}},
  };
  for (const AddOnCase& row : cases) {
    SCOPED_TRACE(row.name);
    TestContext test;
    ModelBuilder builder(test, u"doc");
    std::map<uint32_t, ArrayDefinition*> arrays;
    arrays[1] = &builder.Root(1, row.root_table);
    for (const ArraySpec& spec : row.arrays) {
      // The parent is looked up among the arrays built so far, and at() throws if it is missing,
      // so a row must list parents before children. Id 1 is taken by the root.
      arrays[spec.id] = &builder.Array(*arrays.at(spec.parent_id), spec.id, spec.table);
    }
    EXPECT_EQ(builder.type().add_on_array, row.add_on_id == 0 ? nullptr : arrays.at(row.add_on_id));
    std::vector<uint32_t> marked;
    // Walks the specs and not the map, which would sort by id and turn the expected {9, 3} into
    // {3, 9}.
    for (const ArraySpec& spec : row.arrays) {
      if (arrays.at(spec.id)->HasAddOnTableName()) marked.push_back(spec.id);
    }
    EXPECT_EQ(marked, row.marked);
  }
}

TEST(AddOnArray, IsAddOnAnswersTheReadersBit) {
  TestContext test;
  ModelBuilder builder(test, u"doc");
  ArrayDefinition& root = builder.Root(1, u"rt_doc");
  ArrayDefinition& add_on = builder.Array(root, 2, u"rt_longer_xc_add");
  EXPECT_FALSE(add_on.IsAddOn());  // the type's choice does not set the bit
  // IsAddOn depends on this bit, not on the table name or the type's pointer.
  add_on.node_flags |= kNodeAddOn;
  EXPECT_TRUE(add_on.IsAddOn());
}

TEST(AddOnArray, DestroyingTheAddOnArrayClearsTheTypesChoice) {
  TestContext test;
  ModelBuilder builder(test, u"doc");
  ArrayDefinition& root = builder.Root(1, u"rt_doc");
  builder.Array(root, 2, u"rt_doc_xc_add");
  // Without a choice to begin with, the null check at the end would prove nothing.
  ASSERT_NE(builder.type().add_on_array, nullptr);
  // The array is listed under its id in both child containers, so both entries are removed. The
  // type's pointer must then be null and not refer to a destroyed array.
  root.current_child_nodes.erase(2);
  root.child_nodes.erase(2);
  EXPECT_EQ(builder.type().add_on_array, nullptr);
}

}  // namespace
}  // namespace vantorel
