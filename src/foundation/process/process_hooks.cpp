/*
 * Keeps one copy of the host program's callbacks and asks them anew at each query.
 */
#include "foundation/process/process_hooks.h"

namespace NSquemot {
namespace {

// Written once by InstallProcessHooks before other threads start; read-only
// afterwards.
ProcessHooks& InstalledHooks() {
  static ProcessHooks hooks;
  return hooks;
}

}  // namespace

// Replaces the whole set, so a member left null in a later call goes back to its default answer.
void InstallProcessHooks(const ProcessHooks& hooks) { InstalledHooks() = hooks; }

const char* ProductWord() {
  const ProcessHooks& hooks = InstalledHooks();
  return hooks.product_word ? hooks.product_word() : "";
}

const char* ProgramFileName() {
  const ProcessHooks& hooks = InstalledHooks();
  return hooks.program_file_name ? hooks.program_file_name() : "";
}

bool IsConsoleMode() {
  const ProcessHooks& hooks = InstalledHooks();
  return hooks.is_console_mode ? hooks.is_console_mode() : false;
}

}  // namespace NSquemot
