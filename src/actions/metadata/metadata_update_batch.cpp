#include "actions/metadata/metadata_update_batch.h"

#include <sql.h>
#include <sqlext.h>

#include <array>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "database/statements/constant_sql.h"
#include "database/statements/statement_parameter.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"

namespace vantorel {
namespace {

// The deepest node tree the order walks; deeper trees are compared by what
// fits, which still orders them consistently.
constexpr std::size_t kMetadataPathDepth = 32;

struct MetadataNodePath {
  std::array<uint32_t, kMetadataPathDepth> ids{};
  std::size_t depth = 0;
};

// The ids from the root down to `node`.
MetadataNodePath PathOf(const NodeDefinition& node) {
  std::array<const NodeDefinition*, kMetadataPathDepth> upward{};
  std::size_t count = 0;
  for (const NodeDefinition* at = &node; at != nullptr && count < kMetadataPathDepth; at = at->parent) {
    upward[count++] = at;
  }
  MetadataNodePath path;
  for (std::size_t i = 0; i < count; ++i) path.ids[i] = upward[count - 1 - i]->id;
  path.depth = count;
  return path;
}

}  // namespace

std::string MetadataErrorReply::Joined() const {
  std::size_t size = 0;
  for (const std::string& part : parts_) size += part.size();
  std::string joined;
  joined.reserve(size);
  for (const std::string& part : parts_) joined += part;
  return joined;
}

bool MetadataUpdate::Precedes(const MetadataUpdate& first, const MetadataUpdate& second) {
  const DocumentType& first_type = first.table->document_type();
  const DocumentType& second_type = second.table->document_type();
  if (&first_type != &second_type) return first_type.name() < second_type.name();
  if (first.table == second.table) return first.key < second.key;
  // A prefix (an ancestor) comes first; otherwise the first differing id.
  const MetadataNodePath a = PathOf(*first.table);
  const MetadataNodePath b = PathOf(*second.table);
  for (std::size_t i = 0; i < a.depth && i < b.depth; ++i) {
    if (a.ids[i] != b.ids[i]) return a.ids[i] < b.ids[i];
  }
  return a.depth < b.depth;
}

bool MetadataUpdate::Run(Database& database, NSquemot::GeneralLog& log) {
  if (statement.empty()) return true;
  std::vector<StatementParameter> parameters;
  parameters.reserve(values.size() + 2);
  for (const std::unique_ptr<TypedFieldValue>& value : values) {
    RoutineArgument argument;
    if (!value->SaveArgument(argument)) return false;
    parameters.push_back({argument.c_type, argument.sql_type, argument.buffer, argument.buffer_length,
                          argument.column_size, argument.digits, SQL_PARAM_INPUT, argument.indicator});
  }
  SQLLEN key_indicator = sizeof(int64_t);
  SQLLEN top_indicator = sizeof(int64_t);
  parameters.push_back({SQL_C_SBIGINT, SQL_BIGINT, &key, 0, 0, 0, SQL_PARAM_INPUT, &key_indicator});
  if (!table->IsRoot()) {
    parameters.push_back({SQL_C_SBIGINT, SQL_BIGINT, &top_key, 0, 0, 0, SQL_PARAM_INPUT, &top_indicator});
  }
  // The text holds only names the definitions checked and markers, so the
  // connection may keep it prepared: every row of one shape reuses it.
  const bool ran = database.ExecuteCached(&log, ConstantSql::Vouched(statement), parameters);
  // The parameters point into this entry and this frame: they go before
  // anything else runs.
  (void)database.ResetStatement(&log, false);
  return ran;
}

}  // namespace vantorel
