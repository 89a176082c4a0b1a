#pragma once
// One table of one pass of a forced import run: its file read and split,
// its header matched to the table's fields, its update rows and then its
// new rows given their values by the cell rules and saved, and the rows
// that cannot be resolved yet set aside into the table's working file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scheduler/force_import_files.h"

namespace vantorel {

class ArrayDefinition;
class DefinitionContext;
class ForceImportJob;
class ForceImportRun;
class NodeDefinition;
class TypedFieldValue;

// What every table of a run works with.
struct ForceImportTableContext {
  ForceImportJob& job;
  ForceImportRun& run;
  DefinitionContext& definitions;
  const ForceImportFolder& folder;
  int32_t codepage;  // the setting: 0 the ANSI code page, -1 UTF-16
};

// What one pass has seen so far.
struct ForceImportPass {
  bool first = true;
  bool deferred = false;  // a row was set aside
  bool progress = false;  // a row was saved
};

// The whole of `cell` as a signed 64-bit decimal number.
std::optional<int64_t> ReadForceImportKey(std::u16string_view cell);

// How a column of a table file takes its value.
enum class ForceImportColumnRole : uint8_t { kKey, kTopKey, kOwnerKey, kReference, kOther };

struct ForceImportColumn {
  TypedFieldValue* value = nullptr;
  ForceImportColumnRole role = ForceImportColumnRole::kOther;
  // The table whose keys the column holds (all but kOther).
  const NodeDefinition* target = nullptr;
};

// The table's value objects, one per field the save routines take, in
// their order, and the columns of a file matched to them.
class ForceImportTablePlan {
 public:
  explicit ForceImportTablePlan(const ArrayDefinition& table);
  ~ForceImportTablePlan();
  ForceImportTablePlan(const ForceImportTablePlan&) = delete;
  ForceImportTablePlan& operator=(const ForceImportTablePlan&) = delete;

  std::size_t FieldCount() const { return values_.size(); }
  const std::vector<TypedFieldValue*>& values() const { return values_; }
  // Matches each of `headers`, lower-cased, to the value whose field has
  // exactly that name. The index of the first header that names no field,
  // or one an earlier header named already; none when every header
  // matched.
  [[nodiscard]] std::optional<uint64_t> Match(const std::vector<std::u16string_view>& headers);
  const std::vector<ForceImportColumn>& columns() const { return columns_; }

 private:
  const ArrayDefinition& table_;
  std::vector<std::unique_ptr<TypedFieldValue>> owned_;
  std::vector<TypedFieldValue*> values_;
  std::vector<ForceImportColumn> columns_;
};

// The table step of `table` in the current pass; false when the run ends
// (the reason logged).
[[nodiscard]] bool RunForceImportTable(const ForceImportTableContext& context, ForceImportPass& pass,
                                       const ArrayDefinition& table);

}  // namespace vantorel
