#pragma once
// Preparing the process once before any instance exists, and taking it down
// again at the end of the program entry.
#include <string>
#include <string_view>

namespace vantorel {

// Overrides the base directory (tests run the program against a directory of
// their own).
inline constexpr const char* kBaseDirectoryVariable = "VANTOREL_BASE_DIR";

struct ProgramLocation {
  std::string file_name;       // after the last "/"
  std::string base_directory;  // up to and with the last "/"
};

// Splits the program path at its last "/"; a path without one is the file
// name itself and the base directory is the current directory plus "/".
ProgramLocation LocateProgram(std::string_view program_path);

// Computes the build number, prepares what the process shares (time zone,
// ODBC environment, base directory, library hooks, random seed), puts the
// account into the core-database records when both account and password are
// given, registers the message language "czech" and reads the instances file.
// False when the build date cannot be read.
[[nodiscard]] bool InitializeProcess(const char* program_path, const char* account, const char* password,
                                     bool server_will_run);

// Stops what still runs and releases what InitializeProcess acquired.
void ShutdownProcess();

// Values set by InitializeProcess, read-only afterwards.
const char* BuildNumber();
const char* ProcessProgramFileName();
const std::string& BaseDirectory();

}  // namespace vantorel
