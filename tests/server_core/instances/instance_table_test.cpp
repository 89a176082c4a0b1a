/*
 * Checks how instance names become table slots and how instances then claim and find them. Text is
 * parsed into a list of names and a flag for the default instance, and Assign turns that result
 * into slots; LoadInstancesFile goes from a file to the slots in one call. The later tests share a
 * table with the slots Sales, Other and the default. A slot has to be claimed before a lookup can
 * return an instance for it, since a name that is only listed gives null.
 */
#include "server_core/instances/instance_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server_core/instances/instances_file.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// The table compares instance addresses only, so distinct bytes stand in for
// instances here.
ServerInstance* FakeInstance(char& storage) { return reinterpret_cast<ServerInstance*>(&storage); }

// Lists the slots in table order. The default instance's slot has no name and appears as nullopt.
std::vector<std::optional<std::string>> SlotNames(const InstanceTable& table) {
  std::vector<std::optional<std::string>> names;
  for (uint16_t i = 0; i < table.count(); ++i) names.push_back(table.slot(i).name);
  return names;
}

// Captures what a parse writes to its error stream.
class ErrorCapture {
 public:
  // tmpfile gives an unnamed file that the system deletes when the destructor closes it.
  ErrorCapture() : file_(std::tmpfile()) {}
  ~ErrorCapture() { std::fclose(file_); }
  std::FILE* file() { return file_; }
  std::string Text() {
    // The same stream was just written to, and C requires a flush or a repositioning before it may
    // be read. The rewind then starts the reading at the first byte.
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    // The variable must be an int: as a char, the byte 0xFF could not be told from EOF.
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  std::FILE* file_;
};

TEST(InstanceNamesTest, ParsesLinesCommentsAndRepeats) {
  struct Case {
    const char* content;
    std::vector<std::string> names;
    bool default_instance;
    const char* error;  // a part of the error output, or "" for none
  };
  const std::string long_name(200, 'x');
  const std::string long_line = "  " + long_name + "  # too long\n";
  // A name is dropped when it equals the last kept one without regard to case, so A, a, B, A gives
  // A, B, A. The last but one row shows that a directive line between two equal names does not
  // separate them. A name of 200 characters is cut to 128 without an error, whereas a name with a
  // slash, a blank or dots is skipped and quoted in the error output.
  const Case cases[] = {
      {"A\na\nB\nA\n", {"A", "B", "A"}, true, ""},
      {"# header\nNamedInstancesOnly\n# more\n", {}, false, ""},
      {"  Sales   # the sales office\n", {"Sales"}, true, ""},
      {"Alpha\r\nBeta\r\n\r\n", {"Alpha", "Beta"}, true, ""},
      {long_line.c_str(), {std::string(128, 'x')}, true, ""},
      {"bad/name\nGood\n", {"Good"}, true, "\"bad/name\""},
      {"a b\n../up\nok_1-2\n", {"ok_1-2"}, true, "\"a b\""},
      {"X\nnamedinstancesonly\nx\nY", {"X", "Y"}, false, ""},
      {"", {}, true, ""},
  };
  for (const Case& c : cases) {
    ErrorCapture errors;
    const InstanceNames parsed = ParseInstanceNames(c.content, errors.file());
    EXPECT_EQ(parsed.names, c.names) << c.content;
    EXPECT_EQ(parsed.default_instance, c.default_instance) << c.content;
    const std::string text = errors.Text();
    // An empty expectation means that nothing at all may be written. Searching for an empty string
    // would succeed in any text, hence the separate branch.
    if (*c.error == '\0') {
      EXPECT_EQ(text, "") << c.content;
    } else {
      EXPECT_NE(text.find(c.error), std::string::npos) << text;
    }
  }
}

TEST(InstanceNamesTest, CapsTheNamesAtTheTableSize) {
  std::string many;
  // Gives 300 names, inst0 to inst299, more than the table can hold.
  for (int i = 0; i < 300; ++i) many += "inst" + std::to_string(i) + "\n";
  struct Case {
    std::string content;
    std::size_t kept;
  };
  // The default instance needs one slot, so 254 names are kept and inst253 is the last. With the
  // directive that slot is free for a name: 255 are kept, up to inst254. Either way the table is
  // exactly full.
  const Case cases[] = {{many, 254}, {"namedinstancesonly\n" + many, 255}};
  for (const Case& c : cases) {
    ErrorCapture errors;
    const InstanceNames parsed = ParseInstanceNames(c.content, errors.file());
    ASSERT_EQ(parsed.names.size(), c.kept);
    EXPECT_EQ(parsed.names.back(), "inst" + std::to_string(c.kept - 1));
    // The error output must mention 300, the count of names before the cut.
    EXPECT_NE(errors.Text().find("300"), std::string::npos);
    InstanceTable table;
    table.Assign(parsed);
    EXPECT_EQ(table.count(), kMaxInstanceSlots);
  }
}

class InstancesFileTest : public ::testing::Test {
 protected:
  void Write(const std::string& content) { std::ofstream(base_ + "instances.cfg") << content; }

