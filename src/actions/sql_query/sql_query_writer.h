#pragma once
// The sql-query action's work: BuildSqlQuery prepares each select of the
// element (role, placeholders, the refusals) and writes the reply;
// WriteSqlQueryResult runs one prepared statement on the request's role
// connection, or takes its cached result, and writes one result element.
//
// On PostgreSQL a statement is one query (the scanner refuses the rest) run
// in a read-only transaction of its own with a statement time-out, rolled
// back afterwards; the server writes its rows as FOR XML RAW would. On SQL
// Server the text runs with " FOR XML RAW" as the database writes it.
#include <QDomElement>
#include <cstdint>
#include <string>
#include <string_view>

#include "actions/drafts/sql_query_action.h"
#include "actions/role_rows/role_connection_slot.h"

namespace NSquemot {
class Buffer;
class GeneralLog;
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

class SqlQueryServices;
class TransformServices;
class UserEntry;

inline constexpr uint32_t kMsgQueryRefused = 1000214;
inline constexpr uint32_t kMsgRoleWithoutAccount = 1002013;

// Whether statements for PostgreSQL go through the one-query scanner; only
// the tests that show what the database itself refuses turn it off.
enum class QueryScan : uint8_t { kOn, kOffForTests };

class SqlQueryWriter final : public SqlQueryBuilder {
 public:
  SqlQueryWriter(SqlQueryServices& services, TransformServices& statistics, QueryScan scan = QueryScan::kOn)
      : services_(services), statistics_(statistics), scan_(scan) {}

  [[nodiscard]] bool BuildSqlQuery(NSquemot::GeneralLog& log, NSquemot::Buffer& reply, RoleConnectionSlot* slot,
                                   NSquemot::RequestContext& caller, const QDomElement& element,
                                   uint16_t role) override;

  // One result element for `statement` (null: an empty element) run under
  // `role` for the user `user_key` (`caller` registers the connection). The
  // text is prepared: on PostgreSQL a trailing " FOR XML RAW" asks for the
  // rows as XML, without it column 1 of each row is the result.
  [[nodiscard]] bool WriteSqlQueryResult(NSquemot::GeneralLog& log, NSquemot::Buffer& reply, RoleConnectionSlot& slot,
                                         const std::u16string* statement, std::u16string_view type, int64_t user,
                                         int64_t setting, uint64_t user_key, const UserEntry* caller, uint16_t role,
                                         bool measure_time);

 private:
  SqlQueryServices& services_;
  TransformServices& statistics_;
  QueryScan scan_;
};

}  // namespace vantorel
