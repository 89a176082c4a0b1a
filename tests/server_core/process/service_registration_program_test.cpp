// Registers and deregisters instances through the built program, with the
// unit and credential directories and the unit's state redirected.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "program_runner.h"
#include "read_file.h"
#include "server_core/process/service_registration.h"
#include "server_core/process/unit_state_probe.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::Outcome;
using test_support::RunProgram;

// The four outcome lines. RunSteps compares them with the first line of the output only, so they
// carry no line break.
constexpr const char kRegistered[] = "Sluzba byla radne zaregistrovana.";
constexpr const char kNotRegistered[] = "Sluzbu se nepodarilo zaregistrovat.";
constexpr const char kDeregistered[] = "Sluzba byla radne deregistrovana.";
constexpr const char kNotDeregistered[] = "Sluzbu se nepodarilo deregistrovat.";

// One run of the program and what the unit looks like afterwards.
struct Step {
  // Steps build on each other: the names, account and password describe the files after this run,
  // including what earlier steps left in place.
  std::vector<std::string> arguments;
  const char* unit_state;  // what the probe answers
  std::string out;
  int exit_code;
  std::vector<std::string> names;       // empty: no unit
  std::optional<std::string> account;   // the "-u" argument as written in the unit
  std::optional<std::string> password;  // the credential file's content; none: no file
};

// Runs the program against three sibling directories under one temporary root, for the base, the
// units and the credentials. RunSteps plays a sequence of command lines and after each one
// compares the unit and the password file with what the step expects.
class ServiceRegistrationProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(base_);
    // The base and unit directories are made in advance, but the credential directory is not:
    // registration with a password has to create it.
    std::filesystem::create_directories(units_);
    ASSERT_EQ(setenv(kUnitDirectoryVariable, units_.c_str(), 1), 0);
    ASSERT_EQ(setenv(kCredentialDirectoryVariable, credentials_.c_str(), 1), 0);
  }
  void TearDown() override {
    // CREDENTIALS_DIRECTORY is set by one test only. Left behind, it would supply a password to
    // later registrations that are meant to have none.
    for (const char* variable :
         {kUnitDirectoryVariable, kCredentialDirectoryVariable, kUnitStateVariable, "CREDENTIALS_DIRECTORY"}) {
      unsetenv(variable);
    }
  }

  std::string UnitPath() const { return units_ + "/vantorel.service"; }
  std::string PasswordPath() const { return credentials_ + "/core-password"; }

  // The unit, line by line, as registration writes it.
  std::vector<std::string> ExpectedUnit(const std::vector<std::string>& names,
                                        const std::optional<std::string>& account) const {
    // The lines are compared in order, so the position of each entry matters as much as its text.
    std::vector<std::string> lines = {
        "[Unit]",
        "Description=Vantorel, server pro spravu a sdileni dokumentu. Toto je hlavni sluzba jedne z jeho instanci."};
    // One line for each registered name. These lines are how a single unit records all the
    // instances it serves.
    for (const std::string& name : names) lines.push_back("X-Vantorel-Service=" + name);
    // The account goes on the command line, already quoted by the caller, as in -start -u "acct".
    // The password never does.
    lines.insert(lines.end(), {"", "[Service]", "Type=notify",
                               "ExecStart=\"" + base_ + "vantorel\" -start" + (account ? " -u " + *account : ""),
                               "ExecReload=/bin/kill -HUP $MAINPID", "KillSignal=SIGTERM", "TimeoutStopSec=180"});
    // Present only together with an account. The unit names the password file's path, not its
    // content.
    if (account) lines.push_back("LoadCredential=core-password:" + PasswordPath());
    lines.insert(lines.end(), {"", "[Install]", "WantedBy=multi-user.target"});
    return lines;
  }

  // Splits at line breaks and marks a last line that has none, so a unit with a missing final line
  // break fails the comparison. "a\nb" gives "a" and "b<no line break>", while "a\n" gives just
  // "a".
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      if (end == std::string::npos) {
        lines.push_back(text.substr(start) + "<no line break>");
        break;
      }
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // Runs the steps in order against the same directories without clearing anything in between. A
  // failed ASSERT leaves this function only, and the remaining steps are skipped.
  void RunSteps(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      const std::string label = ::testing::PrintToString(step.arguments) + " with the unit " + step.unit_state;
      // The program takes the unit's state from this variable, so the steps can play a running or
      // failed unit without any service being started.
      ASSERT_EQ(setenv(kUnitStateVariable, step.unit_state, 1), 0);
      const Outcome outcome = RunProgram(step.arguments, base_);
      // The outcome line; what follows it is checked by the console tests below.
      EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), step.out) << label << "\n" << outcome.out;
      EXPECT_EQ(outcome.exit_code, step.exit_code) << label << "\n" << outcome.err;
      // Removing the last name has to remove the file itself, not leave a unit without names.
      if (step.names.empty()) {
        EXPECT_FALSE(std::filesystem::exists(UnitPath())) << label;
      } else {
        EXPECT_EQ(Lines(test_support::ReadFile(UnitPath())), ExpectedUnit(step.names, step.account)) << label;
      }
      // Without an expected password the file has to be gone, and the searches below would have
      // nothing to look for.
      if (!step.password) {
        EXPECT_FALSE(std::filesystem::exists(PasswordPath())) << label;
        continue;
      }
      EXPECT_EQ(test_support::ReadFile(PasswordPath()), *step.password) << label;
      struct stat status {};
      // lstat does not follow links, so a symbolic link in place of the password file would fail
      // the regular-file check.
      ASSERT_EQ(lstat(PasswordPath().c_str(), &status), 0) << label;
      EXPECT_TRUE(S_ISREG(status.st_mode)) << label;
      // The mask covers the permission bits along with the set-id and sticky bits: the owner may
      // read and write, and nothing else is set.
      EXPECT_EQ(status.st_mode & 07777, 0600u) << label;
      // The password is in the credential file only: not in the unit, not in
      // any other file, not in what the program printed.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
        // The walk starts at the root above all three directories, so a copy left in the base or
        // unit directory, such as a temporary file, is found as well.
        if (!entry.is_regular_file() || entry.path() == PasswordPath()) continue;
        EXPECT_EQ(test_support::ReadFile(entry.path()).find(*step.password), std::string::npos)
            << label << ": " << entry.path();
      }
      EXPECT_EQ((outcome.out + outcome.err).find(*step.password), std::string::npos) << label;
    }
  }

  // The paths below are built from this member, so it has to stay declared first.
  test_support::TemporaryDirectory root_;
  std::string base_ = root_.path() + "/base/";
  std::string units_ = root_.path() + "/units";
  std::string credentials_ = root_.path() + "/credentials";
};

