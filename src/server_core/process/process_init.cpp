#include "server_core/process/process_init.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "database/odbc/odbc_environment.h"
#include "foundation/tls/dh_params.h"
#include "foundation/log/message_table.h"
#include "foundation/process/process_hooks.h"
#include "foundation/tls/tls_init.h"
#include "foundation/text/utf.h"
#include "server_core/process/build_number.h"
#include "server_core/process/core_db_params.h"
#include "server_core/instances/instance_table.h"
#include "server_core/instances/instances_file.h"
#include "server_core/process/on_signal.h"
#include "server_core/process/process_flags.h"

namespace vantorel {
namespace {

// Set once by InitializeProcess on the main thread before any other thread
// starts; read-only until ShutdownProcess.
struct ProcessValues {
  char buildNumber[kBuildNumberSize] = {};
  ProgramLocation location;
  std::optional<std::u16string> account;
  std::optional<std::u16string> password;
};

ProcessValues& Values() {
  static ProcessValues values;
  return values;
}

std::string CurrentDirectory() {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  return buffer;
}

const char* ProductWordHook() { return kProductWord; }
const char* ProgramFileNameHook() { return Values().location.fileName.c_str(); }
bool ConsoleModeHook() { return IsProcessConsoleMode(); }

void WipeSecret(std::optional<std::u16string>& secret) {
  if (!secret) return;
  volatile char16_t* p = secret->data();
  for (std::size_t i = 0; i < secret->size(); ++i) p[i] = 0;
  secret.reset();
}

}  // namespace

ProgramLocation LocateProgram(std::string_view programPath) {
  const std::size_t slash = programPath.rfind('/');
  if (slash == std::string_view::npos) {
    return {std::string(programPath), CurrentDirectory() + "/"};
  }
  return {std::string(programPath.substr(slash + 1)), std::string(programPath.substr(0, slash + 1))};
}

bool InitializeProcess(const char* programPath, const char* account, const char* password,
                       bool serverWillRun) {
  (void)serverWillRun;
  ProcessValues& values = Values();
  if (!ComputeBuildNumber(__DATE__, values.buildNumber)) return false;

  tzset();

  std::atomic<uint8_t>& flags = ProcessFlags();
  // Without an environment every later connection attempt fails and logs why.
  if (PrepareProcessOdbcEnvironment()) {
    flags.fetch_or(kProcessOdbcReady, std::memory_order_acq_rel);
  }

  values.location = LocateProgram(programPath != nullptr ? programPath : "");
  if (const char* base = std::getenv(kBaseDirectoryVariable); base != nullptr && *base != '\0') {
    values.location.baseDirectory = base;
    if (values.location.baseDirectory.back() != '/') values.location.baseDirectory += '/';
  }

  const bool startSockets = (flags.load(std::memory_order_acquire) & kProcessSocketsReady) == 0;
  if (NSquemot::InitNetworkAndTls(values.location.baseDirectory, startSockets)) {
    flags.fetch_or(kProcessSocketsReady, std::memory_order_acq_rel);
  } else {
    flags.fetch_and(static_cast<uint8_t>(~kProcessSocketsReady), std::memory_order_acq_rel);
  }
  // A refused parameter file is skipped; the others load.
  (void)NSquemot::LoadDhParamFiles();

  NSquemot::InstallProcessHooks({ProductWordHook, ProgramFileNameHook, ConsoleModeHook});

  std::srand(static_cast<unsigned>(std::time(nullptr)));

  if (account != nullptr && password != nullptr) {
    values.account = NSquemot::ToUtf16(account);
    values.password = NSquemot::ToUtf16(password);
    CoreDbParams().UseServiceAccount(*values.account, *values.password);
    CoreServerParams().UseServiceAccount(*values.account, *values.password);
  }

  NSquemot::RegisterMessageLanguage("czech");

  return LoadInstancesFile(ProcessInstanceTable(), values.location.baseDirectory,
                           !IsProcessConsoleMode(), account, password, stderr);
}

void ShutdownProcess() {
  OnSignal(0);
  ProcessValues& values = Values();
  ProcessInstanceTable().Clear();
  WipeSecret(values.account);
  WipeSecret(values.password);
  NSquemot::UnloadMessageTables();
  NSquemot::DhParamCache::Instance().Clear();
  ReleaseProcessOdbcEnvironment();
  ProcessFlags().fetch_and(static_cast<uint8_t>(~kProcessOdbcReady), std::memory_order_acq_rel);
}

const char* BuildNumber() { return Values().buildNumber; }
const char* ProcessProgramFileName() { return Values().location.fileName.c_str(); }
const std::string& BaseDirectory() { return Values().location.baseDirectory; }

}  // namespace vantorel
