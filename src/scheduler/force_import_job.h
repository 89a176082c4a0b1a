#pragma once
// The forced import job: loads one CSV file per table of the definitions,
// found in its folder beneath force_import_dir, straight into the main and
// the archive database through the tables' save procedures, in one
// transaction on each while the instance is paused. Keys of new rows are
// file-local numbers the run replaces by newly numbered ones; a key cell
// "<n" names an existing record to update. Rows whose references cannot be
// resolved yet wait in working files ("_<table>.csv") for a later pass. A
// test run reads and checks the same without touching any database.
//
// The job's author needs only the forced-import right, and a run writes
// and deletes files in its folder, so the folder (the job's name) is one
// plain name: no separator, no "..", no NUL and no leading dot. It is opened
// beneath force_import_dir without following a link, and every file of a
// run is opened, created and deleted through that folder's descriptor.
#include <cstdint>
#include <memory>
#include <string_view>

#include "scheduler/force_import_messages.h"
#include "scheduler/model/job.h"

namespace vantorel {

class JobFactory;

// The job's own option bits.
inline constexpr uint8_t kForceImportTest = 0x01;
inline constexpr uint8_t kForceImportDelete = 0x02;
inline constexpr uint8_t kForceImportKeepTemp = 0x04;

// Whether `folder` may name the job's folder: empty (force_import_dir
// itself) or one plain name.
bool IsSafeForceImportFolder(std::u16string_view folder);

class ForceImportJob final : public Job {
 public:
  // The common construction, then the options test, delete and keep-temp
  // ("true" after lower-casing) and, for a new job, `folder` as its name.
  // Invalid: a folder that is not one plain name. A valid new job is
  // written to the job table.
  explicit ForceImportJob(const JobArguments& arguments);
  ~ForceImportJob() override;

  [[nodiscard]] bool Execute() override;

  uint8_t import_options() const { return import_options_; }
  bool IsTest() const { return (import_options_ & kForceImportTest) != 0; }

  static std::unique_ptr<Job> Make(const JobArguments& arguments);

 private:
  uint8_t import_options_ = 0;
};

// Registers ForceImportJob as type 3; false when the type has a constructor.
[[nodiscard]] bool RegisterForceImportJob(JobFactory& factory);

}  // namespace vantorel
