#pragma once
// A forced import run on the scripted SQL Server driver: a job of a fake
// host whose main and archive connections are opened on the driver, the
// run's instance side recorded, and an array model of any width.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arrays/array_model.h"
#include "database/server_database.h"
#include "documents/typed_field_value.h"
#include "fake_odbc_driver.h"
#include "model/job_world.h"
#include "scheduler/force_import_job_host.h"
#include "scheduler/force_import_messages.h"
#include "scheduler/force_import_run.h"

namespace vantorel::test_support {

// The instance side of a run: connections on the driver, no main service,
// the definitions a test gives, the cache clearings counted.
class ScriptedForceImports final : public ForceImportJobHost {
 public:
  explicit ScriptedForceImports(FakeOdbcDriver& driver) : driver_(driver) {}

  std::shared_mutex* StartupLock() override { return &startup_lock; }
  DefinitionContext* Definitions() override { return definitions; }
  [[nodiscard]] bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& slot) override {
    return Open(slot, u"archive");
  }
  std::shared_ptr<NSquemot::Service> MainService() override { return nullptr; }
  void ClearCaches() override { ++clearings; }

  [[nodiscard]] bool Open(std::unique_ptr<ServerDatabase>& slot, const char16_t* name) {
    DbConnectParams params{0, u"mssql"};
    slot = std::make_unique<ServerDatabase>(params, name, nullptr, nullptr, 0, nullptr, 0, driver_.environment());
    return slot->IsConnected();
  }

  std::shared_mutex startup_lock;
  DefinitionContext* definitions = nullptr;
  int clearings = 0;

 private:
  FakeOdbcDriver& driver_;
};

class ScriptedForceImportTest : public ::testing::Test {
 protected:
  ScriptedForceImportTest() {
    host_.open_slot = [this](std::unique_ptr<ServerDatabase>& slot) { return imports_.Open(slot, u"main"); };
    std::map<uint32_t, std::string> texts;
    for (uint32_t id = kMsgForceImportStart; id <= kMsgForceImportNoRepeatRight; ++id) texts[id] = "m";
    host_.SetMessages(texts);
    job_.name = u"load";
    job_.id = 31;
  }

  // A run begun on the driver as user 5.
  std::unique_ptr<ForceImportRun> BegunRun(std::optional<int64_t> impersonator = std::nullopt) {
    auto run =
        std::make_unique<ForceImportRun>(job_, imports_, ForceImportRunSetup{false, false, 5, impersonator, nullptr});
    EXPECT_TRUE(run->Begin());
    driver_.executed.clear();
    driver_.executed_on.clear();
    driver_.bound_parameters.clear();
    return run;
  }

  // The call texts the driver saw since the last clearing.
  std::vector<std::u16string> Calls() const {
    std::vector<std::u16string> calls;
    for (const std::u16string& text : driver_.executed) {
      if (!text.empty() && text.front() == u'{') calls.push_back(text);
    }
    return calls;
  }

  // The ids and details the job logged, "id:detail" each.
  std::vector<std::string> Logged() const {
    std::vector<std::string> lines;
    for (const JobLoggedLine& line : host_.instance_log.Lines())
      lines.push_back(std::to_string(line.id) + ":" + line.text);
    return lines;
  }

  FakeOdbcDriver driver_;
  FakeJobHost host_;
  ScriptedForceImports imports_{driver_};
  RecordingJob job_{host_};
};

// One value object per field, all null unless set.
class RowValues {
 public:
  explicit RowValues(const std::vector<FieldDefinition*>& fields) {
    for (FieldDefinition* field : fields) owned_.push_back(std::make_unique<TypedFieldValue>(nullptr, *field));
    for (const auto& value : owned_) pointers_.push_back(value.get());
  }
  TypedFieldValue& operator[](size_t index) { return *owned_[index]; }
  const std::vector<TypedFieldValue*>& values() const { return pointers_; }

 private:
  std::vector<std::unique_ptr<TypedFieldValue>> owned_;
  std::vector<TypedFieldValue*> pointers_;
};

}  // namespace vantorel::test_support
