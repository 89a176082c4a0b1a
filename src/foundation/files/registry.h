#pragma once
// Registry paths ("key\subkey\...\value name") kept in the server's own
// key=value store file. Keys compare ignoring ASCII case; a key exists once
// any value was written under it or below it, and holds its unnamed
// (default) value itself.
#include <cstddef>
#include <string>
#include <string_view>

namespace NSquemot {

inline constexpr char kDefaultRegistryFile[] = "/var/lib/vantorel/registry";
inline constexpr size_t kRegistryNameLimit = 259;

// The store file used from now on (the default until set).
void SetRegistryFile(std::string path);
std::string RegistryFile();

// Creates the keys along the path and writes the value; a path ending in a
// backslash writes the key's default value. False for a path without a
// backslash, a key path or value name longer than 259 characters, or a store
// that cannot be written.
[[nodiscard]] bool SetRegistryString(std::string_view path, const void* data, size_t length);

// A path ending in a backslash removes the key with everything below it;
// otherwise the value. True when it is gone (or never existed).
[[nodiscard]] bool DeleteRegistryPath(std::string_view path);

}  // namespace NSquemot
