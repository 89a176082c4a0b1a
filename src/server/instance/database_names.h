#pragma once
// The names of an instance's main and archive databases when its settings
// name none: a named instance (its service name is longer than the product
// word) puts its name after the product word, the default instance takes
// the product word alone.
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// `configured` (dbase) when given; otherwise "vantorel_<instance>" or
// "vantorel".
std::u16string MainDatabaseName(const std::optional<std::u16string>& configured, const char* service_name,
                                std::string_view instance_name);
// `configured` (archivedbase) when given; otherwise
// "vantorel_<instance>_ARCHIVE" or "vantorel_ARCHIVE".
std::u16string ArchiveDatabaseName(const std::optional<std::u16string>& configured, const char* service_name,
                                   std::string_view instance_name);

}  // namespace vantorel
