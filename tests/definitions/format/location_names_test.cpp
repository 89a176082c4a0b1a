#include "definitions/format/location_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantorel {
namespace {

using Names = std::vector<std::u16string>;

TEST(LocationNames, FromXSourceAndKind) {
  const std::optional<ReservedFieldKind> ordinary;
  const struct {
    const char* field_name;
    const char* x_source;
    std::optional<ReservedFieldKind> kind;
    bool is_data_field;
    bool join_key_is_empty;
    Names names;
  } cases[] = {
      {"name", "/doc/area/name", ordinary, true, true, {u"doc", u"area", u"name"}},
      {"name", "doc/area", ordinary, true, true, {u"area"}},
      {"name", "a/b/c", ordinary, true, true, {u"b", u"c"}},
      {"name", "single", ordinary, true, true, {u"single"}},
      {"name", "/a//b/", ordinary, true, true, {u"a", u"", u"b", u""}},
      {"name", "/ceny/\xC4\x8D\xC3\xA1stka", ordinary, true, true, {u"ceny", u"\u010D\u00E1stka"}},
      {"fdk7", "/a", ReservedFieldKind::kForeignDocumentKey, true, true, {u"a", u"fdk"}},
      {"f|k7", "/a", ReservedFieldKind::kForeignRowKey, true, true, {u"a", u"fsk"}},
      {"pdk", "/a", ReservedFieldKind::kDocumentKey, true, true, {u"a", u"skey"}},
      {"psk", "/a", ReservedFieldKind::kRowKey, false, false, {u"a", u"skey"}},
      {"items_size", "/a", ReservedFieldKind::kJoinSize, true, true, {u"a", u"size"}},
      {"sum_chng", "/a", ReservedFieldKind::kJoin, true, true, {u"a", u"manual"}},
      {"sum_total", "/a", ReservedFieldKind::kJoin, true, true, {u"a", u"total"}},
      {"a_b_c", "/a", ReservedFieldKind::kJoin, true, true, {u"a", u"c"}},
      {"sum", "/a", ReservedFieldKind::kJoin, true, true, {u"a", u"sum"}},
      {"itb_4", "/a", ReservedFieldKind::kItb, true, true, {u"a", u"4"}},
      {"tdk", "/a", ReservedFieldKind::kTopDocumentKey, true, true, {u"a"}},
      // Without x-source only the primary keys get a name.
      {"pdk", "", ReservedFieldKind::kDocumentKey, true, false, {u"dkey"}},
      {"psk", "", ReservedFieldKind::kRowKey, false, true, {u"dkey"}},
      {"psk", "", ReservedFieldKind::kRowKey, false, false, {}},
      {"tdk", "", ReservedFieldKind::kTopDocumentKey, true, true, {}},
      {"sum_chng", "", ReservedFieldKind::kJoin, true, true, {}},
      {"name", "", ordinary, true, true, {}},
  };
  for (const auto& c : cases) {
    const LocationFacts facts{c.field_name, c.x_source, c.kind, c.is_data_field, c.join_key_is_empty};
    EXPECT_EQ(FieldLocationNames(facts), c.names) << c.field_name << " " << c.x_source;
  }
}

TEST(LocationNames, WhichFieldsMayLackXSource) {
  const std::optional<ReservedFieldKind> ordinary;
  const struct {
    std::optional<ReservedFieldKind> kind;
    bool node_is_meta;
    bool is_data_field;
    bool marked_meta;
    bool accepted;
  } cases[] = {
      {ReservedFieldKind::kDocumentKey, false, true, false, true},
      {ReservedFieldKind::kTopDocumentKey, false, true, false, true},
      {ReservedFieldKind::kOwnerRowKey, false, true, false, true},
      {ReservedFieldKind::kRowKey, false, true, false, false},
      {ReservedFieldKind::kRowKey, false, false, false, true},
      {ReservedFieldKind::kForeignDocumentKey, false, true, false, false},
      {ReservedFieldKind::kForeignDocumentKey, false, false, false, true},
      {ReservedFieldKind::kForeignRowKey, false, false, false, true},
      {ReservedFieldKind::kJoin, false, true, false, false},
      {ReservedFieldKind::kJoin, false, false, false, false},
      {ReservedFieldKind::kItb, false, true, false, false},
      {ordinary, false, true, false, false},
      {ordinary, false, true, true, true},
      {ordinary, true, true, false, true},
      {ReservedFieldKind::kJoinSize, true, false, false, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(MayLackXSource({c.kind, c.node_is_meta, c.is_data_field, c.marked_meta}), c.accepted) << "row " << i;
  }
}

}  // namespace
}  // namespace vantorel
