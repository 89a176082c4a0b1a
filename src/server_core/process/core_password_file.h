#pragma once
// The core-database password of a registered service lives in a file only
// root reads; systemd hands it to the started process as a credential, so it
// never appears in the unit or on a command line.
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// Writes `password` to "<credential_directory>/core-password", mode 0600,
// replacing the file in one step without following a link. A missing
// directory is created with mode 0700. False when it cannot be written.
[[nodiscard]] bool WriteCorePasswordFile(const std::string& credential_directory, std::string_view password);

// Removes the file; true when it is gone (also when it never existed).
[[nodiscard]] bool RemoveCorePasswordFile(const std::string& credential_directory);

// The password systemd handed to this process: the content of
// "$CREDENTIALS_DIRECTORY/core-password"; none when the variable is not set
// or the file cannot be read.
std::optional<std::string> ReadCorePasswordCredential();

}  // namespace vantorel
