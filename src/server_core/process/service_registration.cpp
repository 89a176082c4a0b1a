/*
 * Registers instances as services by editing one systemd unit file: an operation loads it into a
 * ServiceUnit, changes the service names in memory, then writes or deletes the file and has
 * systemd reload. The file is itself the record of what is registered, so the installed check
 * parses it too. InstallUnit and UninstallService do the work for the instance-level calls.
 * Directories are read from the environment on each call, and the program path needs
 * InitializeProcess to have run.
 */
#include "server_core/process/service_registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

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

// An empty variable counts as unset. Trailing slashes go because callers join with "/":
// "/tmp/units//" becomes "/tmp/units", while a lone "/" is kept.
std::string DirectoryFromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  std::string directory = value != nullptr && *value != '\0' ? value : fallback;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

std::string UnitPath() { return UnitDirectory() + "/" + kServiceUnitName; }

// Adds a line to the console note of a registration call (when one is
// asked for).
void Say(std::string* note, const std::string& line) {
  if (note == nullptr) return;
  if (!note->empty()) note->push_back('\n');
  note->append(line);
}

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string ProgramPath() { return BaseDirectory() + ProcessProgramFileName(); }

// The unit as it stands; an empty one when there is none. False (said in
// `note`) when it exists but cannot be read.
bool LoadUnit(ServiceUnit& unit, bool& exists, std::string* note = nullptr) {
  unit = ServiceUnit();
  exists = false;
  const int fd = ::open(UnitPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // No file is the normal state before the first registration, so this succeeds with an empty
    // unit and `exists` false.
    if (error == ENOENT) return true;
    Say(note, UnitPath() + ": " + ErrorText(error));
    return false;
  }
  exists = true;
  std::string text;
  char block[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, block, sizeof block)) != 0) {
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      ::close(fd);
      Say(note, UnitPath() + ": " + ErrorText(error));
      return false;
    }
    text.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  unit = ParseServiceUnit(text);
  return true;
}

bool StoreUnit(const ServiceUnit& unit, std::string* note) {
  const std::string program = ProgramPath();
  // The unit is line-based: a newline in the path would end the ExecStart line early and turn the
  // rest into a line of its own.
  if (HasControlCharacter(program)) {
    Say(note, "Cesta programu obsahuje ridici znaky: " + UnitPath() + " nebyl zapsan.");
    return false;
  }
  const std::string text = FormatServiceUnit(unit, program, CredentialDirectory());
  const int error = NSquemot::WriteFileAtomically(UnitPath(), text, kUnitFileMode);
  if (error != 0) {
    Say(note, UnitPath() + ": " + ErrorText(error));
    return false;
  }
  Say(note, "Zapsano: " + UnitPath());
  return true;
}

// The last name gone, neither the unit nor its credential has a purpose.
bool RemoveUnit(std::string* note) {
  // A unit that is already gone counts as removed, so the credential file is still cleaned up.
  if (::unlink(UnitPath().c_str()) != 0 && errno != ENOENT) {
    Say(note, UnitPath() + ": " + ErrorText(errno));
    return false;
  }
  Say(note, "Odstraneno: " + UnitPath());
  if (RemoveCorePasswordFile(CredentialDirectory())) return true;
  Say(note, "Soubor s heslem v " + CredentialDirectory() + " se nepodarilo odstranit.");
  return false;
}

