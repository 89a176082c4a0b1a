#pragma once
// The version attributes of the root element of the master definition
// (history.dad of role 1): version= is the definition version of the
// instance, and folder-version="true" makes it the stored folder version.
#include <optional>
#include <string_view>

#include "foundation/log/general_log.h"

namespace vantorel {

class DefinitionContext;
class ServerSettings;

// Values of this many bytes or more count as absent.
inline constexpr std::size_t kVersionValueLimit = 256;

struct MasterVersion {
  // The non-empty version= value after "<dad "; none when it is missing.
  std::optional<std::string_view> version;
  // folder-version= (searched from the start of the text) is "true".
  bool folder_version = false;
};

// Reads both attributes of the lower-cased, NUL-terminated master text.
MasterVersion ReadMasterVersion(const char* text);

// Sets the context's DAD version ("00-00-00" without a version) and, when
// the master has a version and the stored folder version is empty or
// folder-version says so, makes it the stored folder version and rewrites the
// settings file with that key alone. An empty stored value is then taken as
// "00-00-00" in memory, without a write.
void ApplyMasterVersion(DefinitionContext& context, const MasterVersion& master, ServerSettings& settings);

}  // namespace vantorel