  // Members are initialised in the order of their declaration, and base_ is built from the
  // directory's path, so directory_ has to stay first.
  test_support::TemporaryDirectory directory_;
  std::string base_ = directory_.path() + "/";
};

TEST_F(InstancesFileTest, BuildsTheSlotsInFileOrderWithTheDefaultLast) {
  using Names = std::vector<std::optional<std::string>>;
  struct Case {
    std::optional<std::string> content;  // none: no file
    Names slots;
  };
  // Without a file the table has the default slot alone. The directive removes that slot only when
  // there are names: the third row has the directive and no name and still gets the default.
  const Case cases[] = {
      {std::nullopt, {std::nullopt}},
      {"A\na\nB\nA\n", {"A", "B", "A", std::nullopt}},
      {"# only comments\nNamedInstancesOnly\n", {std::nullopt}},
      {"namedinstancesonly\nSales\nOther\n", {"Sales", "Other"}},
  };
  for (const Case& c : cases) {
    // The rows share one directory, so the file of the row before must go, or the row without a
    // file would read it. Removing a file that does not exist is no error.
    std::filesystem::remove(base_ + "instances.cfg");
    if (c.content) Write(*c.content);
    InstanceTable table;
    ASSERT_TRUE(LoadInstancesFile(table, base_, false, nullptr, nullptr, stderr));
    EXPECT_EQ(SlotNames(table), c.slots) << c.content.value_or("(no file)");
  }
}

class InstanceTableTest : public ::testing::Test {
 protected:
  // Leaves three unclaimed slots in this order: Sales, Other and the default.
  void SetUp() override { table_.Assign({{"Sales", "Other"}, true}); }

  InstanceTable table_;
  // Four bytes give four distinct addresses. Three have names below, and the test with four
  // threads uses all of them.
  char storage_[4] = {};
  ServerInstance* sales_ = FakeInstance(storage_[0]);
  ServerInstance* fallback_ = FakeInstance(storage_[1]);
  ServerInstance* intruder_ = FakeInstance(storage_[2]);
};

// The claim takes a service name and compares without regard to case, so vantorel_SALES meets the
// slot that vantorel_Sales has taken. Null and plain vantorel both mean the default slot, and an
// unlisted name gets none. A release opens the slot to another instance.
TEST_F(InstanceTableTest, ASlotIsClaimedOnce) {
  EXPECT_TRUE(table_.ClaimInstanceSlot(sales_, "vantorel_Sales"));
  EXPECT_FALSE(table_.ClaimInstanceSlot(intruder_, "vantorel_SALES"));
  EXPECT_TRUE(table_.ClaimInstanceSlot(fallback_, nullptr));
  EXPECT_FALSE(table_.ClaimInstanceSlot(intruder_, "vantorel"));
  EXPECT_FALSE(table_.ClaimInstanceSlot(intruder_, "vantorel_Unlisted"));

  table_.ReleaseInstanceSlot(sales_);
  EXPECT_TRUE(table_.ClaimInstanceSlot(intruder_, "vantorel_sales"));
}

TEST_F(InstanceTableTest, FindsInstancesByNameAndService) {
  ASSERT_TRUE(table_.ClaimInstanceSlot(sales_, "vantorel_Sales"));
  ASSERT_TRUE(table_.ClaimInstanceSlot(fallback_, "vantorel"));
  struct Case {
    const char* name;
    ServerInstance* by_name;
    ServerInstance* by_service;
  };
  // The first lookup expects a bare instance name, the second a service name with the vantorel
  // prefix and perhaps a service suffix. A name without the prefix, such as SALES, therefore gives
  // the default instance in the second lookup. From vantorel_Sales_MailSync it finds Sales, but
  // the extra part in vantorel_Sales_x_MailSync matches no slot and gives null.
  const Case cases[] = {
      {nullptr, fallback_, fallback_},
      {"", fallback_, fallback_},
      {"SALES", sales_, fallback_},
      {"Other", nullptr, fallback_},  // listed, but no instance claimed it
      {"vantorel_Sales_MailSync", nullptr, sales_},
      {"vantorel_sales_SMSServer", nullptr, sales_},
      {"vantorel_MailSync", nullptr, fallback_},
      {"vantorel_Other_MailSync", nullptr, nullptr},
      {"vantorel_Sales_x_MailSync", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const char* label = c.name ? c.name : "(null)";
    EXPECT_EQ(table_.FindInstanceByName(c.name), c.by_name) << label;
    EXPECT_EQ(table_.FindInstanceOfService(c.name), c.by_service) << label;
  }
  EXPECT_STREQ(table_.GetInstanceName(sales_), "Sales");
  EXPECT_STREQ(table_.GetInstanceName(fallback_), "vantorel");
  // This address claimed no slot, so it has no name.
  EXPECT_EQ(table_.GetInstanceName(intruder_), nullptr);
}

TEST_F(InstanceTableTest, ConcurrentClaimsOfOneSlotLetOneWin) {
  for (int round = 0; round < 50; ++round) {
    // Assigning again frees the slot won in the round before; otherwise no thread could win from
    // the second round on.
    table_.Assign({{"Sales"}, false});
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int i = 0; i < 4; ++i) {
      // The index is captured by value because the loop changes it while the threads run. The
      // other captures are references and stay valid until the joins below.
      threads.emplace_back([&, i] {
        if (table_.ClaimInstanceSlot(FakeInstance(storage_[i]), "vantorel_Sales")) ++winners;
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(winners.load(), 1);
  }
}

}  // namespace
}  // namespace vantorel