// InstallService; with `password`, the credential file is replaced just
// before the unit is written.
bool InstallUnit(const char* instance_name, const char* extra_arguments, const char* password, std::string* note) {
  ServiceUnit unit;
  bool exists = false;
  if (!LoadUnit(unit, exists, note)) return false;
  // An earlier registration goes first. Names of a running unit stay, and
  // registering them again then fails below.
  (void)RemoveServiceNames(unit, instance_name, kRegisterSuffixCount, kRegisterSuffixes, ProbeServiceUnitState);

  const std::string base = ServiceBaseName(instance_name);
  const std::string names[] = {base, base + "_" + kRegisterSuffixes[1]};
  for (const std::string& name : names) {
    // A name still present was kept because the unit is neither inactive nor failed. For the
    // instance "test" the names are "vantorel_test" and "vantorel_test_MailSync"; either one ends
    // the registration before anything is written.
    if (unit.Names(name)) {
      Say(note, "Jednotka " + UnitPath() + " bezi a uz obsahuje sluzbu " + name + ".");
      return false;
    }
  }
  unit.service_names.insert(unit.service_names.end(), std::begin(names), std::end(names));
  // Null keeps the arguments parsed from the existing ExecStart line, so registering a second
  // instance without an account retains the one registered earlier.
  if (extra_arguments != nullptr) unit.extra_arguments = extra_arguments;

  if (password != nullptr) {
    if (!WriteCorePasswordFile(CredentialDirectory(), password)) {
      Say(note, "Soubor s heslem v " + CredentialDirectory() + " se nepodarilo zapsat.");
      return false;
    }
    Say(note, "Zapsano: heslo v " + CredentialDirectory());
  }
  if (!StoreUnit(unit, note)) return false;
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
  // Also false when the unit cannot be read; the mail-synchronisation name is not looked at.
  return LoadUnit(unit, exists) && unit.Names(ServiceBaseName(instance_name));
}

bool InstallService(const char* instance_name, const char* extra_arguments, std::string* note) {
  return InstallUnit(instance_name, extra_arguments, nullptr, note);
}

bool UninstallService(const char* instance_name, std::size_t count, const char* const* suffixes, std::string* note) {
  ServiceUnit unit;
  bool exists = false;
  if (!LoadUnit(unit, exists, note)) return false;
  if (!exists) {
    // Without its directory there is no place where a unit could be: the
    // service manager is missing or the directory is wrong.
    struct stat directory {};
    // Gives 0 for a directory, ENOTDIR for another kind of file and the stat error otherwise. With
    // 0, nothing is registered and the removal counts as done.
    const int error = ::stat(UnitDirectory().c_str(), &directory) != 0 ? errno
                      : S_ISDIR(directory.st_mode)                     ? 0
                                                                       : ENOTDIR;
    if (error != 0) {
      Say(note, UnitDirectory() + ": " + ErrorText(error));
      return false;
    }
    Say(note, "Jednotka " + UnitPath() + " neexistuje, neni co odebrat.");
    return true;
  }
  // RemoveServiceNames answers true both when it removed names and when the unit held none of
  // them, so the count tells whether the file has to change.
  const std::size_t names_before = unit.service_names.size();
  const bool result = RemoveServiceNames(unit, instance_name, count, suffixes, ProbeServiceUnitState);
  if (!result) Say(note, "Jednotka " + UnitPath() + " bezi, jeji sluzby zustavaji.");
  if (unit.service_names.size() == names_before) {
    if (result) Say(note, "Jednotka " + UnitPath() + " sluzbu " + ServiceBaseName(instance_name) + " neobsahuje.");
    return result;
  }
  // A partial removal is stored too: if the unit's state changed between two names, the removed
  // one is written out while the answer stays false.
  const bool changed = unit.service_names.empty() ? RemoveUnit(note) : StoreUnit(unit, note);
  ReloadSystemdUnits();
  return result && changed;
}

bool InstallInstanceService(const char* instance_name, const char* account, const char* password, std::string* note) {
  // An account without a password, or the reverse, is treated as neither: registration goes ahead
  // and the earlier arguments and credential stay.
  if (account == nullptr || password == nullptr) return InstallUnit(instance_name, nullptr, nullptr, note);
  if (HasControlCharacter(account)) {
    Say(note, "Ucet obsahuje ridici znaky.");
    return false;
  }
  // Quoting keeps the account a single literal word on the command line: a%b is written as "a%%b".
  // The quoted form is what the unit stores, so later load and store rounds must not quote it
  // again.
  const std::string extra_arguments = "-u " + QuoteForSystemd(account);
  return InstallUnit(instance_name, extra_arguments.c_str(), password, note);
}

bool UninstallInstanceService(const char* instance_name, std::string* note) {
  return UninstallService(instance_name, kDeregisterSuffixCount, kDeregisterSuffixes, note);
}

bool CheckInstanceService(const char* instance_name) { return IsServiceInstalled(instance_name); }

}  // namespace vantorel
