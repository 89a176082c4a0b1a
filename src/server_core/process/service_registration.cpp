#include "server_core/process/service_registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/atomic_file_write.h"
#include "server_core/process/core_password_file.h"
#include "server_core/process/process_init.h"
#include "server_core/process/service_name_removal.h"
#include "server_core/process/service_unit.h"
#include "server_core/process/unit_state_probe.h"

namespace vantorel {
namespace {

// Units are read by everyone; the secrets are in the credential file.
constexpr mode_t kUnitFileMode = 0644;

std::string DirectoryFromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  std::string directory = value != nullptr && *value != '\0' ? value : fallback;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

std::string UnitPath() { return UnitDirectory() + "/" + kServiceUnitName; }

std::string ProgramPath() { return BaseDirectory() + ProcessProgramFileName(); }

// The unit as it stands; an empty one when there is none. False when it
// exists but cannot be read.
bool LoadUnit(ServiceUnit& unit, bool& exists) {
  unit = ServiceUnit();
  exists = false;
  const int fd = ::open(UnitPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  exists = true;
  std::string text;
  char block[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, block, sizeof block)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    text.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  unit = ParseServiceUnit(text);
  return true;
}

bool StoreUnit(const ServiceUnit& unit) {
  const std::string program = ProgramPath();
  if (HasControlCharacter(program)) return false;
  const std::string text = FormatServiceUnit(unit, program, CredentialDirectory());
  return NSquemot::WriteFileAtomically(UnitPath(), text, kUnitFileMode) == 0;
}

// The last name gone, neither the unit nor its credential has a purpose.
bool RemoveUnit() {
  if (::unlink(UnitPath().c_str()) != 0 && errno != ENOENT) return false;
  return RemoveCorePasswordFile(CredentialDirectory());
}

// InstallService; with `password`, the credential file is replaced just
// before the unit is written.
bool InstallUnit(const char* instance_name, const char* extra_arguments, const char* password) {
  ServiceUnit unit;
  bool exists = false;
  if (!LoadUnit(unit, exists)) return false;
  // An earlier registration goes first. Names of a running unit stay, and
  // registering them again then fails below.
  (void)RemoveServiceNames(unit, instance_name, kRegisterSuffixCount, kRegisterSuffixes, ProbeServiceUnitState);

  const std::string base = ServiceBaseName(instance_name);
  const std::string names[] = {base, base + "_" + kRegisterSuffixes[1]};
  for (const std::string& name : names) {
    if (unit.Names(name)) return false;
  }
  unit.service_names.insert(unit.service_names.end(), std::begin(names), std::end(names));
  if (extra_arguments != nullptr) unit.extra_arguments = extra_arguments;

  if (password != nullptr && !WriteCorePasswordFile(CredentialDirectory(), password)) return false;
  if (!StoreUnit(unit)) return false;
  ReloadSystemdUnits();
  return true;
}

}  // namespace

std::string UnitDirectory() { return DirectoryFromEnvironment(kUnitDirectoryVariable, kDefaultUnitDirectory); }

std::string CredentialDirectory() {
  return DirectoryFromEnvironment(kCredentialDirectoryVariable, kDefaultCredentialDirectory);
}

bool IsServiceInstalled(const char* instance_name) {
  ServiceUnit unit;
  bool exists = false;
  return LoadUnit(unit, exists) && unit.Names(ServiceBaseName(instance_name));
}

bool InstallService(const char* instance_name, const char* extra_arguments) {
  return InstallUnit(instance_name, extra_arguments, nullptr);
}

bool UninstallService(const char* instance_name, std::size_t count, const char* const* suffixes) {
  ServiceUnit unit;
  bool exists = false;
  if (!LoadUnit(unit, exists)) return false;
  if (!exists) return true;
  const std::size_t names_before = unit.service_names.size();
  const bool result = RemoveServiceNames(unit, instance_name, count, suffixes, ProbeServiceUnitState);
  if (unit.service_names.size() == names_before) return result;
  const bool changed = unit.service_names.empty() ? RemoveUnit() : StoreUnit(unit);
  ReloadSystemdUnits();
  return result && changed;
}

bool InstallInstanceService(const char* instance_name, const char* account, const char* password) {
  if (account == nullptr || password == nullptr) return InstallUnit(instance_name, nullptr, nullptr);
  if (HasControlCharacter(account)) return false;
  const std::string extra_arguments = "-u " + QuoteForSystemd(account);
  return InstallUnit(instance_name, extra_arguments.c_str(), password);
}

bool UninstallInstanceService(const char* instance_name) {
  return UninstallService(instance_name, kDeregisterSuffixCount, kDeregisterSuffixes);
}

bool CheckInstanceService(const char* instance_name) { return IsServiceInstalled(instance_name); }

}  // namespace vantorel