TEST_F(ServiceRegistrationProgramTest, NamedInstancesShareOneUnitAndItsAccount) {
  // Each instance is registered under two names, its own and one with the _MailSync suffix, and
  // both come and go together.
  const std::vector<std::string> a = {"vantorel_A", "vantorel_A_MailSync"};
  const std::vector<std::string> b = {"vantorel_B", "vantorel_B_MailSync"};
  const std::vector<std::string> a_b = {"vantorel_A", "vantorel_A_MailSync", "vantorel_B", "vantorel_B_MailSync"};
  // An account given with its password replaces the one stored for the whole unit, whichever
  // instance is named; an account alone leaves the stored pair untouched. Registering a known name
  // or removing one is refused while the unit is active, and removal also while it is reloading,
  // but a failed unit counts as stopped. Removing A a second time succeeds even in the active
  // state, because there is nothing left to remove. The last name takes the unit and the password
  // file with it.
  RunSteps({
      {{"-r", "-u", "acct", "-p", "Secret-17", "-i", "A"}, "inactive", kRegistered, 0, a, "\"acct\"", "Secret-17"},
      {{"-r", "-i", "B"}, "inactive", kRegistered, 0, a_b, "\"acct\"", "Secret-17"},
      // An account without a password is no registration of an account.
      {{"-r", "-u", "other", "-i", "B"}, "inactive", kRegistered, 0, a_b, "\"acct\"", "Secret-17"},
      // Names of a running unit cannot be registered again.
      {{"-r", "-u", "other", "-p", "Other-29", "-i", "B"}, "active", kNotRegistered, 1, a_b, "\"acct\"", "Secret-17"},
      {{"-r", "-u", "other", "-p", "Other-29", "-i", "B"}, "failed", kRegistered, 0, a_b, "\"other\"", "Other-29"},
      {{"-d", "-i", "A"}, "active", kNotDeregistered, 1, a_b, "\"other\"", "Other-29"},
      {{"-d", "-i", "A"}, "reloading", kNotDeregistered, 1, a_b, "\"other\"", "Other-29"},
      {{"-d", "-i", "A"}, "inactive", kDeregistered, 0, b, "\"other\"", "Other-29"},
      {{"-d", "-i", "A"}, "active", kDeregistered, 0, b, "\"other\"", "Other-29"},
      {{"-d", "-i", "B"}, "inactive", kDeregistered, 0, {}, std::nullopt, std::nullopt},
  });
}

