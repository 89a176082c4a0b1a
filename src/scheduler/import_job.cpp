/*
 * Builds an import job from its XML element and refuses one that the definitions do not allow. The
 * constructor runs the common construction, then ReadElement, which calls ReadColumns and, for
 * attached data, ReadAttachedData. A refusal is passed on through the job's state and not by a
 * return value, so the state has to be tested after each step before the next one relies on its
 * result. Attached data ends up either as a parsed document or as a table, depending on the file
 * type.
 */
#include "scheduler/import_job.h"

#include <QByteArray>
#include <QDomDocument>
#include <QTextStream>
#include <algorithm>
#include <charconv>

#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/values/data_type.h"
#include "foundation/encoding/csv_table.h"
#include "foundation/encoding/plain_xml_reader.h"
#include "foundation/text/utf.h"
#include "scheduler/import_job_host.h"
#include "scheduler/job_host.h"
#include "scheduler/job_scheduler.h"

namespace vantorel {
namespace {

// Attached rows nest no deeper than a row in its data element.
constexpr int kImportAttachedDepthLimit = 16;

// A decimal unsigned 32-bit number making up the whole text.
std::optional<uint32_t> ImportColumnId(const QString& text) {
  const std::string digits = text.toStdString();
  // The first character is tested by hand so that a sign or a blank is refused. "4294967296" fails
  // as out of range, and "12a" because the number ends before the text does.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The table name after its prefix of three characters ("rt_", "ht_", ...).
std::u16string_view ImportTableStem(const NodeDefinition& node) {
  const std::u16string_view table = node.TableName();
  // "rt_xiusr" gives "xiusr"; a name of three characters or fewer has no stem.
  return table.size() > 3 ? table.substr(3) : std::u16string_view();
}

// Whether a column may not fill `field` of `type`: files and images are
// stored through their own requests, the add-on array's type and
// reference are the server's, and so is the shared-item and user
// bookmark reference.
bool IsRefusedImportColumn(const FieldDefinition& field, const DocumentType& type) {
  const uint8_t data_type = field.DataType();
  if (data_type == data_type::kImag || data_type == data_type::kFile) return true;
  const std::u16string_view name = field.Name();
  // The name alone is not enough: a field called "typ" or "ref" is refused only when it belongs to
  // the add-on array itself, and stays open to import in other nodes.
  if ((name == u"typ" || name == u"ref") && type.add_on_array != nullptr &&
      &field.node() == static_cast<const NodeDefinition*>(type.add_on_array)) {
    return true;
  }
  if (name == u"bkmprp_rfrn") {
    const std::u16string_view stem = ImportTableStem(field.node());
    if (stem == u"xishd" || stem == u"xiusr") return true;
  }
  return false;
}

QString ImportElementText(const QDomElement& element) {
  QString text;
  QTextStream stream(&text);
  // An indent of -1 adds no white space, so that the rows of attached CSV text come out as they
  // stood in the element.
  element.save(stream, -1);
  stream.flush();
  return text;
}

}  // namespace

// The job is written to the job table last, so that an element refused in either step before
// leaves no row behind.
ImportJob::ImportJob(const JobArguments& arguments) : Job(arguments.host, arguments.scheduler, u"") {
  ConstructFromXml(arguments, arguments.element);
  if (IsInvalid()) return;
  ReadElement(arguments.element);
  if (IsInvalid()) return;
  SaveConstructed(arguments);
}

// Defined here, where QDomDocument and WideCsvTable are complete types; the header only declares
// them, and the unique_ptr members need the full types to delete their objects.
ImportJob::~ImportJob() = default;

void ImportJob::ReadElement(const QDomElement& element) {
  ImportJobHost* imports = host != nullptr ? host->Imports() : nullptr;
  DefinitionContext* definitions = imports != nullptr ? imports->Definitions() : nullptr;
  if (definitions == nullptr) {
    SetState(kJobInvalid);
    return;
  }
  type_name_ = element.attribute(QStringLiteral("doc-type")).toLower().toStdU16String();
  const DocumentType* type = definitions->FindDocumentType(type_name_);
  if (type == nullptr) {
    type_name_.clear();
    SetState(kJobInvalid);
    return;
  }
  rel_folder_ = element.attribute(QStringLiteral("rel-folder")).toStdU16String();
  std::replace(rel_folder_.begin(), rel_folder_.end(), u'\\', u'/');
  // Any value but "csv", a missing attribute included, means XML.
  input_ = element.attribute(QStringLiteral("file-type")).toLower() == QLatin1String("csv") ? ImportInput::kCsv
                                                                                            : ImportInput::kXml;
  // A missing attribute reads as empty text and so gives mode 2.
  const std::optional<uint8_t> mode =
      ParseImportTransactionMode(element.attribute(QStringLiteral("tran")).toStdU16String());
  if (!mode) {
    SetState(kJobInvalid);
    return;
  }
  transaction_mode_ = *mode;
  // The columns come before the attached data, because a CSV table is checked against their
  // number.
  ReadColumns(element, *type);
  if (IsInvalid()) return;
  if (element.attribute(QStringLiteral("attached-data")).toLower() == QLatin1String("true")) {
    ReadAttachedData(element);
    if (IsInvalid()) return;
  }
  // The name of a job is its file mask.
  if (id == 0) name = element.attribute(QStringLiteral("file-mask")).toStdU16String();
  // Checked for a job that already has an id as well, whose name was not taken from the element
  // above.
  if (!IsSafeImportFolder(rel_folder_) || !IsSafeImportMask(name)) SetState(kJobInvalid);
}

void ImportJob::ReadColumns(const QDomElement& element, const DocumentType& type) {
  const DefinitionContext& definitions = type.context();
  for (QDomElement column = element.firstChildElement(QStringLiteral("column")); !column.isNull();
       column = column.nextSiblingElement(QStringLiteral("column"))) {
    const std::optional<uint32_t> field_id = ImportColumnId(column.attribute(QStringLiteral("xds-id")));
    const FieldDefinition* field = field_id ? definitions.FindField(*field_id) : nullptr;
    // Ids are looked up among all definitions, so a field of another document type can be found
    // and has to be refused here.
    if (field == nullptr || &field->document_type() != &type || IsRefusedImportColumn(*field, type)) {
      SetState(kJobInvalid);
      return;
    }
    // Element order is kept, since the cells of a CSV record are matched to the columns by
    // position.
    columns_.push_back(*field_id);
  }
  if (columns_.empty()) SetState(kJobInvalid);
}

void ImportJob::ReadAttachedData(const QDomElement& element) {
  const QDomElement data = element.firstChildElement(QStringLiteral("data"));
  if (data.isNull()) {
    SetState(kJobInvalid);
    return;
  }
  const QString text = ImportElementText(data);
  if (input_ == ImportInput::kXml) {
    // Parsed again as a document of its own, as plain XML.
    const QByteArray bytes = text.toUtf8();
    auto document = std::make_unique<QDomDocument>();
    // The plain XML check comes first, so that setContent never builds a tree from text nested
    // deeper than the limit.
    if (!NSquemot::IsPlainXml(bytes, kImportAttachedDepthLimit) || !document->setContent(bytes)) {
      SetState(kJobInvalid);
      return;
    }
    attached_document_ = std::move(document);
    return;
  }
  const std::u16string content = AttachedCsvContent(text);
  if (content.empty() || MakeImportTable(content, columns_.size(), attached_table_) != ImportTableResult::kTable ||
      attached_table_->DataRowCount() == 0) {
    // MakeImportTable may have left a table behind although it was refused, as for text with the
    // wrong number of cells.
    attached_table_.reset();
    SetState(kJobInvalid);
  }
}

std::unique_ptr<Job> ImportJob::Make(const JobArguments& arguments) { return std::make_unique<ImportJob>(arguments); }

bool RegisterImportJob(JobFactory& factory) { return factory.Register(kJobTypeImport, &ImportJob::Make); }

}  // namespace vantorel
