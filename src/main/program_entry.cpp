#include "main/program_entry.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "actions/pdf/pdf_converter.h"
#include "foundation/log/message_compiler_file.h"
#include "foundation/log/message_table.h"
#include "foundation/process/call_stack.h"
#include "foundation/process/crash_handlers.h"
#include "foundation/thread/thread_start.h"
#include "foundation/tls/dh_params.h"
#include "main/instance_run.h"
#include "main/usage.h"
#include "platform/executable_path.h"
#include "platform/heap_top.h"
#include "platform/signal_thread.h"
#include "server/housekeeping/housekeeping_loop.h"
#include "server/instance/instance_hooks.h"
#include "server/instance/instance_service_main.h"
#include "server/instance/sub_service_hosts.h"
#include "server_core/instances/instance_table.h"
#include "server_core/instances/run_list.h"
#include "server_core/process/command_line.h"
#include "server_core/process/on_signal.h"
#include "server_core/process/process_flags.h"
#include "server_core/process/process_init.h"
#include "server_core/process/process_signals.h"
#include "server_core/process/service_name_removal.h"
#include "server_core/process/service_registration.h"
#include "server_core/process/service_unit.h"
#include "server_core/service/service_manager_notice.h"
#include "server_core/service/service_table.h"
#include "services/xslt_engine.h"
#include "web/workers/http_worker.h"

