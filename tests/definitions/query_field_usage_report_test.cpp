// The query-field usage report: its lines, and that it is logged once, when
// the context ends, and only when something was counted.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "definitions/definition_context.h"
#include "definitions/nodes/document_type.h"
#include "support/model_builder.h"
#include "support/sales_model.h"

namespace vantorel {
namespace {

using test_support::DefinitionLog;
using test_support::SalesModel;

constexpr uint32_t kMsgQueryFieldUsage = 1000035;

TEST(QueryFieldUsageReport, ListsOneLinePerFieldAndEmptiesTheUsage) {
  SalesModel model;
  // The items rows and their quantity have element paths; the orders root
  // and its total have none, so both parts show the field id.
  model.items->element_path = {QStringLiteral("items"), QStringLiteral("item")};
  model.ItemsField(u"qty").element_path = {QStringLiteral("amount"), QStringLiteral("value")};
  for (int call = 0; call < 3; ++call) {
    ASSERT_TRUE(model.context().FindSqlTables(u"FROM rt_items AS i WHERE i.qty > 1", false));
  }
  ASSERT_TRUE(model.context().FindSqlTables(u"FROM rt_orders AS o WHERE o.total > 1", false));

  const std::u16string text = model.context().ListQueryFieldUsage();
  // One line per entry, in the map's order.
  const std::u16string items_line = u"rt_items.qty (items.item.amount.value) 3\n";
  const std::u16string orders_line = u"rt_orders.total (111.111) 1\n";
  EXPECT_TRUE(text == items_line + orders_line || text == orders_line + items_line) << NSquemot::ToUtf8(text);
  EXPECT_TRUE(model.context().query_field_usage().empty());
  EXPECT_EQ(model.context().ListQueryFieldUsage(), u"");
}

TEST(QueryFieldUsageReport, LogsOnceAndThenStaysSilent) {
  SalesModel model;
  model.context().ReportQueryFieldUsage();
  EXPECT_TRUE(model.log().entries.empty());

  ASSERT_TRUE(model.context().FindSqlTables(u"FROM rt_orders AS o WHERE o.status = 1", false));
  ASSERT_TRUE(model.context().FindSqlTables(u"FROM rt_orders AS o WHERE o.status = 1", false));
  model.context().ReportQueryFieldUsage();
  model.context().ReportQueryFieldUsage();
  EXPECT_EQ(model.log().entries,
            (std::vector<DefinitionLog::Entry>{{kMsgQueryFieldUsage, "rt_orders.status (112.112) 2\n"}}));
}

// The context reports when it ends, before its types go: the report reads
// the fields' nodes, which the address sanitizer would see freed otherwise.
TEST(QueryFieldUsageReport, TheEndOfTheContextReportsOnlyWhatWasCounted) {
  for (const bool counted : {true, false}) {
    SCOPED_TRACE(counted);
    DefinitionLog log;
    DefinitionLog settings_log;
    ServerSettings settings(SettingsSource{&settings_log, "/nonexistent-vantorel-test/", "absent", false});
    auto context = std::make_unique<DefinitionContext>(settings, log);
    auto type = std::make_unique<DocumentType>(*context, u"notes", 0, false, false);
    type->root_array = std::make_unique<ArrayDefinition>(log, 1, *type, u"rt_notes", nullptr);
    ArrayDefinition& root = *type->root_array;
    auto field = std::make_unique<DataFieldDefinition>(log, 100, root, u"subject");
    root.element_path = {QStringLiteral("notes")};
    field->element_path = {QStringLiteral("subject")};
    (void)root.current_fields_by_name.Insert(u"subject", field.get());
    root.current_fields[100] = field.get();
    root.fields[100] = std::move(field);
    ASSERT_TRUE(context->AddDocumentType(std::move(type)));
    if (counted) {
      ASSERT_TRUE(context->FindSqlTables(u"SELECT n.pdk FROM rt_notes AS n WHERE n.subject = 'x'", false));
    }
    ASSERT_TRUE(log.entries.empty());

    context.reset();
    if (counted) {
      EXPECT_EQ(log.entries,
                (std::vector<DefinitionLog::Entry>{{kMsgQueryFieldUsage, "rt_notes.subject (notes.subject) 1\n"}}));
    } else {
      EXPECT_TRUE(log.entries.empty());
    }
  }
}

}  // namespace
}  // namespace vantorel
