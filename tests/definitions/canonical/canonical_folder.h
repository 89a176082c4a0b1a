#pragma once
// The definition folder the server ships (data/definitions/) loaded into a
// definition context of its own, with settings in a temporary directory so
// that the stored folder version can be written. Copies of the folder let a
// test change one file and load again.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "definitions/definition_context.h"
#include "foundation/text/utf.h"
#include "server_core/settings/server_settings.h"
#include "support/model_builder.h"
#include "temporary_directory.h"

namespace vantorel::test_support {

// The folder in the source tree, with a trailing separator.
inline std::string CanonicalFolder() { return std::string(VANTOREL_SOURCE_DIR) + "/data/definitions/"; }

class CanonicalLoad {
 public:
  CanonicalLoad()
      : settings_(SettingsSource{&settings_log_, settings_directory_.path() + "/", "canonical", false}),
        context_(settings_, log_) {}

  // Loads the definitions of `directory` (the canonical folder by default).
  bool Load(const std::string& directory = CanonicalFolder()) {
    return context_.LoadDefinitions(log_, NSquemot::ToUtf16(directory), settings_);
  }

  DefinitionContext& context() { return context_; }
  DefinitionLog& log() { return log_; }
  ServerSettings& settings() { return settings_; }

 private:
  TemporaryDirectory settings_directory_;
  DefinitionLog settings_log_;
  ServerSettings settings_;
  DefinitionLog log_;
  DefinitionContext context_;
};

// A copy of the canonical folder in `directory`; answers its path with a
// trailing separator.
inline std::string CopyCanonicalFolder(const TemporaryDirectory& directory) {
  std::filesystem::copy(CanonicalFolder(), directory.path(), std::filesystem::copy_options::recursive);
  return directory.path() + "/";
}

}  // namespace vantorel::test_support