namespace vantorel {
namespace {

constexpr std::size_t kCallStackPrintSize = 4096;
// The housekeeping thread's stack; the thread start raises it to its floor.
constexpr std::size_t kHousekeepingStack = std::size_t{32} * 1024;
constexpr auto kHousekeepingJoinLimit = std::chrono::seconds(60);

[[noreturn]] void PrintCallStackAndExit() {
  char buffer[kCallStackPrintSize] = {};
  NSquemot::FormatCallStack(buffer, sizeof buffer, 0);
  std::fputs(buffer, stdout);
  std::fflush(stdout);
  std::exit(0);
}

// Loads the table of every registered language and writes its message
// compiler source into the base directory.
uint8_t WriteMessageCompilerFiles() {
  const std::string& base = BaseDirectory();
  bool loaded = true;
  for (uint8_t index = 0; NSquemot::MessageLanguageName(index) != nullptr; ++index) {
    if (NSquemot::LoadMessageTable(index, base) != 0) loaded = false;
  }
  uint8_t failed = 0;
  if (!loaded) {
    std::printf("Soubor chyb se nepodarilo nacist.\n");
    failed = kModeFailed;
  } else {
    bool written = true;
    for (uint8_t index = 0; NSquemot::MessageLanguageName(index) != nullptr; ++index) {
      if (NSquemot::WriteMessageCompilerFile(index, base) != 0) written = false;
    }
    if (written) {
      std::printf("MC soubor byl radne zapsan.\n");
    } else {
      std::printf("MC soubor se nepodarilo zapsat.\n");
      failed = kModeFailed;
    }
  }
  NSquemot::UnloadMessageTables();
  return failed;
}

// The outcome line, then what the registration wrote or removed, or why it
// could not, one line each.
void PrintRegistration(const char* outcome, const std::string& note) {
  std::printf("%s", outcome);
  if (!note.empty()) std::printf("\n%s\n", note.c_str());
}

uint8_t RegisterServices(CommandLine& line) {
  const char* account = line.account ? line.account->c_str() : nullptr;
  const char* password = line.password ? line.password->c_str() : nullptr;
  uint8_t failed = 0;
  std::string note;
  if (line.run_list.empty()) {
    // Without "-i" reading the instances file has registered what was
    // missing: every instance it names must now be registered. One that is
    // not is registered here once more, which tells why it cannot be.
    std::string registered;
    const InstanceTable& table = ProcessInstanceTable();
    for (uint16_t index = 0; index < table.count(); ++index) {
      const std::optional<std::string>& name = table.slot(index).name;
      const char* instance = name ? name->c_str() : nullptr;
      if (CheckInstanceService(instance)) {
        registered += (registered.empty() ? "" : ", ") + ServiceBaseName(instance);
      } else if (!InstallInstanceService(instance, account, password, &note)) {
        failed = kModeFailed;
      }
    }
    if (!registered.empty()) {
      note = "Registrovano v " + UnitDirectory() + "/" + kServiceUnitName + ": " + registered +
             (note.empty() ? "" : "\n" + note);
    }
  }
  for (const RunRecord& record : line.run_list) {
    if (!InstallInstanceService(InstanceNameOfService(record), account, password, &note)) {
      failed = kModeFailed;
    }
  }
  PrintRegistration(failed ? "Sluzbu se nepodarilo zaregistrovat." : "Sluzba byla radne zaregistrovana.", note);
  return failed;
}

uint8_t DeregisterServices(CommandLine& line) {
  if (line.run_list.empty()) (void)line.run_list.PushFront(nullptr);  // an empty list is far from full
  uint8_t failed = 0;
  std::string note;
  for (const RunRecord& record : line.run_list) {
    if (!UninstallService(InstanceNameOfService(record), kDeregisterSuffixCount, kDeregisterSuffixes, &note)) {
      failed = kModeFailed;
    }
  }
  PrintRegistration(failed ? "Sluzbu se nepodarilo deregistrovat." : "Sluzba byla radne deregistrovana.", note);
  return failed;
}

// A failed generation is reported but leaves the exit code alone.
void GenerateDhParameters(const CommandLine& line) {
  std::printf("Zahajuji generovani DH parametru...");
  std::fflush(stdout);
  bool generated = false;
  if (line.dh_bits != 0) {
    generated = line.dh_bits >= NSquemot::kMinimumDhBits && line.dh_bits <= INT32_MAX &&
                NSquemot::GenerateDhParams(static_cast<int>(line.dh_bits), NSquemot::kDhGenerator, true) != nullptr;
  } else {
    generated = NSquemot::EnsureDhParams(false);
  }
  std::printf(generated ? "hotovo." : "selhalo.");
}

// The console run: the default instance first when the table has its slot,
// then the instances named with "-i".
void ConsoleRun(RunList& run_list) {
  // Not checked: on a full list the default instance is left out unreported.
  if (ProcessInstanceTable().HasDefaultSlot()) (void)run_list.PushFront(nullptr);
  RunInstances(run_list);
}

// Service mode: the housekeeping loop runs on a thread of its own; the
// service table stands in for the dispatcher's, each slot's main service
// running on a thread of its own until all have ended. The loop then has a
// minute to notice that no instance is left. False when the loop's thread
// could not be started (no instance could then start).
bool ServiceRun() {
  NSquemot::ThreadHandle housekeeping = NSquemot::StartThreadEx(kHousekeepingStack, HousekeepingLoop, nullptr);
  if (!housekeeping) {
    std::fprintf(stderr, "Vlakno udrzby se nepodarilo spustit.\n");
    return false;
  }
  const InstanceTable& table = ProcessInstanceTable();
  ServiceTable services = MakeServiceTable(table.count());
  const ServiceMainProcedures procedures{InstanceServiceMainEntry, MailSyncServiceMainEntry};
  for (uint16_t i = 0; i < table.count(); ++i) FillServiceTableEntry(services, table, i, &procedures, false);
  NSquemot::ProcessServiceManagerNotice().ExpectMainServices(MainServiceNames(services));
  RunServiceTable(services);
  for (uint16_t i = 0; i < table.count(); ++i) FillServiceTableEntry(services, table, i, nullptr, true);
  // A loop still running at the limit is left to the process's end.
  (void)housekeeping.Wait(kHousekeepingJoinLimit);
  return true;
}

}  // namespace

int ProgramEntry(int argc, char** argv) {
  NSquemot::KeepHeapTop();
  uint8_t failed = 0;
  if (!NSquemot::InstallCrashHandlers()) {
    std::fprintf(stderr, "Obsluhu padu programu se nepodarilo nainstalovat.\n");
    failed = kModeFailed;
  }
  ProcessFlags().fetch_or(kProcessConsoleMode);

  CommandLine line = ParseCommandLine(argc, argv, stderr);
  if (line.call_stack) PrintCallStackAndExit();
  TakeCredentialPassword(line);
  if ((line.mode & kModeRegister) != 0 && line.run_list.empty()) line.console_mode = false;
  if (!line.console_mode) ProcessFlags().fetch_and(static_cast<uint8_t>(~kProcessConsoleMode));

  const bool server_will_run = (line.mode & (kModeConsoleRun | kModeServiceStart)) != 0;
  // Signals go to the signal thread only; they are blocked before any other
  // thread starts so that every later thread inherits the mask. A server
  // that could not be stopped by a signal does not run.
  bool signals_ready = true;
  if (server_will_run && !BlockProcessSignals()) {
    std::fprintf(stderr, "Signaly procesu se nepodarilo zablokovat.\n");
    signals_ready = false;
    failed = kModeFailed;
  }

  const std::string program_path = NSquemot::ExecutablePath(argc > 0 ? argv[0] : nullptr);
  const char* account = line.account ? line.account->c_str() : nullptr;
  const char* password = line.password ? line.password->c_str() : nullptr;
  auto mode = static_cast<uint8_t>(line.mode | failed);
  // The XSLT engine's report function and defaults are one for the process:
  // set before any thread can compile or transform.
  PrepareXsltEngine();
  // The process start starts the first connection worker and the shutdown
  // waits for the last one.
  InstallProcessHttpWorkers();
  // The process start starts the PDF converter's thread and the stop ends it.
  InstallProcessPdfConverter();
  if (!InitializeProcess(program_path.c_str(), account, password, server_will_run)) {
    std::printf("Vantorel se nepodarilo inicializovat.");
    mode |= kModeFailed;
  } else {
    if ((mode & kModeWriteMc) != 0) mode |= WriteMessageCompilerFiles();

    if ((mode & (kModeRegister | kModeDeregister)) == (kModeRegister | kModeDeregister)) {
      PrintUsage();
      std::printf("Neni mozne zaroven registrovat i deregistrovat sluzbu.\n");
      mode |= kModeFailed;
    } else if ((mode & kModeRegister) != 0) {
      mode |= RegisterServices(line);
    } else if ((mode & kModeDeregister) != 0) {
      mode |= DeregisterServices(line);
    } else if ((mode & kModeDhParams) != 0) {
      GenerateDhParameters(line);
    }

    if (server_will_run) {
      InstallInstanceSignals();
      NSquemot::SignalThread signal_thread;
      // A failed block was reported above.
      const bool signal_thread_started = signals_ready && StartProcessSignalThread(signal_thread, OnSignal);
      if (signals_ready && !signal_thread_started) {
        std::fprintf(stderr, "Vlakno pro signaly se nepodarilo spustit.\n");
        mode |= kModeFailed;
      }
      if (signal_thread_started && (mode & kModeConsoleRun) != 0) {
        ConsoleRun(line.run_list);
      } else if (signal_thread_started && !ServiceRun()) {
        mode |= kModeFailed;
      }
      signal_thread.Stop();
    } else if ((mode & kModeUsage) != 0) {
      PrintUsage();
    }
  }

  ShutdownProcess();
  std::fflush(stdout);
  return (mode & kModeFailed) != 0 ? 1 : 0;
}

}  // namespace vantorel
