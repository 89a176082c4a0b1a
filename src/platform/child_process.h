#pragma once
// Running a helper program as a child process, without a shell, and reading
// what it writes to its standard output.
#include <string>
#include <vector>

namespace NSquemot {

// Runs `arguments` (the first is the program, looked up on the PATH) with
// standard input from /dev/null and standard error inherited, and collects
// its standard output into `output`. Answers the child's exit status, or -1
// when it could not be started or did not end normally.
int RunChildProcess(const std::vector<std::string>& arguments, std::string& output);

}  // namespace NSquemot