TEST_F(ServiceRegistrationProgramTest, TheInstancesFileRegistersItsInstances) {
  // The temporary stream closes the file before the first step runs the program.
  std::ofstream(base_ + "instances.cfg") << "Alpha\nBeta\n";
  const std::vector<std::string> named = {"vantorel_Alpha", "vantorel_Alpha_MailSync", "vantorel_Beta",
                                          "vantorel_Beta_MailSync"};
  std::vector<std::string> all = named;
  // The default instance comes after the instances listed in the file, and the comparison depends
  // on that order.
  all.insert(all.end(), {"vantorel", "vantorel_MailSync"});
  // Without -i, registration takes every instance of the file plus the default one, while
  // deregistration removes the default instance alone. The named ones stay until they are given
  // explicitly, several in one command if wanted. The second step succeeds although the unit is
  // active, since a repeated registration from the file finds nothing to add. A unit that is still
  // activating counts as running.
  RunSteps({
      {{"-r"}, "inactive", kRegistered, 0, all, std::nullopt, std::nullopt},
      // Registered instances are not registered again.
      {{"-r"}, "active", kRegistered, 0, all, std::nullopt, std::nullopt},
      {{"-d"}, "activating", kNotDeregistered, 1, all, std::nullopt, std::nullopt},
      {{"-d"}, "inactive", kDeregistered, 0, named, std::nullopt, std::nullopt},
      {{"-d", "-i", "Alpha", "-i", "Beta"}, "inactive", kDeregistered, 0, {}, std::nullopt, std::nullopt},
  });
}

