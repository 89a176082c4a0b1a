// The end of an application context: the query-field usage is reported once,
// through the instance's log, although both the context and its definition
// side report when they end.
#include "server/app_context/app_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "foundation/log/general_log.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

// Keeps each entry in order so that a test can compare the whole log at once. A null text is
// stored as an empty one, since a std::string must not be built from null.
class RecordingLog : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* text) override {
    entries.emplace_back(id, text != nullptr ? text : "");
    return 0;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return entries.size(); }

  std::vector<std::pair<uint32_t, std::string>> entries;
};

TEST(AppContext, ReportsTheQueryFieldUsageOnceWhenItEnds) {
  RecordingLog log;
  // Messages from loading the settings go to a log of their own, so that `log` holds nothing but
  // what the context reports.
  RecordingLog settings_log;
  ServerSettings settings(SettingsSource{&settings_log, "/nonexistent-vantorel-test/", "absent", false});
  auto context = std::make_unique<AppContext>(settings, log);
  auto type = std::make_unique<DocumentType>(*context, u"notes", 0, false, false);
  type->root_array = std::make_unique<ArrayDefinition>(log, 1, *type, u"rt_notes", nullptr);
  ArrayDefinition& root = *type->root_array;
  auto field = std::make_unique<DataFieldDefinition>(log, 100, root, u"subject");
  (void)root.current_fields_by_name.Insert(u"subject", field.get());  // the only name
  // The name map and this slot hold plain pointers, while `fields` below takes ownership. The move
  // has to come last, because `field.get()` is null after it.
  root.current_fields[100] = field.get();
  root.fields[100] = std::move(field);
  ASSERT_TRUE(context->AddDocumentType(std::move(type)));
  // The alias n leads to rt_notes and the text names n.subject twice, which gives the 2 at the end
  // of the expected report.
  ASSERT_TRUE(context->FindSqlTables(u"FROM rt_notes AS n WHERE n.subject = 'x' OR n.subject = 'y'", false));

  // Ending the context triggers the report. `log` was declared earlier and outlives it, and
  // comparing the full list would also expose a second report.
  context.reset();
  const std::vector<std::pair<uint32_t, std::string>> expected = {{1000035, "rt_notes.subject (100.100) 2\n"}};
  EXPECT_EQ(log.entries, expected);
}

}  // namespace
}  // namespace vantorel
