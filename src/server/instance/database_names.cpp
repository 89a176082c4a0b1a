/*
 * Chooses the names of an instance's two databases. A configured name is returned unchanged;
 * without one, both names are built from the same stem, so they differ only in the archive's
 * suffix.
 */
#include "server/instance/database_names.h"

#include <cstring>

#include "foundation/text/utf.h"
#include "server_core/instances/instance_table.h"

namespace vantorel {
namespace {

std::u16string DerivedName(const char* service_name, std::string_view instance_name) {
  std::u16string name = NSquemot::ToUtf16(kProductWord);
  // Only the lengths are compared, never the text; a null service name counts as the default
  // instance.
  if (service_name != nullptr && std::strlen(service_name) > std::strlen(kProductWord)) {
    name += u'_';
    name += NSquemot::ToUtf16(instance_name);
  }
  return name;
}

}  // namespace

std::u16string MainDatabaseName(const std::optional<std::u16string>& configured, const char* service_name,
                                std::string_view instance_name) {
  if (configured) return *configured;
  return DerivedName(service_name, instance_name);
}

std::u16string ArchiveDatabaseName(const std::optional<std::u16string>& configured, const char* service_name,
                                   std::string_view instance_name) {
  // A configured archive name gets no suffix, and a configured main name has no influence here.
  if (configured) return *configured;
  return DerivedName(service_name, instance_name) + u"_ARCHIVE";
}

}  // namespace vantorel
