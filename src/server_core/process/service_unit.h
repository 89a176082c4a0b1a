#pragma once
// The systemd unit that registers the whole process, with every service name
// of every registered instance, as one service.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

inline constexpr const char* kServiceUnitName = "vantorel.service";
// The credential the unit hands to the process: the core-database password.
inline constexpr const char* kCorePasswordCredential = "core-password";

struct ServiceUnit {
  // The registered service names (main and mail-synchronisation service of
  // each instance), in registration order.
  std::vector<std::string> service_names;
  // What follows " -start" on the command line: the core-database account.
  // With it, the unit loads the core-database password as a credential.
  std::optional<std::string> extra_arguments;

  bool Names(std::string_view service_name) const;
};

// `text` as one word of a systemd command line: in double quotes, with
// `"` and `\` escaped by a backslash and `%` and `$` doubled, so that systemd
// neither splits it nor expands specifiers or variables in it.
std::string QuoteForSystemd(std::string_view text);

// Control characters cannot be written into a unit line.
bool HasControlCharacter(std::string_view text);

// The unit's text; `program_path` is the program the unit starts, and the
// credential is loaded from `credential_directory`.
std::string FormatServiceUnit(const ServiceUnit& unit, std::string_view program_path,
                              std::string_view credential_directory);

// Reads back the service names and the extra arguments of a unit written by
// FormatServiceUnit.
ServiceUnit ParseServiceUnit(std::string_view text);

}  // namespace vantorel
