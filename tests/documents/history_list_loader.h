#pragma once
// A document loader that reads only version lists, with the document's own
// reader, on one given connection (scripted or live); the records read as
// not found. What the cache logs to the instance's log is captured.
#include <cstdint>
#include <memory>

#include "captured_log.h"
#include "documents/document.h"
#include "documents/document_loader.h"

namespace vantorel::test_support {

class HistoryListLoader final : public DocumentLoader {
 public:
  explicit HistoryListLoader(Database& connection) : connection_(connection) {}
  Database* ReadConnection(std::unique_ptr<ServerDatabase>* /*holder*/, bool /*archive*/,
                           NSquemot::GeneralLog* /*sink*/) override {
    return &connection_;
  }
  bool ReadVersions(Document& document, Database& connection, NSquemot::GeneralLog* sink) override {
    return document.LoadHistoryList(connection, sink);
  }
  bool ReadTree(DocumentItem& /*item*/, std::int64_t /*dkey*/, Database& /*connection*/, bool& found,
                NSquemot::GeneralLog* /*sink*/, const NSquemot::DateTimeFields* /*at*/) override {
    found = false;
    return true;
  }
  bool ResolveNewKeys(DocumentItem& /*item*/, NSquemot::GeneralLog* /*sink*/) override { return true; }
  void ReportError(Database& /*connection*/, NSquemot::GeneralLog& /*sink*/) override {}
  NSquemot::GeneralLog* InstanceLog() override { return &instance_log; }

  CapturedLog instance_log;

 private:
  Database& connection_;
};

}  // namespace vantorel::test_support
