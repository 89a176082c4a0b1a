// The core-database password a registered service gets from systemd.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "read_file.h"
#include "server_core/process/command_line.h"
#include "server_core/process/core_db_params.h"
#include "server_core/process/core_password_file.h"
#include "server_core/process/process_flags.h"
#include "server_core/process/process_init.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// TakeCredentialPassword has to run on the parsed line, since whether it fills in the password
// depends on the account and password already found there.
CommandLine ParseCoreArguments(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "vantorel");
  std::vector<char*> argv;
  argv.reserve(arguments.size());
  for (std::string& argument : arguments) argv.push_back(argument.data());
  CommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), stderr);
  TakeCredentialPassword(line);
  return line;
}

// handed_ plays the directory systemd names in CREDENTIALS_DIRECTORY. The variable belongs to the
// whole process, so it is removed after each test; otherwise a later one could find a credential
// it did not set up.
class CorePasswordTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("CREDENTIALS_DIRECTORY"); }
  test_support::TemporaryDirectory handed_;
};

TEST_F(CorePasswordTest, AnAccountWithoutPasswordTakesTheHandedCredential) {
  struct Case {
    std::vector<std::string> arguments;
    bool variable_set;
    std::optional<std::string> file;
    std::optional<std::string> password;
  };
  // The file counts only for an account without "-p" and only while the variable is set. Its text
  // is taken as it is: "two words\n" keeps its newline. A missing file leaves the password unset.
  const Case cases[] = {
      {{"-u", "acct"}, true, "Handed-43", "Handed-43"},
      {{"-u", "acct"}, true, "two words\n", "two words\n"},
      {{"-u", "acct", "-p", "Given-1"}, true, "Handed-43", "Given-1"},
      {{"-r"}, true, "Handed-43", std::nullopt},
      {{"-u", "acct"}, false, "Handed-43", std::nullopt},
      {{"-u", "acct"}, true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.arguments);
    // One directory serves all cases, so the file of the case before has to go; otherwise the last
    // case, which has no file, would read "Handed-43".
    std::remove((handed_ / "core-password").c_str());
    if (c.file) handed_.Write("core-password", *c.file);
    if (c.variable_set) {
      ASSERT_EQ(setenv("CREDENTIALS_DIRECTORY", handed_.path().c_str(), 1), 0);
    } else {
      unsetenv("CREDENTIALS_DIRECTORY");
    }
    EXPECT_EQ(ParseCoreArguments(c.arguments).password, c.password) << label;
  }
}

// The core-database records are process-wide and keep a login once given, so
// the process initialisation runs in a child of its own.
TEST_F(CorePasswordTest, TheHandedPasswordReachesTheCoreDatabaseRecords) {
  handed_.Write("core-password", "Handed-43");
  // This variable and the base directory are set before EXPECT_EXIT so that the child inherits
  // them.
  ASSERT_EQ(setenv("CREDENTIALS_DIRECTORY", handed_.path().c_str(), 1), 0);
  const test_support::TemporaryDirectory base;
  ASSERT_EQ(setenv(kBaseDirectoryVariable, (base.path() + "/").c_str(), 1), 0);
  // The child reports through its exit code: 0 only if initialisation succeeded and both records
  // hold the login. _Exit ends it without running destructors, so the temporary directories stay
  // for the parent to remove.
  EXPECT_EXIT(
      {
        ProcessFlags().fetch_or(kProcessConsoleMode);
        const CommandLine line = ParseCoreArguments({"-u", "acct"});
        const bool initialised = InitializeProcess((base / "vantorel").c_str(), line.account->c_str(),
                                                   line.password ? line.password->c_str() : nullptr, false);
        bool logged_in = initialised;
        for (const DbConnectParams* params : {&CoreDbParams(), &CoreServerParams()}) {
          logged_in = logged_in && params->user() == u"acct" && params->password() == u"Handed-43";
        }
        std::_Exit(logged_in ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  unsetenv(kBaseDirectoryVariable);
}

TEST_F(CorePasswordTest, ThePasswordFileIsPrivateAndNeverFollowsALink) {
  const std::string credentials = handed_ / "credentials";
  const std::string target = handed_.Write("elsewhere", "untouched");
  ASSERT_TRUE(WriteCorePasswordFile(credentials, "first"));
  struct stat status {};
  ASSERT_EQ(stat(credentials.c_str(), &status), 0);
  // The mask 07777 takes in the set-id and sticky bits too, so none of these may be set.
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  // A link put in the file's place is replaced, not written through.
  ASSERT_EQ(std::remove((credentials + "/core-password").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), (credentials + "/core-password").c_str()), 0);
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ASSERT_TRUE(WriteCorePasswordFile(credentials, "second"));
  // lstat looks at the entry itself; stat would follow a leftover link and report the target as a
  // regular file.
  ASSERT_EQ(lstat((credentials + "/core-password").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(test_support::ReadFile(credentials + "/core-password"), "second");
  EXPECT_EQ(test_support::ReadFile(target), "untouched");

  ASSERT_TRUE(RemoveCorePasswordFile(credentials));
  // Removing a file that is already gone counts as success.
  EXPECT_TRUE(RemoveCorePasswordFile(credentials));
  EXPECT_FALSE(std::filesystem::exists(credentials + "/core-password"));
}

}  // namespace
}  // namespace vantorel
