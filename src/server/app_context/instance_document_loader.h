#pragma once
// How the document caches of an application context read documents: on the
// caller's connection holder (opened when empty) or, without one, on the
// instance's shared main or archive connection, taken for the whole read
// (the connection's mutex is recursive, so the reads of linked documents
// on the same thread pass). Statements run under the database layer's
// watchdog; messages of failed loads also go to the instance log.
#include <cstdint>
#include <memory>

#include "documents/document_loader.h"

namespace vantorel {

class AppContext;

class InstanceDocumentLoader final : public DocumentLoader {
 public:
  // `context` answers the instance when there is one (none: nothing is
  // read).
  explicit InstanceDocumentLoader(AppContext& context) : context_(context) {}

  Database* ReadConnection(std::unique_ptr<ServerDatabase>* holder, bool archive, NSquemot::GeneralLog* sink) override;
  void EndRead(Database& connection) override;
  // The version lists come with the history; until then a document has
  // none, so a history version is never found.
  bool ReadVersions(Document& document, Database& connection, NSquemot::GeneralLog* sink) override;
  bool ReadTree(DocumentItem& item, std::int64_t dkey, Database& connection, bool& found, NSquemot::GeneralLog* sink,
                const NSquemot::DateTimeFields* at) override;
  bool ResolveNewKeys(DocumentItem& item, NSquemot::GeneralLog* sink) override;
  void ReportError(Database& connection, NSquemot::GeneralLog& sink) override;
  NSquemot::GeneralLog* InstanceLog() override;

 private:
  AppContext& context_;
};

}  // namespace vantorel
