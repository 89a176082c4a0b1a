#pragma once
// The switches of the vantorel program. Each argument after the program path
// is compared as a whole, ignoring case, with "-x" and "/x" forms; the first
// match decides and an argument that matches none is ignored.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "server_core/instances/run_list.h"

namespace vantorel {

// Mode bits.
inline constexpr uint8_t kModeRegister = 0x01;
inline constexpr uint8_t kModeDeregister = 0x02;
inline constexpr uint8_t kModeUsage = 0x04;
inline constexpr uint8_t kModeWriteMc = 0x08;
inline constexpr uint8_t kModeConsoleRun = 0x10;
inline constexpr uint8_t kModeServiceStart = 0x20;
inline constexpr uint8_t kModeDhParams = 0x40;
inline constexpr uint8_t kModeFailed = 0x80;

struct CommandLine {
  uint8_t mode = 0;
  std::optional<std::string> account;
  std::optional<std::string> password;
  int64_t dh_bits = 0;  // 0: not given
  bool console_mode = true;
  bool call_stack = false;  // "-callstack": parsing stopped there
  RunList run_list;         // one record per accepted "-i"
};

// Reads the switches of `argv` (argv[0] is the program path). The password's
// argument is overwritten with zero bytes after it is copied, so that it no
// longer shows in the process's command line. An "-i" name that is not a
// valid instance name is refused with a line on `errors`.
CommandLine ParseCommandLine(int argc, char** argv, std::FILE* errors);

// A registered service is started with "-u" and without "-p": it takes the
// password systemd handed it as a credential, as if given with "-p".
// Nothing changes without an account, with a password, or without the
// credential.
void TakeCredentialPassword(CommandLine& line);

}  // namespace vantorel
