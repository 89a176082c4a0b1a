// The members of an application context that its users call: the refill of
// the number allocators, the schema buffers, the OAuth bindings, the role
// stylesheets and the clearing of every cache.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <ctime>
#include <string>
#include <vector>

#include "app_context/app_context_fixture.h"
#include "database/database.h"
#include "database/server_database.h"
#include "definitions/values/data_type.h"

namespace vantorel {
namespace {

using test_support::AppContextWorld;

// The skip rules of a reload, as a table: whether the reload is full,
// whether the field's counter survives reloads (gappy numbering) and
// whether the field draws numbers at all.
struct ReloadCase {
  const char* name;
  bool all;
  bool gappy;
  bool draws_numbers;
  // True when the field draws numbers and is not a gappy field in a periodic reload.
  // PeriodicGappyDrawing (all false, gappy true, draws true) is therefore false, while
  // FullGappyDrawing is true.
  bool refilled;
};

class ReloadKeyCountersRules : public testing::TestWithParam<ReloadCase> {};

TEST_P(ReloadKeyCountersRules, RefillsOnlyTheFieldsTheRulesLeave) {
  const ReloadCase& param = GetParam();
  std::vector<std::u16string> refilled;
  AppContextSeams seams = StandInAppContextSeams();
  seams.load_free_numbers = [&refilled](DataFieldDefinition& field, NSquemot::GeneralLog& /*log*/,
                                        Database& /*database*/) {
    refilled.emplace_back(field.Name());
    return true;
  };
  AppContextWorld world(seams);
  DocumentType& type = world.AddType(u"orders");
  // The field sits in a child array, so the walk must go below the root.
  auto child = std::make_unique<ArrayDefinition>(world.log, 50, type, u"rt_orders_rows", type.root_array.get());
  // Taken before the move below, since the unique_ptr is empty afterwards while the array itself
  // stays where it is.
  ArrayDefinition& rows = *child;
  // The child is entered twice under one id: a plain pointer among the current children and the
  // owning pointer in child_nodes. Id 50 stays clear of those the fixture hands out here, 1 for
  // the root array and 102 for the field.
  type.root_array->current_child_nodes[50] = &rows;
  type.root_array->child_nodes[50] = std::move(child);
  DataFieldDefinition& field = world.AddField(rows, u"psk");
  // Holding a KeySequence as its value is what makes a field draw numbers; otherwise the value
  // stays as AddField left it.
  if (param.draws_numbers) field.value_spec = KeySequence{};
  if (param.gappy) field.role_flags |= role_flag::kGappy;
  // The recording loader ignores the database, so a default-constructed one is enough.
  Database database;

  // A skipped field is no failure: the reload answers true in all eight rows.
  EXPECT_TRUE(world.context->ReloadKeyCounters(world.log, database, param.all));

  EXPECT_EQ(refilled, param.refilled ? std::vector<std::u16string>{u"psk"} : std::vector<std::u16string>{});
  // Both the opening and the closing message are logged even when no field was refilled.
  EXPECT_EQ(world.log.ids, (std::vector<uint32_t>{1000176, 1000177}));
}

// All eight combinations of the three flags are listed, and three of them refill.
INSTANTIATE_TEST_SUITE_P(Rules, ReloadKeyCountersRules,
                         testing::Values(ReloadCase{"FullGappyDrawing", true, true, true, true},
                                         ReloadCase{"FullPlainDrawing", true, false, true, true},
                                         ReloadCase{"FullGappyNotDrawing", true, true, false, false},
                                         ReloadCase{"FullPlainNotDrawing", true, false, false, false},
                                         ReloadCase{"PeriodicGappyDrawing", false, true, true, false},
                                         ReloadCase{"PeriodicPlainDrawing", false, false, true, true},
                                         ReloadCase{"PeriodicGappyNotDrawing", false, true, false, false},
                                         ReloadCase{"PeriodicPlainNotDrawing", false, false, false, false}),
                         [](const testing::TestParamInfo<ReloadCase>& info) { return info.param.name; });

// Three fields in two types draw numbers and the loader refuses the first one asked. A single
// request proves that the walk goes on neither to the next field nor to the next type.
TEST(ReloadKeyCounters, TheFirstFailureAnswersFalseWithoutTheClosingMessage) {
  std::vector<std::u16string> asked;
  AppContextSeams seams = StandInAppContextSeams();
  seams.load_free_numbers = [&asked](DataFieldDefinition& field, NSquemot::GeneralLog& /*log*/,
                                     Database& /*database*/) {
    asked.emplace_back(field.Name());
    return false;
  };
  AppContextWorld world(seams);
  DocumentType& first = world.AddType(u"orders");
  world.AddField(*first.root_array, u"pdk").value_spec = KeySequence{};
  world.AddField(*first.root_array, u"number").value_spec = KeySequence{};
  DocumentType& second = world.AddType(u"invoices");
  world.AddField(*second.root_array, u"pdk").value_spec = KeySequence{};
  Database database;

  EXPECT_FALSE(world.context->ReloadKeyCounters(world.log, database, true));

  // Only the count is checked, so the test does not depend on which field the walk reaches first.
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(world.log.ids, std::vector<uint32_t>{1000176});
}

// Something is put into main and archive lists, the bindings and the lossy-change mark first, so
// each check below would fail if its part were left alone. Statements are checked by their total
// size: the main lists hold a table statement and the archive lists a routine.
TEST(AppContextMembers, FreeSchemaBuffersEmptiesEveryRoleList) {
  AppContextWorld world;
  RoleCatalog& catalog = world.context->role_catalog();
  catalog.main_lists().statements.tables.Append(u"CREATE TABLE a (x int)");
  catalog.main_lists().functions.Append(u"CREATE FUNCTION f() ...");
  catalog.main_lists().views.Append(u"CREATE VIEW v AS SELECT 1");
  catalog.main_lists().post_install_calls.Append(u"prseed");
  catalog.archive_lists().statements.routines.Append(u"CREATE PROCEDURE p ...");
  catalog.archive_lists().views.Append(u"CREATE VIEW w AS SELECT 1");
  catalog.initial_bindings()[7] = u"rt_orders";
  catalog.MarkLossyChange();

  world.context->FreeSchemaBuffers();

  EXPECT_EQ(catalog.main_lists().statements.Size(), 0u);
  EXPECT_TRUE(catalog.main_lists().functions.Empty());
  EXPECT_TRUE(catalog.main_lists().views.Empty());
  EXPECT_TRUE(catalog.main_lists().post_install_calls.Empty());
  EXPECT_EQ(catalog.archive_lists().statements.Size(), 0u);
  EXPECT_TRUE(catalog.archive_lists().views.Empty());
  EXPECT_TRUE(catalog.initial_bindings().empty());
  EXPECT_FALSE(catalog.lossy_change());
}

// Each row leaves one of the five bindings out (or none).
struct OAuthBindingCase {
  const char* name;
  // Counts in the order the test binds: 0 identity area, 1 profile, 2 negative, 3 scope area, 4
  // scope.
  int missing;  // -1: none missing
  bool expected;
};

class HasOAuthUserTableBindings : public testing::TestWithParam<OAuthBindingCase> {};

TEST_P(HasOAuthUserTableBindings, NeedsAllFiveBindings) {
  AppContextWorld world;
  DocumentType& type = world.AddType(u"users");
  ArrayDefinition& area = *type.root_array;
  // One array and one field serve for all five bindings, since the rows vary only whether each
  // binding is null.
  DataFieldDefinition& field = world.AddField(area, u"oauth_profile");
  DefinitionReferences& bound = world.context->references();
  int slot = 0;
  const auto bind_array = [&](ReferencedArray which) {
    // The old value of slot is compared and then advanced, in both lambdas. With missing = 2, the
    // calls for slots 0 and 1 bind, the third stores null, and slots 3 and 4 bind again; -1
    // matches no slot.
    bound.Array(which) = slot++ == GetParam().missing ? nullptr : &area;
  };
  const auto bind_field = [&](ReferencedField which) {
    bound.Field(which) = slot++ == GetParam().missing ? nullptr : &field;
  };
  // The order of these calls gives the slots their numbers, so reordering them would make the row
  // names wrong.
  bind_array(ReferencedArray::kOAuthIdentityArea);
  bind_field(ReferencedField::kOAuthProfile);
  bind_field(ReferencedField::kOAuthNegative);
  bind_array(ReferencedArray::kOAuthScopeArea);
  bind_field(ReferencedField::kOAuthScope);

  EXPECT_EQ(world.context->HasOAuthUserTable(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, HasOAuthUserTableBindings,
    testing::Values(OAuthBindingCase{"AllBound", -1, true}, OAuthBindingCase{"NoIdentityArea", 0, false},
                    OAuthBindingCase{"NoProfileField", 1, false}, OAuthBindingCase{"NoNegativeField", 2, false},
                    OAuthBindingCase{"NoScopeArea", 3, false}, OAuthBindingCase{"NoScopeField", 4, false}),
    [](const testing::TestParamInfo<OAuthBindingCase>& info) { return info.param.name; });

// Has the root element, version and namespace that XSLT requires, so that Compile succeeds on it.
constexpr const char* kIdentityStylesheet =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    "<xsl:template match='/'><out/></xsl:template></xsl:stylesheet>";

// xmlReadMemory takes an explicit length, hence the count without the terminating zero.
// XML_PARSE_NONET forbids network access while parsing, and "entry.xsl" only names the document.
XmlDocumentHolder ParseText(const char* text) {
  return XmlDocumentHolder(xmlReadMemory(text, static_cast<int>(std::char_traits<char>::length(text)), "entry.xsl",
                                         nullptr, XML_PARSE_NONET));
}

// Every mix a slot can hold: compiled (the stylesheet owns its document), a
// document alone, a document that failed to compile, nothing. AddressSanitizer
// reports any object freed twice or left behind.
TEST(AppContextMembers, ClearRoleTemplatesFreesEveryEntryOnce) {
  AppContextWorld world;
  RoleTemplateMap& templates = world.context->role_templates();
  auto compiled = std::make_unique<TransformCacheEntry>();
  compiled->SetDocument(TransformCacheEntry::kFirst, ParseText(kIdentityStylesheet));
  ASSERT_TRUE(compiled->Compile(TransformCacheEntry::kFirst));
  // The slot still answers the document after compiling, although the stylesheet now owns it;
  // freeing both separately would free the document twice.
  ASSERT_NE(compiled->document(TransformCacheEntry::kFirst), nullptr);
  compiled->SetDocument(TransformCacheEntry::kSecond, ParseText("<plain/>"));
  auto failed = std::make_unique<TransformCacheEntry>();
  // Well-formed XML that is no stylesheet, so it parses but does not compile.
  failed->SetDocument(TransformCacheEntry::kSecond, ParseText("<not-a-stylesheet/>"));
  EXPECT_FALSE(failed->Compile(TransformCacheEntry::kSecond));
  EXPECT_NE(failed->document(TransformCacheEntry::kSecond), nullptr);  // still the slot's own
  EXPECT_FALSE(failed->Compile(TransformCacheEntry::kFirst));          // nothing to compile
  // Two entries share one name under different inner keys, and the third entry has both slots
  // empty, so the clear has to walk both levels of the map and cope with empty slots.
  templates[u"load-pseudo.xsl"][1] = std::move(compiled);
  templates[u"load-pseudo.xsl"][2] = std::move(failed);
  templates[u"save-pseudo.xsl"][1] = std::make_unique<TransformCacheEntry>();

  world.context->ClearRoleTemplates();

  EXPECT_TRUE(templates.empty());
  // Both lock words are back at zero, so the clear has left no read or write hold behind.
  EXPECT_EQ(world.context->lock_words().ReaderCounter(), 0);
  EXPECT_EQ(world.context->lock_words().Guard(), 0);
}

// The four amounts differ in size, so a cache left out or counted twice shows in the total: 300 +
// 40 + 1000 + 4 = 1344.
TEST(AppContextMembers, ClearCachesAnswersTheSumOfTheBytesEveryCacheFreed) {
  AppContextWorld world;
  world.GiveCache(world.AddType(u"orders")).clear_bytes = 300;
  world.GiveCache(world.AddType(u"invoices")).clear_bytes = 40;
  // Its documents pointer was never set; the clear must pass over it and add nothing.
  world.AddType(u"notes");  // a type without a cache
  // Both entries count as used just now, so the clear has to drop them whatever their age.
  const int64_t now = std::time(nullptr);
  world.context->draft_cache().Insert("draft", std::make_unique<test_support::SizedDraft>(1000, now));
  // "abc" counts as 4 bytes, its three characters plus one.
  world.context->query_result_cache().Insert("query", test_support::QueryResult("abc", now));

  EXPECT_EQ(world.context->ClearCaches(), 300u + 40u + 1000u + 4u);
  EXPECT_EQ(world.context->draft_cache().EntryCount(), 0u);
  EXPECT_EQ(world.context->query_result_cache().EntryCount(), 0u);
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

// The registration's text buffers take the declared sizes of the fields the
// definitions hold, the defaults for the others; without an instance there
// is no main database, so no registration loads.
TEST(OAuthClientLoad, DeclaredSizesAndNoDatabaseWithoutAnInstance) {
  test_support::AppContextWorld world;
  DocumentType& type = world.AddType(u"x_oauth_registr");
  DataFieldDefinition& secret = world.AddField(*type.root_array, u"hdr_clnscr");
  secret.length = 40;
  DataFieldDefinition& scope = world.AddField(*type.root_array, u"vl_");
  scope.length = 12;
  // Binding the fields as references lets RegistrationSizes find them. The length of the
  // kOAuthValue field comes back as the scope size, 12 here.
  world.context->references().Field(ReferencedField::kOAuthClientSecret) = &secret;
  world.context->references().Field(ReferencedField::kOAuthValue) = &scope;
  const OAuthRegistrationSizes defaults;
  const OAuthRegistrationSizes sizes = world.context->RegistrationSizes();
  EXPECT_EQ(sizes.client_secret, 40U);
  EXPECT_EQ(sizes.scope, 12U);
  // No field is bound for these two, so they must equal a default-constructed
  // OAuthRegistrationSizes.
  EXPECT_EQ(sizes.redirect_uri, defaults.redirect_uri);
  EXPECT_EQ(sizes.additional_data, defaults.additional_data);

  std::unique_ptr<ServerDatabase> holder;
  // Starts non-null, so the null check at the end proves that the failed load itself dropped the
  // grant. A caller must not count on its earlier grant after a false answer.
  auto grant = std::make_unique<OAuthGrant>();
  EXPECT_FALSE(world.context->LoadOAuthClient(world.log, holder, "app", grant, std::nullopt));
  EXPECT_EQ(grant, nullptr);
}

}  // namespace
}  // namespace vantorel
