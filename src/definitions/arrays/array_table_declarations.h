#pragma once
// The declarations of an array's two tables: the main table, which holds the
// current rows, and the archive table of the same name, which holds every
// saved version of every row. Only the system columns are declared here; the
// columns of the fields follow in the generation of the array's schema.
//
// The archive table starts with __histid__ (its identity primary key, indexed
// descending) and __histdt__ (the time of the version, indexed; the clustered
// index on SQL Server). A nested array's tables have __deleted__ (NOT NULL,
// default 0, indexed) and __order__ (indexed). The users area's tables hold a
// placeholder column for every user attribute that no field is mapped to.
#include <cstdint>
#include <memory>
#include <string>

namespace vantorel {

class DefinitionReferences;
class SqlTableDef;

struct ArrayTableOptions {
  uint8_t dialect = 0;
  bool archive = false;
  bool nested = false;                          // the array has a parent node
  bool short_date_time = false;                 // usesmalldatetime
  bool foreign_keys = true;                     // off with memory_optimized_ready
  const DefinitionReferences* users = nullptr;  // the references, when the array is the users area
};

std::unique_ptr<SqlTableDef> ArrayTableDeclaration(std::u16string table, const ArrayTableOptions& options);

}  // namespace vantorel
