// The load of a definition directory: which files are read in which order,
// what ends the load with which message, and the checks that close it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "definitions/files/definition_load_messages.h"
#include "files/loader_fixture.h"

namespace vantorel {
namespace {

using test_support::BuiltInDocument;
using test_support::BuiltInDocuments;
using test_support::DefinitionLog;
using test_support::DefinitionSet;
using test_support::LoaderFixture;
using test_support::SmallType;
using test_support::TypeSpec;
using test_support::ValidDefinitionSet;
using Entry = DefinitionLog::Entry;

// Writes a definition directory from a DefinitionSet, alters or damages one part of it, loads it
// through LoaderFixture and compares the answer and the complete message log. Changes to the set
// have to come before Write, changes to the files after it. Unreadable files and missing mail or
// OAuth types end the load with one message. The registration and web-authentication checks close
// it, and the second runs even when the first has failed.
TEST(DefinitionLoad, ValidDirectoryLoadsWithoutAMessage) {
  for (const bool trailing_separator : {true, false}) {
    LoaderFixture loader;
    std::string directory = loader.Write(ValidDefinitionSet(3));
    // Write answers the path with its separator; the load has to cope without it.
    if (!trailing_separator) directory.pop_back();
    EXPECT_TRUE(loader.Load(directory));
    EXPECT_FALSE(loader.context().HasDefinitionError());
    // The streamed front() is evaluated only when the expectation fails, and then the log has an
    // entry.
    EXPECT_TRUE(loader.log().entries.empty())
        << loader.log().entries.front().id << " " << loader.log().entries.front().detail;
    EXPECT_EQ(loader.context().role_count(), 3u);
    // The built-in documents and "orders", which ValidDefinitionSet appends last; the types keep
    // the order of the master.
    ASSERT_EQ(loader.context().document_types().size(), 5u);
    EXPECT_EQ(loader.context().document_types().back()->name(), u"orders");
  }
}

// With three roles the files are read role by role, each history.dad before
// its role.dad; a missing file ends the load with its path, and only the
// files before it have left their marks.
TEST(DefinitionLoad, ReadsTheFilesInOrderAndStopsAtTheFirstFailure) {
  // One file for the role count and two for each of the three roles. The positions matter, because
  // the checks below compare `failing` with them.
  const std::vector<std::string> kFiles{"existing-roles.xrl",   "R0000001/history.dad", "R0000001/role.dad",
                                        "R0000002/history.dad", "R0000002/role.dad",    "R0000003/history.dad",
                                        "R0000003/role.dad"};
  // Runs one step past the last index; in that step no file is removed and the load has to
  // succeed.
  for (std::size_t failing = 0; failing <= kFiles.size(); ++failing) {
    const std::string label = failing < kFiles.size() ? kFiles[failing] : "none";
    LoaderFixture loader;
    (void)loader.Write(ValidDefinitionSet(3));
    if (failing < kFiles.size()) std::filesystem::remove(loader.PathOf(kFiles[failing]));
    EXPECT_EQ(loader.Load(), failing == kFiles.size()) << label;
    if (failing < kFiles.size()) {
      // Position 0 is existing-roles.xrl, whose absence has a message of its own.
      const uint32_t id = failing == 0 ? kMsgRoleCountUnknown : kMsgDefinitionFileUnreadable;
      EXPECT_EQ(loader.log().entries, (std::vector<Entry>{{id, loader.PathOf(kFiles[failing])}})) << label;
    }
    const DocumentType* orders = loader.context().FindDocumentType(u"orders");
    // The type comes from the master at position 1, so it exists as soon as the failing file lies
    // behind that.
    EXPECT_EQ(orders != nullptr, failing > 1) << label;
    if (orders == nullptr) continue;
    const auto& settings = *orders->settings;
    // The marks of role.dad of role 1, history.dad and role.dad of roles 2, 3.
    const std::vector<uint8_t> read{settings.current_presence[0], settings.history_presence[1],
                                    settings.current_presence[1], settings.history_presence[2],
                                    settings.current_presence[2]};
    for (std::size_t mark = 0; mark < read.size(); ++mark) {
      // Mark n belongs to file n + 2, as the first two files leave none in this list. With failing
      // = 4, R0000002/role.dad is missing: marks 0 and 1 are set because 4 > 2 and 4 > 3, and mark
      // 2 is not because 4 > 4 is false.
      EXPECT_EQ(read[mark] != 0, failing > mark + 2) << label << ", file " << kFiles[mark + 2];
    }
  }
}

// One way to spoil a valid two-role directory, with the single message it has to cause.
struct FailureCase {
  const char* name;
  // Runs on the set before it is written and must be callable, as it is called without a check.
  std::function<void(DefinitionSet&)> change;
  // Runs on the written files, for damage that is made on disk, such as an empty file; null where
  // the changed set is enough.
  std::function<void(LoaderFixture&)> after_write = nullptr;
  uint32_t id;
  // The detail; a path relative to the definition directory when `is_path`.
  std::string detail;
  bool is_path = false;
};

// Exchanges the type of the same name in the master and keeps its position, so the order of the
// types stays as it was. When no name matches, the set is left unchanged.
void ReplaceBuiltIn(DefinitionSet& set, const TypeSpec& replacement) {
  for (TypeSpec& type : set.roles[0].history) {
    if (type.attributes.Get("name") == replacement.attributes.Get("name")) type = replacement;
  }
}

// Takes the type out of the master of role 1; the role files of the valid set name only "orders"
// and need no change.
void RemoveType(DefinitionSet& set, const std::string& name) {
  std::erase_if(set.roles[0].history, [&name](const TypeSpec& type) { return type.attributes.Get("name") == name; });
}

// Answers a change that gives one field of a built-in type another d-type and leaves the rest of
// the type valid.
std::function<void(DefinitionSet&)> WithFieldType(const char* type_name, const char* array_id, const char* field,
                                                  const char* d_type) {
  // Captures the pointers, not the texts, so the arguments have to outlive the returned function;
  // the string literals passed below do.
  return [=](DefinitionSet& set) {
    TypeSpec type = BuiltInDocument(type_name);
    type.Array(array_id).Field(field).attributes.Set("d-type", d_type);
    ReplaceBuiltIn(set, type);
  };
}

std::function<void(LoaderFixture&)> Overwrite(std::string file, std::string content) {
  return [file = std::move(file), content = std::move(content)](LoaderFixture& loader) {
    // The stream is a temporary and closes at the end of the statement, so the content is on disk
    // before the load begins.
    std::ofstream(loader.PathOf(file), std::ios::trunc) << content;
  };
}

TEST(DefinitionLoad, FailuresEndTheLoadWithTheirMessage) {
  const auto none = [](DefinitionSet&) {};
  // The document element is still open when </dad> arrives.
  const std::string unterminated =
      "<dad>\n<document name=\"orders\">\n<array id=\"1\" distance=\"0\"></array>\n</dad>\n";
  const FailureCase kCases[] = {
      {"role count 0", [](DefinitionSet& set) { set.highest_role_id = 0; }, nullptr, kMsgRoleCountUnknown,
       "existing-roles.xrl", true},
      {"existing roles not XML", none, Overwrite("existing-roles.xrl", "<roles"), kMsgRoleCountUnknown,
       "existing-roles.xrl", true},
      {"more roles than folders", [](DefinitionSet& set) { set.highest_role_id = 3; }, nullptr,
       kMsgDefinitionFileUnreadable, "R0000003/history.dad", true},
      {"zero-byte master", none, Overwrite("R0000001/history.dad", ""), kMsgDefinitionFileUnreadable,
       "R0000001/history.dad", true},
      {"zero-byte role.dad", none, Overwrite("R0000002/role.dad", ""), kMsgDefinitionFileUnreadable,
       "R0000002/role.dad", true},
      {"history.dad a directory", none,
       [](LoaderFixture& loader) {
         // The file has to go first, as a directory cannot be created under a name already taken
         // by a file.
         std::filesystem::remove(loader.PathOf("R0000002/history.dad"));
         std::filesystem::create_directory(loader.PathOf("R0000002/history.dad"));
       },
       kMsgDefinitionFileUnreadable, "R0000002/history.dad", true},
      {"unterminated document in history.dad", none, Overwrite("R0000002/history.dad", unterminated),
       kMsgDefinitionFileUnreadable, "R0000002/history.dad", true},
      {"unterminated document in role.dad", none, Overwrite("R0000001/role.dad", unterminated),
       kMsgDefinitionFileUnreadable, "R0000001/role.dad", true},
      {"no mail profiles", [](DefinitionSet& set) { RemoveType(set, "x_mail_profile"); }, nullptr,
       kMsgBuiltInTypeMissing, "Mail"},
      {"no OAuth registrations", [](DefinitionSet& set) { RemoveType(set, "x_oauth_registr"); }, nullptr,
       kMsgBuiltInTypeMissing, "OAuth"},
      {"neither built-in type",
       [](DefinitionSet& set) {
         // With both types gone only "Mail" is expected: that check comes first and ends the load.
         RemoveType(set, "x_mail_profile");
         RemoveType(set, "x_oauth_registr");
       },
       nullptr, kMsgBuiltInTypeMissing, "Mail"},
      {"no registration type", [](DefinitionSet& set) { RemoveType(set, "x_action_registr"); }, nullptr,
       kMsgRegistrationsMissing, ""},
      {"registration role table missing",
       [](DefinitionSet& set) {
         TypeSpec type = BuiltInDocument("x_action_registr");
         // Relies on the role table being the last array of the type.
         type.arrays.pop_back();
         ReplaceBuiltIn(set, type);
       },
       nullptr, kMsgRegistrationsMissing, ""},
      {"registration field missing",
       [](DefinitionSet& set) {
         TypeSpec type = BuiltInDocument("x_action_registr");
         // Removes the field altogether, which gives the message for missing registrations; a
         // field that is present with a wrong type gives another one, with the field's name.
         std::erase_if(type.Array("1").fields, [](const auto& f) { return f.attributes.Get("name") == "sttn_vldt"; });
         ReplaceBuiltIn(set, type);
       },
       nullptr, kMsgRegistrationsMissing, ""},
      {"registration field type", WithFieldType("x_action_registr", "1", "sttn_vldt", "varc(10)"), nullptr,
       kMsgRegistrationFieldType, "sttn_vldt"},
      {"registration user id type", WithFieldType("x_action_registr", "2", "mtch_usrid", "varc(10)"), nullptr,
       kMsgRegistrationFieldType, "mtch_usrid"},
      {"no web-authentication type", [](DefinitionSet& set) { RemoveType(set, "x_web_auth_profile"); }, nullptr,
       kMsgProfilesMissing, ""},
      {"web-authentication field missing",
       [](DefinitionSet& set) {
         TypeSpec type = BuiltInDocument("x_web_auth_profile");
         std::erase_if(type.Array("1").fields, [](const auto& f) { return f.attributes.Get("name") == "head_lgnsrv"; });
         ReplaceBuiltIn(set, type);
       },
       nullptr, kMsgProfilesMissing, ""},
      {"web-authentication field type", WithFieldType("x_web_auth_profile", "1", "head_lgtur", "numb(5)"), nullptr,
       kMsgProfileFieldType, "head_lgtur"},
      {"web-authentication role id type", WithFieldType("x_web_auth_profile", "4", "rlid", "bool"), nullptr,
       kMsgProfileFieldType, "rlid"},
  };
  for (const auto& c : kCases) {
    LoaderFixture loader;
    // Two roles, because several cases damage files of R0000002, and the case with a count of 3
    // needs the third folder to be absent.
    DefinitionSet set = ValidDefinitionSet(2);
    c.change(set);
    (void)loader.Write(set);
    if (c.after_write) c.after_write(loader);
    EXPECT_FALSE(loader.Load()) << c.name;
    EXPECT_TRUE(loader.context().HasDefinitionError()) << c.name;
    // The directory is temporary, so a path can be completed only once the fixture exists.
    const std::string detail = c.is_path ? loader.PathOf(c.detail) : c.detail;
    // Compares the whole log, so a second message after the expected one fails the case too.
    EXPECT_EQ(loader.log().entries, (std::vector<Entry>{{c.id, detail}})) << c.name;
  }
}

// Of several fields with a wrong type the one first in the fixed order is
// named, whatever the order of the definition.
TEST(DefinitionLoad, NamesTheFirstWrongFieldInTheCheckOrder) {
  // In each case `wrong` begins with a field that must not be named, so naming the first one
  // changed would fail.
  const struct {
    const char* name;
    const char* type;
    std::vector<std::pair<const char*, const char*>> wrong;  // array id, field
    uint32_t id;
    const char* named;
  } kCases[] = {
      {"registration",
       "x_action_registr",
       {{"3", "mtch_rlid"}, {"1", "sttn_vldfrm"}, {"1", "mtch_envsrv"}},
       kMsgRegistrationFieldType,
       "mtch_envsrv"},
      {"profile name before head_url",
       "x_web_auth_profile",
       {{"1", "head_url"}, {"2", "name"}},
       kMsgProfileFieldType,
       "name"},
      {"profile body_pblc before head_type",
       "x_web_auth_profile",
       {{"1", "head_type"}, {"1", "body_pblc"}},
       kMsgProfileFieldType,
       "body_pblc"},
      {"profile usrid before head_lgtur",
       "x_web_auth_profile",
       {{"1", "head_lgtur"}, {"3", "usrid"}},
       kMsgProfileFieldType,
       "usrid"},
  };
  for (const auto& c : kCases) {
    DefinitionSet set = ValidDefinitionSet(1);
    TypeSpec type = BuiltInDocument(c.type);
    for (const auto& [array, field] : c.wrong) {
      // The new type has to differ from the right one: names containing "id" get bool, all others
      // numb(5). Thus mtch_rlid becomes bool and head_url becomes numb(5).
      const bool numeric = std::string(field).find("id") != std::string::npos;
      type.Array(array).Field(field).attributes.Set("d-type", numeric ? "bool" : "numb(5)");
    }
    ReplaceBuiltIn(set, type);
    LoaderFixture loader;
    (void)loader.Write(set);
    EXPECT_FALSE(loader.Load()) << c.name;
    // One entry although several fields are wrong: the check stops at the first.
    EXPECT_EQ(loader.log().entries, (std::vector<Entry>{{c.id, c.named}})) << c.name;
  }
}

// The missing registration type does not hide the wrong profile field: both messages are expected,
// registrations first.
TEST(DefinitionLoad, WebAuthenticationCheckRunsAfterAFailedRegistrationCheck) {
  DefinitionSet set = ValidDefinitionSet(1);
  RemoveType(set, "x_action_registr");
  TypeSpec profiles = BuiltInDocument("x_web_auth_profile");
  profiles.Array("1").Field("head_pk").attributes.Set("d-type", "numb(5)");
  ReplaceBuiltIn(set, profiles);
  LoaderFixture loader;
  (void)loader.Write(set);
  EXPECT_FALSE(loader.Load());
  EXPECT_EQ(loader.log().entries,
            (std::vector<Entry>{{kMsgRegistrationsMissing, ""}, {kMsgProfileFieldType, "head_pk"}}));
}

// The path is built without a fixed-size buffer: a long directory loads, and
// a path the system refuses fails like a missing file.
TEST(DefinitionLoad, LongPathsLoadAndRefusedPathsFailWithTheirPath) {
  LoaderFixture loader;
  const std::string directory = loader.Write(ValidDefinitionSet(1));
  // Over 400 characters in total, but split into two names of 200, since common file systems limit
  // a single name to 255 bytes.
  const std::string long_directory = directory + std::string(200, 'd') + "/" + std::string(200, 'e') + "/";
  std::filesystem::create_directories(long_directory);
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    // The long directory lies inside the one being copied. Without this line the copy would
    // descend into its own target; the definition files themselves begin with "e" or "R".
    if (entry.path().filename().string()[0] == 'd') continue;
    // Recursive, so that the role folders bring their files along.
    std::filesystem::copy(entry.path(), long_directory + entry.path().filename().string(),
                          std::filesystem::copy_options::recursive);
  }
  EXPECT_TRUE(loader.Load(long_directory));
  EXPECT_TRUE(loader.log().entries.empty());

  // A second fixture starts with an empty log and keeps the two loads apart.
  LoaderFixture refused;
  // A single name of more than 300 characters, beyond the usual limit of 255. Nothing is created
  // there, so the load fails at the first file it reads, and the message must carry the path
  // uncut.
  const std::string too_long = directory + std::string(300, 'x') + "/";
  EXPECT_FALSE(refused.Load(too_long));
  EXPECT_EQ(refused.log().entries, (std::vector<Entry>{{kMsgRoleCountUnknown, too_long + "existing-roles.xrl"}}));
}

}  // namespace
}  // namespace vantorel
