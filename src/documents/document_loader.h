#pragma once
// What loading a document needs of the database and of the instance: the
// connection a read runs on, the read of a document's version list, the
// read of one item's record tree, the linking of what was read and the
// connection's error report. The document cache calls these; the live form
// reads through the per-table read procedures, tests put in fakes.
#include <cstdint>
#include <memory>

#include "foundation/log/general_log.h"
#include "foundation/time/date_time_fields.h"

namespace vantorel {

class Database;
class Document;
class DocumentItem;
class ServerDatabase;

class DocumentLoader {
 public:
  DocumentLoader() = default;
  DocumentLoader(const DocumentLoader&) = delete;
  DocumentLoader& operator=(const DocumentLoader&) = delete;

  // The connection a read runs on: the holder's main or archive connection,
  // opened when the slot is empty, or without a holder the instance's shared
  // one. Null when it cannot be opened (reported into `sink` when given).
  virtual Database* ReadConnection(std::unique_ptr<ServerDatabase>* holder, bool archive,
                                   NSquemot::GeneralLog* sink) = 0;
  // Ends the use of a connection ReadConnection answered (a shared one is
  // let go for other threads).
  virtual void EndRead(Database& /*connection*/) {}
  // Fills the document's version map from the database, each version with
  // its history time; the caller write-holds the document. False when the
  // read failed.
  [[nodiscard]] virtual bool ReadVersions(Document& document, Database& connection, NSquemot::GeneralLog* sink) = 0;
  // Reads the values of the item's record tree for `dkey`, as the database
  // held them at `at` (the current rows when null). `found` tells whether
  // the root row came. False when the read failed.
  [[nodiscard]] virtual bool ReadTree(DocumentItem& item, std::int64_t dkey, Database& connection, bool& found,
                                      NSquemot::GeneralLog* sink, const NSquemot::DateTimeFields* at) = 0;
  // Links the records the read left without keys; false when a link cannot
  // be resolved (reported).
  [[nodiscard]] virtual bool ResolveNewKeys(DocumentItem& item, NSquemot::GeneralLog* sink) = 0;
  // Writes the connection's last error into `sink`.
  virtual void ReportError(Database& connection, NSquemot::GeneralLog& sink) = 0;
  // The instance log, which also receives the messages of failed loads;
  // null without an instance.
  virtual NSquemot::GeneralLog* InstanceLog() = 0;

 protected:
  ~DocumentLoader() = default;
};

}  // namespace vantorel
