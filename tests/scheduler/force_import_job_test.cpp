// The forced import job without a database: what it reads from its element,
// where a run may reach, and test runs over the canonical users tables
// (headers, line ends, code pages, passes and the working files).
#include "scheduler/force_import_job.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDomDocument>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "canonical_suite.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "foundation/text/utf.h"
#include "model/job_world.h"
#include "scheduler/force_import_job_host.h"
#include "scheduler/force_import_statements.h"
#include "scheduler/import_files.h"
#include "scheduler/job_scheduler.h"
#include "temporary_directory.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

using test_support::FakeJobHost;
using test_support::JobElement;
using test_support::TemporaryDirectory;

constexpr int64_t kLoader = 1;
constexpr int64_t kNoRights = 2;

// The definitions of the canonical load; a test run asks nothing else.
class CanonicalForceImports final : public ForceImportJobHost {
 public:
  std::shared_mutex* StartupLock() override { return &lock; }
  DefinitionContext* Definitions() override { return definitions; }
  [[nodiscard]] bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& /*slot*/) override { return false; }
  std::shared_ptr<NSquemot::Service> MainService() override { return nullptr; }
  void ClearCaches() override {}

  std::shared_mutex lock;
  DefinitionContext* definitions = nullptr;
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A working file's bytes: UTF-16LE behind FF FE.
std::string Utf16File(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

class ForceImportJobTest : public test_support::CanonicalSuite {
 protected:
  void SetUp() override {
    host_.SetUsers({{kLoader, u"loader", {kRightForcedImport}}, {kNoRights, u"other", {}}});
    std::map<uint32_t, std::string> texts;
    for (uint32_t id = kMsgForceImportStart; id <= kMsgForceImportNoRepeatRight; ++id) texts[id] = "m";
    host_.SetMessages(texts);
    imports_.definitions = &load_->context();
    host_.force_imports = &imports_;
    host_.MutableSettings().force_import_dir = NSquemot::ToUtf16(root_.path());
    host_.MutableSettings().codepage = 65001;
    std::filesystem::create_directory(Folder());
    ASSERT_TRUE(RegisterForceImportJob(scheduler_.factory()));
  }

  std::filesystem::path Folder() const { return std::filesystem::path(root_.path()) / "load"; }

  // A job of the element's attributes, loaded (with an id and a stored
  // name) unless `id` is 0.
  std::unique_ptr<ForceImportJob> Make(const std::vector<std::pair<const char*, const char*>>& attributes,
                                       int64_t id = 12, std::u16string name = u"load", int64_t user = kLoader) {
    QDomDocument document;
    JobArguments arguments;
    arguments.host = &host_;
    arguments.scheduler = &scheduler_;
    arguments.element = JobElement(document, attributes);
    arguments.user = user;
    arguments.id = id;
    arguments.name = std::move(name);
    std::unique_ptr<Job> made = scheduler_.factory().Create(kJobTypeForceImport, arguments);
    EXPECT_NE(made, nullptr);
    return std::unique_ptr<ForceImportJob>(static_cast<ForceImportJob*>(made.release()));
  }

  // Runs a loaded job "load" of `attributes`; the lines it logged, "id:text".
  std::vector<std::string> Run(const std::vector<std::pair<const char*, const char*>>& attributes, bool expected) {
    host_.instance_log.Clear();
    const std::unique_ptr<ForceImportJob> job = Make(attributes);
    EXPECT_EQ(job->Execute(), expected) << host_.instance_log.Text();
    std::vector<std::string> lines;
    for (const auto& line : host_.instance_log.Lines()) lines.push_back(std::to_string(line.id) + ":" + line.text);
    return lines;
  }

  const ArrayDefinition& Table(std::u16string_view stem) const {
    const ArrayDefinition* table = load_->context().FindArrayByTable(u"rt_" + std::u16string(stem));
    EXPECT_NE(table, nullptr);
    return *table;
  }

  // The header of `stem`'s file: its fields' names in their order.
  std::string Header(std::u16string_view stem) const {
    std::string header;
    for (const FieldDefinition* field : ForceImportFields(Table(stem))) {
      if (!header.empty()) header += ";";
      header += NSquemot::ToUtf8(field->Name());
    }
    return header;
  }

  // A row of `stem`'s file: "<DEFAULT>" in every column `cells` does not
  // name.
  std::string Row(std::u16string_view stem, const std::map<std::string, std::string>& cells) const {
    std::string row;
    bool first = true;
    for (const FieldDefinition* field : ForceImportFields(Table(stem))) {
      if (!first) row += ";";
      first = false;
      const auto found = cells.find(NSquemot::ToUtf8(field->Name()));
      row += found != cells.end() ? found->second : "<DEFAULT>";
    }
    return row;
  }

  void WriteFile(const std::string& name, const std::string& content) const {
    std::ofstream(Folder() / name, std::ios::binary) << content;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Folder() / name); }
  std::string FilePath(const std::string& name) const { return (Folder() / name).string(); }

  TemporaryDirectory root_;
  FakeJobHost host_;
  JobScheduler scheduler_{host_};
  CanonicalForceImports imports_;
};

