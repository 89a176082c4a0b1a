#pragma once
// The set-metadata action: meta fields of stored rows changed directly in
// the main database, all in one transaction or not at all. Every row is
// checked first (the document type, the role, the admin filter, each field
// and value); the statements run only when every check passed, in the fixed
// order of MetadataUpdate::Precedes. The reply mirrors the request element
// by element, with each row's outcome.
//
// Departures from a literal statement text: every value is parsed into the
// field's typed value and bound (a value that does not parse is refused as
// "Hodnota meta prvku neni platna"), table and column names come from the
// definitions and must be plain identifiers, and the values the reply
// echoes from the request are escaped.
#include <QDomElement>
#include <cstdint>
#include <memory>
#include <string_view>

#include "actions/action_registry.h"
#include "actions/role_rows/role_connection_slot.h"
#include "documents/key_row_filter.h"
#include "foundation/log/general_log.h"

namespace NSquemot {
class Buffer;
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

class Database;
class DocumentType;
class NodeDefinition;
class ServerDatabase;
class UserEntry;
struct MetadataUpdateBatch;

// A row outside the role's admin filter (table name, key, caller's key).
inline constexpr uint32_t kMsgRowBehindAdminFilter = 1002004;

// What the action needs of the instance.
class MetadataServices {
 public:
  MetadataServices() = default;
  MetadataServices(const MetadataServices&) = delete;
  MetadataServices& operator=(const MetadataServices&) = delete;

  // The document type of exactly that name, or null.
  virtual const DocumentType* FindDocumentType(std::u16string_view name) = 0;
  virtual uint16_t RoleCount() const = 0;
  // The main database, opened into `holder` unless it holds one; null, with
  // the failure in `log`, when there is none.
  virtual Database* MainDatabase(std::unique_ptr<ServerDatabase>* holder, NSquemot::GeneralLog& log) = 0;
  // Whether `role` sees the row of `key` in `node`'s table, counted on the
  // request's role connection `slot`.
  virtual RowVisibility CountKeyRows(RoleConnectionSlot& slot, const UserEntry* caller, const NodeDefinition& node,
                                     int64_t key, uint16_t role, NSquemot::GeneralLog* log) = 0;
  // Empties the query-result cache, whose results may hold the old values.
  virtual void ClearQueryResults() = 0;
  // Told once the transaction has ended when it updated a row of the OAuth
  // registrations' tables (committed or not: a commit whose answer was lost
  // may still have been made).
  virtual void OAuthRegistrationsChanged() {}
  virtual NSquemot::GeneralLog& InstanceLog() = 0;
  // The language the collected messages are written in.
  virtual uint8_t MessageLanguage() const = 0;

 protected:
  ~MetadataServices() = default;
};

// Answers the whole set-metadata element into `reply`; true when every
// change was committed. `query_slot` null: no admin filter applies.
[[nodiscard]] bool SetMetadata(MetadataServices& services, const QDomElement& element, NSquemot::Buffer& reply,
                               NSquemot::RequestContext& caller, uint16_t role,
                               std::unique_ptr<ServerDatabase>* main_holder, RoleConnectionSlot* query_slot);

// Registers set-metadata; false when the name had a handler already.
// `services` outlives the registry.
[[nodiscard]] bool RegisterSetMetadataAction(ActionRegistry& registry, MetadataServices& services);

}  // namespace vantorel
