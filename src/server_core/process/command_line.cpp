/*
 * Turns the argument vector into a CommandLine in one pass from left to right: Classify maps an
 * argument to a Switch through kSwitches, and ParseCommandLine then sets a field or takes the
 * following argument as the switch's value. Mode bits add up, while a repeated account or password
 * replaces the earlier one. TakeCredentialPassword works on the finished record, since it depends
 * on which of the two were given.
 */
#include "server_core/process/command_line.h"

#include <strings.h>

#include <cstring>

#include "server_core/instances/instance_names.h"
#include "server_core/process/core_password_file.h"

namespace vantorel {
namespace {

enum class Switch {
  kNone,
  kInstance,
  kUser,
  kPassword,
  kRegister,
  kDeregister,
  kDhParams,
  kWriteMc,
  kStart,
  kRun,
  kCallStack,
  kUsage,
  kNoConsole
};

struct SwitchText {
  const char* dash;
  const char* slash;
  Switch what;
};

constexpr SwitchText kSwitches[] = {
    {"-i", "/i", Switch::kInstance},
    {"-u", "/u", Switch::kUser},
    {"-p", "/p", Switch::kPassword},
    {"-r", "/r", Switch::kRegister},
    {"-d", "/d", Switch::kDeregister},
    {"-g", "/g", Switch::kDhParams},
    {"-writemc", "/writemc", Switch::kWriteMc},
    {"-start", "/start", Switch::kStart},
    {"-run", "/run", Switch::kRun},
    {"-callstack", "/callstack", Switch::kCallStack},
    {"--help", "/?", Switch::kUsage},
    {"--", "/", Switch::kNoConsole},
};

// Compares whole arguments, so "-run" is not taken for "-r", and "/RUN" gives kRun too.
Switch Classify(const char* argument) {
  for (const SwitchText& text : kSwitches) {
    if (strcasecmp(argument, text.dash) == 0 || strcasecmp(argument, text.slash) == 0) {
      return text.what;
    }
  }
  return Switch::kNone;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv, std::FILE* errors) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const bool has_next = i + 1 < argc;
    switch (Classify(argv[i])) {
      case Switch::kInstance:
        // Without a following argument the switch has no effect.
        if (!has_next) break;
        ++i;
        if (IsValidInstanceName(argv[i])) {
          (void)line.run_list.Append(argv[i]);  // not checked: on a full list the name is dropped unreported
        } else {
          std::fprintf(errors,
                       "Nazev instance \"%s\" byl odmitnut: povolena jsou jen pismena, "
                       "cislice, _ a -.\n",
                       argv[i]);
        }
        break;
      case Switch::kUser:
        // The next argument is taken whatever it looks like: "-u -r" makes "-r" the account and
        // registers nothing.
        if (has_next) line.account = argv[++i];
        break;
      case Switch::kPassword:
        if (has_next) {
          line.password = argv[++i];
          // Wipes the argument in place, so the copy above has to come first.
          std::memset(argv[i], 0, std::strlen(argv[i]));
        }
        break;
      case Switch::kRegister:
        line.mode |= kModeRegister;
        break;
      case Switch::kDeregister:
        line.mode |= kModeDeregister;
        break;
      case Switch::kDhParams: {
        line.mode |= kModeDhParams;
        long long bits = 0;
        // The number is optional: "-g 2048" stores 2048 and steps over it, while in "-g -r"
        // nothing converts and "-r" is left for the next turn.
        if (has_next && std::sscanf(argv[i + 1], "%lld", &bits) == 1) {
          line.dh_bits = bits;
          ++i;
        }
        break;
      }
      case Switch::kWriteMc:
        line.mode |= kModeWriteMc;
        break;
      case Switch::kStart:
        line.mode |= kModeServiceStart;
        line.console_mode = false;
        break;
      case Switch::kRun:
        line.mode |= kModeConsoleRun;
        break;
      case Switch::kCallStack:
        // Switches read before this one stay in the result.
        line.call_stack = true;
        return line;
      case Switch::kUsage:
        line.mode |= kModeUsage;
        break;
      case Switch::kNoConsole:
        line.console_mode = false;
        break;
      case Switch::kNone:
        break;
    }
  }
  return line;
}

void TakeCredentialPassword(CommandLine& line) {
  // An empty "-p" value still counts as a password, because the test asks only whether one is set.
  if (!line.account || line.password) return;
  line.password = ReadCorePasswordCredential();
}

}  // namespace vantorel
