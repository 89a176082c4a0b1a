#pragma once
// An instance "Alpha" whose main loop runs on a thread of the test: the
// recording seams, a scripted SQL Server that answers every statement (the
// numbering procedures as an installed schema does), the canonical
// definitions and no database check, so that the start-up leaves the
// instance ready and running. The loop's waits are shortened, and every
// status it reports is kept.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "definitions/definition_context.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/fields/numbering_procedure.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "instance_fakes.h"
#include "server/instance/instance_reference.h"
#include "server/instance/instance_service_main.h"

namespace vantorel::test_support {

// Waits up to 20 s for `done`.
template <typename Done>
bool Eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The numbering procedure of every numbered field of the definitions in
// `folder` answers as on an installed schema with no rows: the highest
// number in use is 0 and no number is free. The refill of the allocators
// (ReloadKeyCounters) reads them.
inline void ScriptNumbering(FakeOdbcDriver& driver, const std::string& folder) {
  CapturedLog log;
  TemporaryDirectory settings_directory;
  ServerSettings settings(SettingsSource{&log, settings_directory.path() + "/", "numbering", false});
  DefinitionContext context(settings, log);
  if (!context.LoadDefinitions(log, NSquemot::ToUtf16(folder), settings) || !context.ValidateDocumentTypes(log)) {
    return;
  }
  const auto script = [&](const NodeDefinition& node, const auto& self) -> void {
    for (const auto& [id, field] : node.fields) {
      const auto* data_field = dynamic_cast<const DataFieldDefinition*>(field.get());
      if (data_field == nullptr || !std::holds_alternative<KeySequence>(data_field->value_spec)) continue;
      const uint32_t number = data_field->IsPrimaryKey() ? node.id : data_field->id;
      driver.responses[u"{call " + NumberingProcedureName(number) + u"}"] =
          FakeResponse{.sets = {FakeResultSet{1, {{u"0"}}}}};
    }
    for (const auto& [id, child] : node.child_nodes) self(*child, self);
  };
  for (const DocumentType* type : context.document_types()) {
    if (type->root_array) script(*type->root_array, script);
  }
}

class MainLoopWorld {
 public:
  // `config` follows the quiet lines, the definitions and "dbcheck = false";
  // without `scripted` the instance connects where `config` says.
  explicit MainLoopWorld(const std::string& config = "", bool scripted = true) {
    world.scripted_databases = scripted;
    const std::string folder = world.base() + "dad/";
    std::filesystem::create_directories(folder);
    std::filesystem::copy(std::string(VANTOREL_SOURCE_DIR) + "/data/definitions", folder,
                          std::filesystem::copy_options::recursive);
    world.WriteConfig("Alpha", std::string(kQuietConfig) + "dbcheck = false\ndaddir = " + folder + "\n" + config);
    if (scripted) ScriptNumbering(world.driver, folder);
    environment = world.Environment();
    environment.waits.stop_step = std::chrono::milliseconds(1);
    environment.waits.stop_steps = 200;
    environment.waits.pause_step = std::chrono::milliseconds(1);
    environment.waits.pause_drain_step = std::chrono::milliseconds(1);
    environment.waits.trim_step = std::chrono::milliseconds(1);
    environment.waits.host_start_step = std::chrono::milliseconds(1);
    environment.waits.host_start_steps = 30;
    environment.waits.mail_worker_end_step = std::chrono::milliseconds(1);
    environment.status_observer = [this](const NSquemot::ServiceStatusValues& values) {
      const std::lock_guard<std::mutex> hold(statuses_lock_);
      statuses_.push_back(values);
    };
  }
  ~MainLoopWorld() { Stop(); }
  MainLoopWorld(const MainLoopWorld&) = delete;
  MainLoopWorld& operator=(const MainLoopWorld&) = delete;

  // Runs the main loop and holds the instance once it has left starting
  // and the loop has reported its first status (which comes just after).
  void Start(const char* service_name = "vantorel_Alpha") {
    loop_ = std::thread([this, service_name] { RunInstanceService(service_name, std::move(environment)); });
    (void)Eventually([this] {
      instance = FindInstanceReference(world.table, "Alpha");
      return instance && (instance->State() & kInstanceStarting) == 0;
    });
    (void)Eventually([this] {
      const std::lock_guard<std::mutex> hold(statuses_lock_);
      return !statuses_.empty();
    });
  }
  // Stops the instance (when it still runs) and joins its loop.
  void Stop() {
    if (!loop_.joinable()) return;
    // The loop ends with the stop; the test may still hold the service.
    if (instance) {
      if (const auto service = instance->main_service()) service->Stop();
    }
    loop_.join();
    instance.Reset();
  }
  std::shared_ptr<MainInstanceService> Service() const { return instance->main_service(); }

  std::vector<uint32_t> States() {
    const std::lock_guard<std::mutex> hold(statuses_lock_);
    std::vector<uint32_t> states;
    for (const auto& status : statuses_) states.push_back(status.current_state);
    return states;
  }
  std::vector<NSquemot::ServiceStatusValues> TakeStatuses() {
    const std::lock_guard<std::mutex> hold(statuses_lock_);
    return std::exchange(statuses_, {});
  }

  InstanceWorld world{{"Alpha"}};
  InstanceEnvironment environment;
  InstanceReference instance;

 private:
  std::thread loop_;
  std::mutex statuses_lock_;
  std::vector<NSquemot::ServiceStatusValues> statuses_;
};

}  // namespace vantorel::test_support
