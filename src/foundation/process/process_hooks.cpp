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

void InstallProcessHooks(const ProcessHooks& hooks) { InstalledHooks() = hooks; }

const char* ProductWord() {
  const ProcessHooks& hooks = InstalledHooks();
  return hooks.productWord ? hooks.productWord() : "";
}

const char* ProgramFileName() {
  const ProcessHooks& hooks = InstalledHooks();
  return hooks.programFileName ? hooks.programFileName() : "";
}

bool IsConsoleMode() {
  const ProcessHooks& hooks = InstalledHooks();
  return hooks.isConsoleMode ? hooks.isConsoleMode() : false;
}

}  // namespace NSquemot
