#pragma once
// Registration of the instances as services of the system. The whole process
// is one systemd unit, "vantorel.service", that names every registered
// service (main and mail-synchronisation service of each instance); an
// instance's service counts as installed while the unit names it. The unit
// starts the program with "-start" and, when an account was registered, with
// "-u <account>"; the account's password is kept in a root-only credential
// file that systemd hands to the process.
#include <cstddef>
#include <iterator>
#include <string>

namespace vantorel {

// Where the unit and the credential file go; tests point both elsewhere.
inline constexpr const char* kUnitDirectoryVariable = "VANTOREL_UNIT_DIR";
inline constexpr const char* kCredentialDirectoryVariable = "VANTOREL_CREDENTIAL_DIR";
inline constexpr const char* kDefaultUnitDirectory = "/etc/systemd/system";
inline constexpr const char* kDefaultCredentialDirectory = "/etc/vantorel";

// Service-name suffixes (without the underscore) of one instance: those that
// are registered, and those that deregistering removes. An empty entry
// repeats the previous name.
inline constexpr const char* kRegisterSuffixes[] = {nullptr, "MailSync"};
inline constexpr const char* kDeregisterSuffixes[] = {nullptr, "MailSync", "SMSServer", nullptr};
inline constexpr std::size_t kRegisterSuffixCount = std::size(kRegisterSuffixes);
inline constexpr std::size_t kDeregisterSuffixCount = std::size(kDeregisterSuffixes);

std::string UnitDirectory();
std::string CredentialDirectory();

// True when the unit names the instance's main service (null: the default
// instance).
bool IsServiceInstalled(const char* instance_name);

// Registers the instance's main and mail-synchronisation service, after
// removing an earlier registration of them. `extra_arguments` (none: the
// unit's earlier ones stay) follow "-start" on the unit's command line; they
// carry the core-database account, whose password the unit then loads as a
// credential. False, with the unit unchanged, when the names are still
// registered because the unit runs, or when the unit cannot be written.
//
// Each registration call adds to `note` (when given) lines for the console:
// the files it wrote or removed, or why it could not.
[[nodiscard]] bool InstallService(const char* instance_name, const char* extra_arguments, std::string* note = nullptr);

// Removes the instance's service names of the `count` entries of `suffixes`
// (see RemoveServiceNames); removing the last name removes the unit and the
// credential file. False when a name stays because the unit runs, when the
// unit cannot be read or changed, or when there is no unit and not even its
// directory.
[[nodiscard]] bool UninstallService(const char* instance_name, std::size_t count, const char* const* suffixes,
                                    std::string* note = nullptr);

// InstallService for the instance; with both an account and a password the
// unit starts the program with "-u <account>" and the password replaces the
// credential file. An account holding control characters is refused.
[[nodiscard]] bool InstallInstanceService(const char* instance_name, const char* account, const char* password,
                                          std::string* note = nullptr);

// UninstallService with the deregistering suffixes.
[[nodiscard]] bool UninstallInstanceService(const char* instance_name, std::string* note = nullptr);

// True when the instance's main service is installed.
bool CheckInstanceService(const char* instance_name);

}  // namespace vantorel
