#pragma once
// The export job: runs its selects under the job's user, each on the login
// of the role it picks, collects their rows as XML, transforms them with
// the job's own stylesheet when it carries one, and writes the result as a
// file beneath the instance's export folder.
//
// The job's author needs only the export right, so nothing the job element
// says may reach outside what that right allows:
// - the stylesheet compiles in the untrusted profile (no file, network or
//   script; see services/xslt_untrusted.h);
// - the folder, the name and the extension stay beneath export_dir: the
//   folder is relative without "..", the name and the extension are single
//   names of a narrow character set, and the file is written through the
//   descriptors of that tree without following links;
// - the selects run only on role logins, never as the instance.
// The file is written into a temporary beside it and renamed into place, so
// a failed run leaves the previous file of that name whole.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scheduler/model/job.h"

namespace NSquemot {
class FileMoveCalls;
}  // namespace NSquemot

namespace vantorel {

class JobFactory;
class UntrustedStylesheet;

inline constexpr uint32_t kMsgExportStart = 2023200;
inline constexpr uint32_t kMsgExportFinished = 2023201;
inline constexpr uint32_t kMsgExportNoContext = 2023250;
inline constexpr uint32_t kMsgExportSelectFailed = 2023251;
inline constexpr uint32_t kMsgExportFileFailed = 2023252;
inline constexpr uint32_t kMsgExportTransformFailed = 2023253;
inline constexpr uint32_t kMsgExportNoUser = 2023254;
inline constexpr uint32_t kMsgExportNoRight = 2023255;
inline constexpr uint32_t kMsgExportNoRepeatRight = 2023256;

// What follows the name in the file name.
enum class ExportCaption : uint8_t { kNone = 0, kRunNumber = 1, kNextFree = 2, kDate = 3, kDateTime = 4 };

// The block the file is written in.
inline constexpr std::size_t kExportWriteBlock = std::size_t{64} * 1024;

struct ExportSelect {
  std::u16string statement;
  std::u16string opt_roles;
  int64_t user = 0;     // keys the query statistics; 0 when not a number
  int64_t setting = 0;  // the same
  std::u16string type;
};

class ExportJob final : public Job {
 public:
  // The common construction, then the job element's sql-query with its
  // selects, rel-folder, file-ext, extend-caption and, for a new job,
  // file-caption as the name. Invalid: no sql-query, no select, an empty
  // select, an unsafe folder, name or extension, a new job without a name;
  // invalid and in progress: a stylesheet that does not compile. A valid
  // new job is written to the job table.
  explicit ExportJob(const JobArguments& arguments);
  ~ExportJob() override;

  [[nodiscard]] bool Execute() override;

  const std::vector<ExportSelect>& selects() const { return selects_; }
  const std::u16string& opt_roles() const { return opt_roles_; }
  const std::u16string& rel_folder() const { return rel_folder_; }
  const std::u16string& file_ext() const { return file_ext_; }
  ExportCaption caption() const { return caption_; }
  bool has_stylesheet() const { return stylesheet_ != nullptr; }
  // The file calls a run writes through (tests make them fail).
  void set_file_calls(const NSquemot::FileMoveCalls& calls) { file_calls_ = &calls; }

  static std::unique_ptr<Job> Make(const JobArguments& arguments);

 private:
  void ReadElement(const QDomElement& element);
  // The file name for this run inside the open folder `folder`.
  std::u16string FileName(int folder) const;
  // Writes `bytes` as `file` in `folder` through a temporary; the error
  // number, or 0.
  int WriteFileInto(int folder, const std::u16string& file, const std::string& bytes) const;

  std::vector<ExportSelect> selects_;
  std::u16string opt_roles_;
  std::u16string rel_folder_;
  std::u16string file_ext_;
  ExportCaption caption_ = ExportCaption::kNone;
  std::unique_ptr<UntrustedStylesheet> stylesheet_;
  const NSquemot::FileMoveCalls* file_calls_;
};

// Registers ExportJob as type 2; false when the type has a constructor.
[[nodiscard]] bool RegisterExportJob(JobFactory& factory);

}  // namespace vantorel
