#pragma once
// What the in-house library asks of the program that hosts it: the product
// word (event-log source, service names), the program's file name and
// whether the process runs on a console. The program installs its answers
// once at start, before any other thread runs.
namespace NSquemot {

struct ProcessHooks {
  const char* (*product_word)() = nullptr;
  const char* (*program_file_name)() = nullptr;
  bool (*is_console_mode)() = nullptr;
};

void InstallProcessHooks(const ProcessHooks& hooks);

// The installed answers; "" and false while none is installed.
const char* ProductWord();
const char* ProgramFileName();
bool IsConsoleMode();

}  // namespace NSquemot