TEST_F(ForceImportJobTest, TheFolderIsOnePlainName) {
  const struct {
    std::u16string folder;
    bool safe;
  } kCases[] = {
      {u"", true},      {u"daily", true}, {u"a.b", true},      {u"žluťoučký kůň", true},
      {u"../x", false}, {u"..", false},   {u".hidden", false}, {u"a/b", false},
      {u"a\\b", false}, {u"/etc", false}, {u"x/..", false},    {std::u16string(u"a\0b", 3), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.folder));
    EXPECT_EQ(IsSafeForceImportFolder(c.folder), c.safe);
  }
}

TEST_F(ForceImportJobTest, ElementSetsTheOptionsAndANewJobsName) {
  const struct {
    const char* what;
    std::vector<std::pair<const char*, const char*>> attributes;
    int64_t id;
    std::u16string stored_name;
    bool invalid;
    uint8_t options;
    std::u16string name;
  } kCases[] = {
      {"every option", {{"test", "TRUE"}, {"delete", "true"}, {"keep-temp", "True"}}, 12, u"load", false, 7, u"load"},
      {"none", {{"test", "yes"}, {"delete", "1"}, {"keep-temp", ""}}, 12, u"load", false, 0, u"load"},
      {"loaded keeps its name", {{"folder", "other"}, {"delete", "true"}}, 12, u"load", false, 2, u"load"},
      {"new takes the folder", {{"folder", "daily"}}, 0, u"", false, 0, u"daily"},
      {"new without a folder", {}, 0, u"", false, 0, u""},
      {"new folder up", {{"folder", "../x"}}, 0, u"", true, 0, u"../x"},
      {"new folder of two names", {{"folder", "a/b"}}, 0, u"", true, 0, u"a/b"},
      {"new folder with a backslash", {{"folder", "a\\b"}}, 0, u"", true, 0, u"a\\b"},
      {"new hidden folder", {{"folder", ".hidden"}}, 0, u"", true, 0, u".hidden"},
      {"loaded name up", {}, 12, u"../x", true, 0, u"../x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<ForceImportJob> job = Make(c.attributes, c.id, c.stored_name);
    EXPECT_EQ(job->IsInvalid(), c.invalid);
    EXPECT_EQ(job->name, c.name);
    EXPECT_EQ(job->type, kJobTypeForceImport);
    if (c.invalid) continue;
    EXPECT_EQ(job->import_options(), c.options);
    // A loaded job is stored already; a new one draws an id (its row needs
    // a database, which this world has not).
    if (c.id != 0) EXPECT_TRUE(job->IsSaved());
    if (c.id == 0) EXPECT_NE(job->id, 0);
  }
  EXPECT_FALSE(RegisterForceImportJob(scheduler_.factory()));
}

// Runs that may not start touch nothing: each logs the start message and
// its reason, and every file stays where it was.
TEST_F(ForceImportJobTest, RefusedRunsTouchNothing) {
  const TemporaryDirectory outside;
  outside.Write("users.csv", Header(u"users") + "\n" + Row(u"users", {{"pdk", "1"}}) + "\n");
  std::filesystem::create_directory_symlink(outside.path(), std::filesystem::path(root_.path()) / "linked");
  WriteFile("users.csv", Header(u"users") + "\n" + Row(u"users", {{"pdk", "1"}}) + "\n");

  const struct {
    const char* what;
    std::function<void()> arrange;
    std::u16string name = u"load";
    int64_t user = kLoader;
    std::vector<std::pair<const char*, const char*>> attributes{};
    std::vector<std::string> logged;
  } kCases[] = {
      {"no force_import_dir",
       [this] { host_.MutableSettings().force_import_dir.reset(); },
       u"load",
       kLoader,
       {},
       {"2033300:load", "2033350:load"}},
      {"empty force_import_dir",
       [this] { host_.MutableSettings().force_import_dir = u""; },
       u"load",
       kLoader,
       {},
       {"2033300:load", "2033350:load"}},
      {"folder is a link out", [] {}, u"linked", kLoader, {}, {"2033300:linked", "2033350:linked"}},
      {"stored name up", [] {}, u"../load", kLoader, {}, {"2033300:../load", "2033350:../load"}},
      {"no application context",
       [this] { host_.force_imports = nullptr; },
       u"load",
       kLoader,
       {},
       {"2033300:load", "2033350:load"}},
      {"test run, no definitions",
       [this] { imports_.definitions = nullptr; },
       u"load",
       kLoader,
       {{"test", "true"}},
       {"2033310:load", "2033350:load"}},
      {"user without the right", [] {}, u"load", kNoRights, {}, {"2033300:load", "2033369:(null)"}},
      {"unknown user", [] {}, u"load", 99, {}, {"2033300:load", "2033369:(null)"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    host_.MutableSettings().force_import_dir = NSquemot::ToUtf16(root_.path());
    host_.force_imports = &imports_;
    imports_.definitions = &load_->context();
    c.arrange();
    host_.instance_log.Clear();
    const std::unique_ptr<ForceImportJob> job = Make(c.attributes, 12, c.name, c.user);
    EXPECT_FALSE(job->Execute());
    std::vector<std::string> lines;
    for (const auto& line : host_.instance_log.Lines()) lines.push_back(std::to_string(line.id) + ":" + line.text);
    EXPECT_EQ(lines, c.logged);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(outside.path()) / "users.csv"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(outside.path()) / "_users.csv"));
    EXPECT_TRUE(Exists("users.csv"));
    EXPECT_FALSE(Exists("_users.csv"));
  }

  // A repeated job whose user has lost the right to repeat since.
  host_.SetUsers({{kLoader, u"loader", {kRightForcedImport, kRightRepeat}}});
  const std::unique_ptr<ForceImportJob> repeated = Make({{"repeat", "daily"}});
  ASSERT_FALSE(repeated->IsInvalid());
  host_.SetUsers({{kLoader, u"loader", {kRightForcedImport}}});
  host_.instance_log.Clear();
  EXPECT_FALSE(repeated->Execute());
  EXPECT_EQ(host_.instance_log.Text(), "2033300: load\n2033370: (null)\n");

  // A definition reload under way refuses the run as well.
  host_.instance_log.Clear();
  {
    const std::unique_lock<std::shared_mutex> reload(imports_.lock);
    EXPECT_FALSE(Make({})->Execute());
  }
  EXPECT_EQ(host_.instance_log.Lines().size(), 2U);
  EXPECT_TRUE(Exists("users.csv"));
}

// Inside the folder no link is followed either: a table file that is a link
// is not read, and a working file that is one is not written through.
TEST_F(ForceImportJobTest, LinksInTheFolderAreNotFollowed) {
  const TemporaryDirectory outside;
  const std::string table = Header(u"users") + "\n" + Row(u"users", {{"pdk", "1"}}) + "\n";
  const std::string target = outside.Write("target.csv", table);
  std::filesystem::create_symlink(target, Folder() / "users.csv");
  EXPECT_EQ(Run({{"test", "true"}}, true), std::vector<std::string>());

  std::filesystem::remove(Folder() / "users.csv");
  WriteFile("users.csv", table);
  std::filesystem::create_symlink(target, Folder() / "_users.csv");
  EXPECT_EQ(Run({{"test", "true"}}, false),
            (std::vector<std::string>{"2033310:load", "2033302:" + FilePath("users.csv"),
                                      "2033364:" + FilePath("_users.csv")}));
  EXPECT_EQ(ReadAll(target), table);
}

TEST_F(ForceImportJobTest, FolderWithoutTableFilesSucceedsSilently) {
  // A working file without its table file is stale and goes.
  WriteFile("_users.csv", "stale");
  WriteFile("unrelated.csv", "x;y\n");
  EXPECT_EQ(Run({{"test", "true"}}, true), std::vector<std::string>());
  EXPECT_FALSE(Exists("_users.csv"));
  EXPECT_TRUE(Exists("unrelated.csv"));
  EXPECT_EQ(Run({}, true), std::vector<std::string>());

  std::filesystem::remove_all(Folder());
  EXPECT_EQ(Run({{"test", "true"}}, true), std::vector<std::string>());
  // Each of them counts as a forced import run.
  EXPECT_EQ(scheduler_.run_counters().force_imports.load(), 3U);
}

// Headers are lower-cased and must name each field once; the rows of every
// line-end convention, and a file of its header alone, pass a test run,
// which leaves no working file behind and the table file where it was.
TEST_F(ForceImportJobTest, HeadersAndLineEnds) {
  const std::string header = Header(u"users");
  const std::string row1 = Row(u"users", {{"pdk", "1"}, {"userid", "anna"}});
  const std::string row2 = Row(u"users", {{"pdk", "2"}, {"userid", "berta"}});
  std::string upper = header;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string unknown = header;
  const std::size_t second = unknown.find(';', unknown.find(';') + 1);
  unknown.replace(unknown.find(';') + 1, second - unknown.find(';') - 1, "nosuch");
  std::string doubled = header;
  doubled.replace(doubled.find(';') + 1, second - doubled.find(';') - 1, "pdk");
  const std::string count = std::to_string(ForceImportFields(Table(u"users")).size());
  const std::string path = FilePath("users.csv");
  const std::vector<std::string> done = {"2033310:load", "2033302:" + path, "2033311:(null)"};
  const std::vector<std::string> failed = {"2033310:load", "2033302:" + path};

  const struct {
    const char* what;
    std::string content;
    std::vector<std::string> last;  // after the file's 2033302; empty: done
  } kCases[] = {
      {"LF", header + "\n" + row1 + "\n" + row2 + "\n", {}},
      {"CR", header + "\r" + row1 + "\r" + row2, {}},
      {"CR LF", header + "\r\n" + row1 + "\r\n" + row2 + "\r\n", {}},
      {"blank lines", header + "\r\n\r\n" + row1 + "\n\n" + row2 + "\r\n", {}},
      {"header only", header + "\r\n", {}},
      {"upper-case header", upper + "\n" + row1 + "\n", {}},
      {"unknown column", unknown + "\n" + row1 + "\n", {"2033356:1"}},
      {"a field twice", doubled + "\n" + row1 + "\n", {"2033356:1"}},
      {"a column less", header.substr(0, header.rfind(';')) + "\n", {"2033355:" + count}},
      {"a column more", header + ";extra\n", {"2033355:" + count}},
      {"rows of other widths", header + "\n" + row1 + ";x\n", {"2033354:" + path}},
      {"empty file", "", {"2033353:0"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile("users.csv", c.content);
    std::vector<std::string> expected = c.last.empty() ? done : failed;
    expected.insert(expected.end(), c.last.begin(), c.last.end());
    EXPECT_EQ(Run({{"test", "true"}, {"delete", "true"}}, c.last.empty()), expected);
    EXPECT_TRUE(Exists("users.csv"));
    if (c.last.empty()) EXPECT_FALSE(Exists("_users.csv"));
  }
  // A file past the limit is refused before a byte of it is read.
  std::filesystem::resize_file(Folder() / "users.csv", static_cast<std::uintmax_t>(kImportFileLimit) + 1);
  std::vector<std::string> expected = failed;
  expected.push_back("2033352:" + path);
  EXPECT_EQ(Run({{"test", "true"}}, false), expected);
}

// The cells that end a run, with the message and the cell it names.
TEST_F(ForceImportJobTest, CellsThatEndTheRun) {
  const std::string header = Header(u"users");
  const struct {
    const char* what;
    std::map<std::string, std::string> cells;
    std::string logged;
  } kCases[] = {
      {"new key not a number", {{"pdk", "x1"}}, "2033357:x1"},
      {"new key followed by more", {{"pdk", "12x"}}, "2033357:12x"},
      {"new key empty", {{"pdk", ""}}, "2033357:(null)"},
      {"update key not a number", {{"pdk", "<1x"}}, "2033357:<1x"},
      {"number column", {{"pdk", "1"}, {"role", "many"}}, "2033360:many"},
      {"bool column", {{"pdk", "1"}, {"p_admin", "perhaps"}}, "2033360:perhaps"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile("users.csv", header + "\n" + Row(u"users", c.cells) + "\n");
    const std::vector<std::string> lines = Run({{"test", "true"}}, false);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.logged);
  }
  // An update row of an existing document names it with "<": a test run
  // without document caches reads nothing stored and passes it.
  WriteFile("users.csv", header + "\n" + Row(u"users", {{"pdk", "<5"}, {"userid", "<ORIGINAL>"}}) + "\n");
  EXPECT_EQ(Run({{"test", "true"}}, true).back(), "2033311:(null)");
  std::filesystem::remove(Folder() / "users.csv");
  // An empty reference cell of an update row clears the reference: it names
  // no new row to wait for.
  WriteFile("xmlpr.csv", Header(u"xmlpr") + "\n" + Row(u"xmlpr", {{"pdk", "<5"}, {"fdk1", ""}, {"fdk2", "<3"}}) + "\n");
  EXPECT_EQ(Run({{"test", "true"}}, true).back(), "2033311:(null)");
  // One that names a new row not in the files waits, and a test run ends.
  WriteFile("xmlpr.csv", Header(u"xmlpr") + "\n" + Row(u"xmlpr", {{"pdk", "<5"}, {"fdk1", "4"}}) + "\n");
  EXPECT_EQ(Run({{"test", "true"}}, false).back(), "2033368:(null)");
}

// Arrays follow their documents in the same pass; a row whose owner is not
// known yet waits in the working file for a pass that a test run never
// makes progress in. The working file holds the row exactly as converted
// from the table file's code page.
TEST_F(ForceImportJobTest, TestRunPassesAndCodePages) {
  const std::string users =
      Header(u"users") + "\r\n" + Row(u"users", {{"pdk", "10"}}) + "\r\n" + Row(u"users", {{"pdk", "11"}}) + "\r\n";
  const std::string roles_header = Header(u"users_roles");
  WriteFile("users.csv", users);
  WriteFile("users_roles.csv", roles_header + "\n" + Row(u"users_roles", {{"psk", "1"}, {"tak", "10"}, {"tdk", "10"}}) +
                                   "\n" + Row(u"users_roles", {{"psk", "2"}, {"tak", "<7"}, {"tdk", "<7"}}) + "\n");
  std::vector<std::string> lines = Run({{"test", "true"}}, true);
  EXPECT_EQ(lines.back(), "2033311:(null)");
  EXPECT_EQ(lines.size(), 4U);
  EXPECT_FALSE(Exists("_users.csv"));
  EXPECT_FALSE(Exists("_users_roles.csv"));

  // "kůň" in windows-1250 and in UTF-8 with a mark: no key of the file.
  const std::string roles_waiting = Row(u"users_roles", {{"psk", "3"}, {"tak", "k\xF9\xF2"}, {"tdk", "10"}});
  const std::u16string expected_row =
      NSquemot::ToUtf16(Row(u"users_roles", {{"psk", "3"}, {"tak", "kůň"}, {"tdk", "10"}}));
  const struct {
    const char* what;
    int32_t codepage;
    std::string content;
  } kCases[] = {
      {"windows-1250", 1250, roles_header + "\r\n" + roles_waiting + "\r\n"},
      {"UTF-8 with a mark", 65001,
       "\xEF\xBB\xBF" + roles_header + "\r\n" + Row(u"users_roles", {{"psk", "3"}, {"tak", "kůň"}, {"tdk", "10"}}) +
           "\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    host_.MutableSettings().codepage = c.codepage;
    WriteFile("users_roles.csv", c.content);
    lines = Run({{"test", "true"}}, false);
    EXPECT_EQ(lines.back(), "2033368:(null)");
    const std::u16string text = NSquemot::ToUtf16(roles_header) + u"\n" + expected_row + u"\n";
    std::u16string crlf;
    for (const char16_t unit : text) {
      if (unit == u'\n') crlf += u'\r';
      crlf += unit;
    }
    EXPECT_EQ(ReadAll(Folder() / "_users_roles.csv"), Utf16File(crlf));
  }

  // keep-temp takes the waiting rows' working file away with the run.
  EXPECT_EQ(Run({{"test", "true"}, {"keep-temp", "true"}}, false).back(), "2033368:(null)");
  EXPECT_FALSE(Exists("_users_roles.csv"));
  EXPECT_TRUE(Exists("users_roles.csv"));

  // With "utf16" no table file can be read.
  host_.MutableSettings().codepage = -1;
  lines = Run({{"test", "true"}}, false);
  EXPECT_EQ(lines, (std::vector<std::string>{"2033310:load", "2033302:" + FilePath("users.csv"), "2033353:0"}));
}

}  // namespace
}  // namespace vantorel