// The console says what registration wrote or removed, or why it could not;
// a failure, a unit directory that does not exist among them, exits with 1.
TEST_F(ServiceRegistrationProgramTest, TheConsoleSaysWhatWasWrittenOrWhyNot) {
  const std::string unit = UnitPath();
  // This path is never created, and the last check of the test confirms that no run created it
  // either.
  const std::string missing = root_.path() + "/no-such-dir";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool existing_directory;
    std::string out;
    int exit_code;
  };
  const std::string registered = std::string(kRegistered) + "\n";
  const std::string not_registered = std::string(kNotRegistered) + "\n";
  const std::string deregistered = std::string(kDeregistered) + "\n";
  const std::string not_deregistered = std::string(kNotDeregistered) + "\n";
  // The order matters: the first three cases form a chain in which the unit is written, removed
  // with its last name, and then found missing. Removing from a missing unit is a success, but a
  // missing unit directory is a failure. With a password, the credential directory is reported
  // before the unit. Registration from the instances file is worded differently and lists the
  // names it registered.
  const Case cases[] = {
      {"register", {"-r", "-i", "A"}, true, registered + "Zapsano: " + unit + "\n", 0},
      {"deregister the last name", {"-d", "-i", "A"}, true, deregistered + "Odstraneno: " + unit + "\n", 0},
      {"deregister without a unit",
       {"-d", "-i", "A"},
       true,
       deregistered + "Jednotka " + unit + " neexistuje, neni co odebrat.\n",
       0},
      {"register with a password",
       {"-r", "-u", "acct", "-p", "Pw-9", "-i", "A"},
       true,
       registered + "Zapsano: heslo v " + credentials_ + "\nZapsano: " + unit + "\n",
       0},
      {"register from the instances file", {"-r"}, true, registered + "Registrovano v " + unit + ": vantorel\n", 0},
      {"register without the unit directory",
       {"-r", "-i", "A"},
       false,
       not_registered + missing + "/vantorel.service: No such file or directory\n",
       1},
      {"register from the instances file without the unit directory",
       {"-r"},
       false,
       not_registered + missing + "/vantorel.service: No such file or directory\n",
       1},
      {"deregister without the unit directory",
       {"-d"},
       false,
       not_deregistered + missing + ": No such file or directory\n",
       1},
  };
  ASSERT_EQ(setenv(kUnitStateVariable, "inactive", 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the cases that need it see the missing directory; the variable is set back right after
    // the run.
    if (!c.existing_directory) ASSERT_EQ(setenv(kUnitDirectoryVariable, missing.c_str(), 1), 0);
    const Outcome outcome = RunProgram(c.arguments, base_);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    ASSERT_EQ(setenv(kUnitDirectoryVariable, units_.c_str(), 1), 0);
    // The commands with three arguments are the plain ones for instance A, whose result the next
    // case of the chain needs. After every other case the files are removed, so that the
    // one-argument registration, for example, does not find the unit written together with the
    // password.
    if (c.arguments.size() != 3) {
      // The next registration case starts from no unit.
      std::filesystem::remove(UnitPath());
      std::filesystem::remove(PasswordPath());
    }
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ServiceRegistrationProgramTest, TheAccountIsQuotedForSystemdOrRefused) {
  struct Case {
    std::string account;
    std::optional<std::string> written;  // none: refused
  };
  // systemd expands % and $ in a command line, so each is doubled: min%h$USER is written as
  // min%%h$$USER. Quotes and backslashes get a backslash, and the surrounding quotes keep an
  // account with spaces in one argument. A line break would end the unit's line, so it is refused,
  // and so is a tab.
  const Case cases[] = {
      {"ad min%h$USER", "\"ad min%%h$$USER\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"line\nbreak", std::nullopt},
      {"tab\there", std::nullopt},
  };
  const std::vector<std::string> names = {"vantorel_A", "vantorel_A_MailSync"};
  for (const Case& c : cases) {
    // A refused account is expected to leave no unit at all, which holds only if the files of the
    // preceding case are removed first.
    std::filesystem::remove(UnitPath());
    std::filesystem::remove(PasswordPath());
    if (c.written) {
      RunSteps(
          {{{"-r", "-u", c.account, "-p", "Pw-5", "-i", "A"}, "inactive", kRegistered, 0, names, c.written, "Pw-5"}});
    } else {
      // The refusal comes with nothing written: no names means no unit, and the missing password
      // means that no credential file was left either.
      RunSteps({{{"-r", "-u", c.account, "-p", "Pw-5", "-i", "A"},
                 "inactive",
                 kNotRegistered,
                 1,
                 {},
                 std::nullopt,
                 std::nullopt}});
    }
  }
}

TEST_F(ServiceRegistrationProgramTest, AStartedServiceTakesItsPasswordFromTheCredential) {
  // A directory of its own outside the fixture's root. RunSteps searches everything under the root
  // for stray copies of the password and would report this file if it lay there.
  const test_support::TemporaryDirectory handed;
  handed.Write("core-password", "Handed-43");
  // systemd sets this variable for a service whose unit loads credentials, and the file name
  // matches the one in the unit's LoadCredential line.
  ASSERT_EQ(setenv("CREDENTIALS_DIRECTORY", handed.path().c_str(), 1), 0);
  // No -p is given. In the named-instances test an account without a password changed nothing,
  // whereas here the handed credential completes it, so the account is registered and the password
  // is stored in the credential directory.
  RunSteps({{{"-r", "-u", "acct", "-i", "A"},
             "inactive",
             kRegistered,
             0,
             {"vantorel_A", "vantorel_A_MailSync"},
             "\"acct\"",
             "Handed-43"}});
}

}  // namespace
}  // namespace vantorel
