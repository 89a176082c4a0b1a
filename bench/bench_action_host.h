#pragma once
// The dispatcher's quiet test host with the registry and definitions the
// action benchmarks fill: no settings file, no instance, nothing logged.
#include "actions/action_registry.h"
#include "definitions/definition_context.h"
#include "null_log.h"
#include "server_core/settings/server_settings.h"
#include "support/quiet_action_host.h"

namespace bench_support {

class BenchActionHost final : public vantorel::test_support::QuietActionHost {
 public:
  BenchActionHost()
      : settings_(vantorel::SettingsSource{&log_, "/nonexistent-vantorel-bench/", "absent", false}),
        definitions_(settings_, log_) {}
  const vantorel::ActionRegistry& Actions() const override { return registry; }
  vantorel::DefinitionContext& ActionDefinitions() override { return definitions_; }

  vantorel::ActionRegistry registry;

 private:
  NullLog log_;
  vantorel::ServerSettings settings_;
  vantorel::DefinitionContext definitions_;
};

}  // namespace bench_support
