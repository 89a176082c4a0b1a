// The state of a forced import run without a cluster: the key maps, test
// mode (no connection, no files deleted at its commit), the files a run
// deletes at its commit or, with keep-temp, when it fails, and a run whose
// connections do not open.
#include "scheduler/force_import_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "force_import_world.h"
#include "foundation/text/utf.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::ArrayModel;
using test_support::RowValues;
using test_support::ScriptedForceImportTest;

class ForceImportRunTest : public ScriptedForceImportTest {
 protected:
  void SetUp() override {
    folder_ = ::open(directory_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder_, 0);
  }
  void TearDown() override { ::close(folder_); }

  // A run of the folder with "a.csv", "_a.csv" and "b.csv" in it, the first
  // two listed.
  std::unique_ptr<ForceImportRun> ListingRun(bool test, bool keep_temp) {
    for (const char* name : {"a.csv", "_a.csv", "b.csv"}) directory_.Write(name, "x");
    auto run = std::make_unique<ForceImportRun>(job_, imports_, ForceImportRunSetup{test, keep_temp, 5, {}, nullptr});
    run->SetFolder(folder_, u"/in/");
    run->AddFile(u"a.csv");
    run->AddFile(u"_a.csv");
    return run;
  }

  std::set<std::string> Left() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  test_support::TemporaryDirectory directory_;
  int folder_ = -1;
  ArrayModel model_;
};

// Old keys of new rows translate per table; anything but a whole number
// that was mapped is refused and leaves the value as it was.
TEST_F(ForceImportRunTest, KeysTranslateThroughTheirTablesMap) {
  ForceImportRun run(job_, imports_, ForceImportRunSetup{true, false, 5, {}, nullptr});
  run.MapKey(*model_.root, 12, 1001);
  run.MapKey(*model_.root, -3, 1002);
  run.MapKey(*model_.items, 7, 2001);
  const struct {
    const char* cell;
    const NodeDefinition* table;
    bool translated;
    const char* value;  // the value afterwards, "" for null
  } kCases[] = {
      {"12", model_.root, true, "1001"},
      {"-3", model_.root, true, "1002"},
      {"7", model_.items, true, "2001"},
      {"", model_.root, true, ""},
      {"7", model_.root, false, "55"},
      {"99", model_.root, false, "55"},
      {"12x", model_.root, false, "55"},
      {" 12", model_.root, false, "55"},
      {"x", model_.root, false, "55"},
      {"+12", model_.root, false, "55"},
      {"99999999999999999999", model_.root, false, "55"},
  };
  RowValues row(std::vector<FieldDefinition*>{model_.root->key_field});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cell);
    row[0].SetInt64(55);
    const std::u16string cell = NSquemot::ToUtf16(c.cell);
    EXPECT_EQ(run.SetTranslatedKey(row[0], *c.table, cell), c.translated);
    EXPECT_EQ(row[0].IsNull() ? std::string() : std::to_string(row[0].GetInt64()), c.value);
    int64_t found = 0;
    EXPECT_EQ(run.LookupKey(found, *c.table, cell), c.translated && !cell.empty());
  }
  EXPECT_EQ(run.NextTestKey(), 1);
  EXPECT_EQ(run.NextTestKey(), 2);
}

// Which listed files go when: a commit deletes the list (not in test mode),
// a run that ends without one deletes only the working files, and only with
// keep-temp. Files not listed always stay.
TEST_F(ForceImportRunTest, ListedFilesGoAtCommitOrWithKeepTemp) {
  const struct {
    const char* name;
    bool test;
    bool keep_temp;
    bool commit;
    std::set<std::string> left;
  } kCases[] = {
      {"committed", false, false, true, {"b.csv"}},
      {"committed with keep-temp", false, true, true, {"b.csv"}},
      {"failed", false, false, false, {"a.csv", "_a.csv", "b.csv"}},
      {"failed with keep-temp", false, true, false, {"a.csv", "b.csv"}},
      {"test run committed", true, false, true, {"a.csv", "_a.csv", "b.csv"}},
      {"test run with keep-temp", true, true, true, {"a.csv", "b.csv"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      const std::unique_ptr<ForceImportRun> run = ListingRun(c.test, c.keep_temp);
      ASSERT_TRUE(run->Begin());
      EXPECT_TRUE(run->begun());
      if (c.commit) {
        ASSERT_TRUE(run->Commit());
        EXPECT_FALSE(run->begun());
      }
    }
    EXPECT_EQ(Left(), c.left);
    for (const auto& entry : std::filesystem::directory_iterator(directory_.path())) {
      std::filesystem::remove(entry.path());
    }
  }
}

// A test run opens nothing and clears nothing; a real one opens both
// connections in a transaction, and its commit clears the caches once.
TEST_F(ForceImportRunTest, TestRunsTouchNoDatabase) {
  for (const bool test : {true, false}) {
    SCOPED_TRACE(test);
    driver_.connection_strings.clear();
    imports_.clearings = 0;
    ForceImportRun run(job_, imports_, ForceImportRunSetup{test, false, 5, {}, nullptr});
    ASSERT_TRUE(run.Begin());
    EXPECT_EQ(run.main() == nullptr, test);
    EXPECT_EQ(run.archive() == nullptr, test);
    EXPECT_EQ(driver_.connection_strings.size(), test ? 0U : 2U);
    ASSERT_TRUE(run.Commit());
    EXPECT_EQ(imports_.clearings, test ? 0 : 1);
  }
}

// A connection that does not open fails Begin and leaves nothing open.
TEST_F(ForceImportRunTest, BeginFailsWhenAConnectionDoesNotOpen) {
  driver_.connect_code = SQL_ERROR;
  ForceImportRun run(job_, imports_, ForceImportRunSetup{false, false, 5, {}, nullptr});
  EXPECT_FALSE(run.Begin());
  EXPECT_TRUE(run.started());
  EXPECT_FALSE(run.begun());
  EXPECT_EQ(run.main(), nullptr);
  EXPECT_EQ(run.archive(), nullptr);
}

}  // namespace
}  // namespace vantorel
