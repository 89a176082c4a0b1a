/*
 * Answers a sql-query element with the result's opening and closing tags, logs message 1003110 and
 * flushes the log between the two, and returns false whatever the element, slot or role.
 */
#include "server/seams/sql_query.h"

#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"

namespace vantorel {

bool StandInSqlQueryBuilder::BuildSqlQuery(NSquemot::GeneralLog& log, NSquemot::Buffer& reply,
                                           RoleConnectionSlot* /*slot*/, NSquemot::RequestContext& /*caller*/,
                                           const QDomElement& /*element*/, uint16_t /*role*/) {
  (void)reply.AppendText("<sql-query-result>");
  (void)log.LogText(kMsgSqlQueryNotRun, "");
  (void)log.Flush();
  (void)reply.AppendText("</sql-query-result>");
  return false;
}

}  // namespace vantorel
