// The record upgrade on SQL Server through the scripted driver: the
// listing's call text and the statements of the rows in the order the
// passes send them, each statement on a connection of its own, and names
// bound without the file prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "scripted_database_test.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// New connections to the scripted server.
class ScriptedUpgradeHost final : public StoreUpgradeHost {
 public:
  ScriptedUpgradeHost(const OdbcEnvironment& environment, DbConnectParams& params)
      : environment_(environment), params_(params) {}
  bool OpenInstanceDatabases(GeneralLog* /*log*/) override { return true; }
  bool OpenMainConnection(std::unique_ptr<Database>& slot, GeneralLog* /*log*/) override { return Open(slot); }
  bool OpenArchiveConnection(std::unique_ptr<Database>& slot, GeneralLog* /*log*/) override { return Open(slot); }
  bool IsStopping() const override { return false; }
  uint32_t HelperThreadCount() const override { return 2; }
  bool SameDatabaseServer() const override { return false; }

 private:
  // Replaces whatever the slot held with a new Database on each call, so two calls never share a
  // connection. The slot stays filled even when Connect fails, so the returned bool is what tells
  // success. Main and archive requests both connect to "vantorel", unlike the fixture's archive_,
  // which names "vantorel_archive".
  bool Open(std::unique_ptr<Database>& slot) {
    slot = std::make_unique<Database>(environment_);
    return slot->Connect(params_, u"vantorel");
  }
  // Held by value, because SetUp passes a temporary that is gone once the host is built.
  OdbcEnvironment environment_;
  // Held by reference, so the fixture's params_ must outlive the manager that owns this host.
  DbConnectParams& params_;
};

class SqlServerRecordUpgrade : public test_support::ScriptedDatabaseTest {
 protected:
  void SetUp() override {
    ScriptedDatabaseTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the steps below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(archive_.Connect(params_, u"vantorel_archive"));
    manager_.set_upgrade_host(
        std::make_unique<ScriptedUpgradeHost>(OdbcEnvironment{&api_, driver_.environment().handle}, params_));
    ASSERT_TRUE(manager_.AddStore(db_, manager_.NewStore("S", root_.path() + "/", 0), &log_));
    // These are the listed names of the test's rows without "files/", created as real files whose
    // content is their own name. "missing" is left out on purpose, so the duplicates case has one
    // row with no file behind it.
    for (const char* name : {"000000000/000000000/000000001.b", "old/a.pdf", "b"}) {
      const std::filesystem::path path = root_.path() + "/" + name;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << name;
    }
    std::filesystem::create_directories(root_.path() + "/000000000/000000000");
    // Drops what connecting and AddStore sent.
    const std::lock_guard<std::mutex> hold(driver_.mutex);
    driver_.executed.clear();
    driver_.bound_parameters.clear();
  }

  // The call texts the passes sent, in order.
  std::vector<std::string> Calls() {
    const std::lock_guard<std::mutex> hold(driver_.mutex);
    std::vector<std::string> calls;
    for (const std::u16string& text : driver_.executed) {
      // Matches both "{call x}" and "{? = call x}"; statements that are not procedure calls are
      // left out of the comparison.
      if (text.find(u"call ") != std::u16string::npos) calls.push_back(NSquemot::ToUtf8(text));
    }
    return calls;
  }
  // Every text parameter bound as input, as text.
  std::vector<std::string> BoundTexts() {
    const std::lock_guard<std::mutex> hold(driver_.mutex);
    std::vector<std::string> texts;
    for (const test_support::FakeBoundParameter& bound : driver_.bound_parameters) {
      if (bound.c_type != SQL_C_WCHAR || bound.direction != SQL_PARAM_INPUT) continue;
      // The buffer is counted in bytes, so its size is divided by the unit size: 8 bytes give 4
      // UTF-16 units.
      texts.push_back(NSquemot::ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(bound.bytes.data()),
                                                      bound.bytes.size() / sizeof(char16_t))));
    }
    return texts;
  }

  Database archive_{OdbcEnvironment{&api_, driver_.environment().handle}};
  test_support::TemporaryDirectory root_;
  // Declared last and so destroyed first, while the store's folder and archive_ still exist.
  NumberedStoreManager manager_{u"files/", &log_};
};

TEST_F(SqlServerRecordUpgrade, EachPassSendsItsListingAndItsStatementsInOrder) {
  const std::string add = "{? = call praddstfile(?,?,?,?)}";
  const std::string change = "{? = call prchngstfilee(?,?)}";
  const std::string drop = "{? = call prdelstfile(?)}";
  const struct {
    const char* what;
    const char* listing;
    std::vector<std::u16string> rows;
    bool register_pass;
    bool duplicates;
    // Compared whole, so an extra, absent or reordered call fails. In the rest case two files give
    // the listing plus an add and two changes per file, seven calls; in the duplicates case the
    // one file present gives an add and two changes, and the two rows give two drops.
    std::vector<std::string> calls;
    std::vector<std::string> names;  // old names bound, without the prefix
  } cases[] = {
      {"register",
       "{call prgetstfiles(?)}",
       {u"files/000000000/000000000/000000001.b"},
       true,
       false,
       {"{call prgetstfiles(?)}", "{? = call prdelfiles}", add},
       {"000000000/000000000/000000001.b"}},
      {"rest",
       "{call prgetstfilesn}",
       {u"files/old/a.pdf", u"files/b"},
       false,
       false,
       {"{call prgetstfilesn}", add, change, change, add, change, change},
       {"old/a.pdf", "b"}},
      {"duplicates",
       "{call prgetstolds}",
       {u"files/000000000/000000000/000000001.b", u"files/missing"},
       false,
       true,
       {"{call prgetstolds}", add, change, change, drop, drop},
       {"000000000/000000000/000000001.b", "missing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The lock must end with this block: Calls and BoundTexts take the same non-recursive mutex
      // later in the loop.
      const std::lock_guard<std::mutex> hold(driver_.mutex);
      test_support::FakeResponse listing;
      listing.rows = c.rows;
      // Keyed by the exact call text, so the rows are set up for the listing this case expects.
      driver_.responses[NSquemot::ToUtf16(c.listing)] = listing;
      driver_.executed.clear();
      driver_.bound_parameters.clear();
    }
    // Sorts just before the listed name ending in 000000001.b. Only the register pass receives it;
    // the others get a null pointer.
    std::string start = "files/000000000/000000000/000000000";
    ASSERT_TRUE(manager_.UpgradeFileRecords(db_, archive_, c.register_pass ? &start : nullptr, &log_, c.duplicates))
        << test_support::Joined(log_);
    EXPECT_EQ(Calls(), c.calls);
    const std::vector<std::string> texts = BoundTexts();
    // Searched anywhere in the list, since other texts are bound too and the order of statements
    // is already checked through the calls.
    for (const std::string& name : c.names) {
      EXPECT_NE(std::find(texts.begin(), texts.end(), name), texts.end()) << name;
    }
    // Only the register pass's start name carries the prefix.
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The listing is the first call of the register pass and the start name is its only
      // parameter, hence index 0.
      if (c.register_pass && i == 0) {
        EXPECT_EQ(texts[i], start);
      } else {
        // With position 0, rfind can match only at the very start, so this is a prefix test:
        // "old/a.pdf" gives npos and passes, "files/b" gives 0 and fails.
        EXPECT_NE(texts[i].rfind("files/", 0), 0u) << texts[i];
      }
    }
  }
}

}  // namespace
}  // namespace vantorel
