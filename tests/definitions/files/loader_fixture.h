#pragma once
// A definition directory written by the text builder, the settings of an
// instance whose configuration file lies next to it, and a definition
// context that loads the directory the way the application context does.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "definitions/definition_context.h"
#include "definitions/nodes/document_type.h"
#include "foundation/text/utf.h"
#include "reader/reader_fixture.h"
#include "server_core/settings/server_settings.h"
#include "support/builtin_documents.h"
#include "support/definition_text_builder.h"
#include "support/model_builder.h"
#include "temporary_directory.h"

namespace vantorel::test_support {

// The built-in documents and the small "orders" type as the master, role
// files that show "orders" to every role.
inline TypeSpec OrdersRoleDocument() {
  return Document({{"name", "orders"}},
                  {Array({{"id", "1"}, {"distance", "0"}},
                         {Field({{"name", "pdk"}}), Field({{"xds-id", "100"}, {"name", "title"}})})});
}

inline DefinitionSet ValidDefinitionSet(std::size_t role_count) {
  DefinitionSet set;
  for (std::size_t role = 1; role <= role_count; ++role) {
    RoleDefinitions files;
    if (role == 1) {
      files.history = BuiltInDocuments();
      files.history.push_back(SmallType());
    } else {
      files.history = {OrdersRoleDocument()};
    }
    files.current = {OrdersRoleDocument()};
    set.roles.push_back(std::move(files));
  }
  return set;
}

class LoaderFixture {
 public:
  // `config` is the text of the instance's configuration file.
  explicit LoaderFixture(const std::string& config = "") {
    directory_.Write("instance.cfg", config);
    settings_ =
        std::make_unique<ServerSettings>(SettingsSource{&settings_log_, directory_.path() + "/", "instance", false});
    context_ = std::make_unique<DefinitionContext>(*settings_, log_);
  }

  std::string config_path() const { return directory_ / "instance.cfg"; }

  // Writes `set` into the definition directory and answers its path with a
  // trailing separator.
  std::string Write(const DefinitionSet& set) { return WriteDefinitionDirectory(definitions_, set); }
  // The path of a file of the definition directory.
  std::string PathOf(const std::string& name) const { return definitions_ / name; }

  bool Load(const std::string& directory) {
    return context_->LoadDefinitions(log_, NSquemot::ToUtf16(directory), *settings_);
  }
  bool Load() { return Load(definitions_.path() + "/"); }

  DefinitionContext& context() { return *context_; }
  DefinitionLog& log() { return log_; }
  ServerSettings& settings() { return *settings_; }

 private:
  TemporaryDirectory directory_;
  TemporaryDirectory definitions_;
  DefinitionLog settings_log_;
  DefinitionLog log_;
  std::unique_ptr<ServerSettings> settings_;
  std::unique_ptr<DefinitionContext> context_;
};

}  // namespace vantorel::test_support
