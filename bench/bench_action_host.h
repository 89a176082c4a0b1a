#pragma once
// The dispatcher's quiet test host with the registry and definitions the
// action benchmarks fill: no settings file, no instance, nothing logged.
#include <QDomElement>
#include <memory>

#include "actions/action_frame.h"
#include "actions/action_registry.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "definitions/definition_context.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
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

// One caller of the host with its reply, empty holders and a quiet log.
struct BenchActionCall {
  explicit BenchActionCall(BenchActionHost& host, const QDomElement& request = {})
      : frame(host, request, reply, caller, &main, &query, &archive, log) {}
  NSquemot::Buffer reply;
  NSquemot::RequestContext caller{nullptr};
  std::unique_ptr<vantorel::ServerDatabase> main;
  std::unique_ptr<vantorel::LogonDatabase> query;
  std::unique_ptr<vantorel::ServerDatabase> archive;
  NullLog log;
  vantorel::RequestFrame frame;
};

}  // namespace bench_support
