#include "server_core/process/process_init.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "database/odbc/odbc_environment.h"
#include "foundation/log/message_table.h"
#include "foundation/process/process_hooks.h"
#include "foundation/text/utf.h"
#include "foundation/tls/dh_params.h"
#include "foundation/tls/tls_init.h"
#include "server_core/core_database/role_account_table.h"
#include "server_core/instances/instance_table.h"
#include "server_core/instances/instances_file.h"
#include "server_core/process/build_number.h"
#include "server_core/process/core_db_params.h"
#include "server_core/process/http_worker_hooks.h"
#include "server_core/process/on_signal.h"
#include "server_core/process/pdf_converter_hooks.h"
#include "server_core/process/process_flags.h"

namespace vantorel {
namespace {

// Set once by InitializeProcess on the main thread before any other thread
// starts; read-only until ShutdownProcess.
struct ProcessValues {
  char build_number[kBuildNumberSize] = {};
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
const char* ProgramFileNameHook() { return Values().location.file_name.c_str(); }
bool ConsoleModeHook() { return IsProcessConsoleMode(); }

void WipeSecret(std::optional<std::u16string>& secret) {
  if (!secret) return;
  volatile char16_t* p = secret->data();
  for (std::size_t i = 0; i < secret->size(); ++i) p[i] = 0;
  secret.reset();
}

}  // namespace

ProgramLocation LocateProgram(std::string_view program_path) {
  const std::size_t slash = program_path.rfind('/');
  if (slash == std::string_view::npos) {
    return {std::string(program_path), CurrentDirectory() + "/"};
  }
  return {std::string(program_path.substr(slash + 1)), std::string(program_path.substr(0, slash + 1))};
}

bool InitializeProcess(const char* program_path, const char* account, const char* password, bool server_will_run) {
  ProcessValues& values = Values();
  if (!ComputeBuildNumber(__DATE__, values.build_number)) return false;

  tzset();

  std::atomic<uint8_t>& flags = ProcessFlags();
  // Without an environment every later connection attempt fails and logs why.
  if (PrepareProcessOdbcEnvironment()) {
    flags.fetch_or(kProcessOdbcReady, std::memory_order_acq_rel);
  }

  values.location = LocateProgram(program_path != nullptr ? program_path : "");
  if (const char* base = std::getenv(kBaseDirectoryVariable); base != nullptr && *base != '\0') {
    values.location.base_directory = base;
    if (values.location.base_directory.back() != '/') values.location.base_directory += '/';
  }

  const bool start_sockets = (flags.load(std::memory_order_acquire) & kProcessSocketsReady) == 0;
  if (NSquemot::InitNetworkAndTls(values.location.base_directory, start_sockets)) {
    flags.fetch_or(kProcessSocketsReady, std::memory_order_acq_rel);
  } else {
    flags.fetch_and(static_cast<uint8_t>(~kProcessSocketsReady), std::memory_order_acq_rel);
  }
  // A refused parameter file is skipped; the others load.
  (void)NSquemot::LoadDhParamFiles();

  NSquemot::InstallProcessHooks({ProductWordHook, ProgramFileNameHook, ConsoleModeHook});
  // Grants to role accounts name the logins of the process's table.
  InstallProcessRoleAccountLookup();

  std::srand(static_cast<unsigned>(std::time(nullptr)));

  // The web sites that open later find a worker waiting for the accept turn.
  // A worker that cannot start takes its count back, so the shutdown does
  // not wait for it.
  if (server_will_run && InstalledHttpWorkerHooks().start_first != nullptr) {
    (void)InstalledHttpWorkerHooks().start_first();
  }
  // Without the converter every PDF job is refused and says why; the server
  // runs on.
  if (server_will_run && InstalledPdfConverterHooks().start != nullptr) (void)InstalledPdfConverterHooks().start();

  if (account != nullptr && password != nullptr) {
    values.account = NSquemot::ToUtf16(account);
    values.password = NSquemot::ToUtf16(password);
    CoreDbParams().UseServiceAccount(*values.account, *values.password);
    CoreServerParams().UseServiceAccount(*values.account, *values.password);
  }

  NSquemot::RegisterMessageLanguage("czech");

  return LoadInstancesFile(ProcessInstanceTable(), values.location.base_directory, !IsProcessConsoleMode(), account,
                           password, stderr);
}

void ShutdownProcess() {
  OnSignal(0);
  StopHttpWorkersAndWait();
  ProcessValues& values = Values();
  ProcessInstanceTable().Clear();
  WipeSecret(values.account);
  WipeSecret(values.password);
  NSquemot::UnloadMessageTables();
  NSquemot::DhParamCache::Instance().Clear();
  ReleaseProcessOdbcEnvironment();
  ProcessFlags().fetch_and(static_cast<uint8_t>(~kProcessOdbcReady), std::memory_order_acq_rel);
}

const char* BuildNumber() { return Values().build_number; }
const char* ProcessProgramFileName() { return Values().location.file_name.c_str(); }
const std::string& BaseDirectory() { return Values().location.base_directory; }

}  // namespace vantorel
