#pragma once
// The import job: brings the records of CSV or XML files of its folder
// beneath import_dir (or of the data its element carries) into new
// documents of one document type, a column of a record for each field the
// job names.
//
// Construction reads and checks the element against the definitions: the
// type, the columns (no image or file field, no "typ" or "ref" of the
// add-on array, no "bkmprp_rfrn" of the shared-item or users register), the
// transaction mode (exactly 1, 2 or 3), the folder and the mask (see
// import_files.h), and, with attached data, the data itself.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scheduler/import_files.h"
#include "scheduler/model/job.h"

class QDomDocument;

namespace NSquemot {
class WideCsvTable;
}  // namespace NSquemot

namespace vantorel {

class DocumentType;
class JobFactory;

class ImportJob final : public Job {
 public:
  // The common construction, then the element as above. Invalid: no
  // application context, an unknown type, a refused column or none, a
  // transaction mode other than 1, 2 or 3, an unsafe folder or mask, or
  // attached data that is missing, empty, unparsable or of another column
  // count. A valid new job is written to the job table.
  explicit ImportJob(const JobArguments& arguments);
  ~ImportJob() override;

  [[nodiscard]] bool Execute() override;

  const std::u16string& type_name() const { return type_name_; }
  const std::u16string& rel_folder() const { return rel_folder_; }
  ImportInput input() const { return input_; }
  uint8_t transaction_mode() const { return transaction_mode_; }
  const std::vector<uint32_t>& columns() const { return columns_; }
  const NSquemot::WideCsvTable* attached_table() const { return attached_table_.get(); }
  const QDomDocument* attached_document() const { return attached_document_.get(); }

  static std::unique_ptr<Job> Make(const JobArguments& arguments);

 private:
  // Steps of the construction; each marks the job invalid on a refusal.
  void ReadElement(const QDomElement& element);
  void ReadColumns(const QDomElement& element, const DocumentType& type);
  void ReadAttachedData(const QDomElement& element);

  std::u16string type_name_;
  std::u16string rel_folder_;
  ImportInput input_ = ImportInput::kXml;
  uint8_t transaction_mode_ = 2;
  std::vector<uint32_t> columns_;
  std::unique_ptr<NSquemot::WideCsvTable> attached_table_;
  std::unique_ptr<QDomDocument> attached_document_;
};

// Registers ImportJob as type 1; false when the type has a constructor.
[[nodiscard]] bool RegisterImportJob(JobFactory& factory);

}  // namespace vantorel
