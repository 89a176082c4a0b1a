// The sql-query builder of an instance that runs no statements yet.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <string>

#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/message_collector.h"
#include "server/seams/sql_query.h"

namespace vantorel {
namespace {

TEST(StandInSqlQueryBuilder, AnswersAnEmptyResultWithItsMessageAndFails) {
  QDomDocument document;
  ASSERT_TRUE(document.setContent(QStringLiteral("<sql-query><select>SELECT 1</select></sql-query>")));
  NSquemot::Buffer reply;
  NSquemot::MessageCollector log(0, &reply);
  NSquemot::RequestContext caller(nullptr);
  StandInSqlQueryBuilder builder;
  EXPECT_FALSE(builder.BuildSqlQuery(log, reply, nullptr, caller, document.documentElement(), 1));
  std::string text;
  reply.MoveToStdString(text);
  const std::string head = "<sql-query-result><error number=\"1003110\"";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  // The closing tag is 19 characters long, so this compares exactly the end of the reply.
  EXPECT_EQ(text.substr(text.size() - 19), "</sql-query-result>");
  EXPECT_EQ(log.PendingCount(), 0U);
}

}  // namespace
}  // namespace vantorel
