#pragma once
// The routines every document type has under its stem (the root table's
// name without "rt_"), as their callers bind them:
//
//   pd_  main and archive   {? = call pd_<stem>(?)}   deletes a document
//   pe_  main and archive   {? = call pe_<stem>(?)}   erases its erasable values
//   pa_  main               {call pa_<stem>(?)}       one row (xc_del) when the document exists
//   pa_  archive            {call pa_<stem>(?)}       one set per node with erasable fields
//   pf_  main and archive   {call pf_<stem>(?)}       the rows that refer to the document
//   ph_  archive            {call ph_<stem>(?)}       its history versions, newest first
//   pt_  main               {? = call pt_<stem>(?,?,?)}                 stamps the root row
//   pt_  archive            {? = call pt_<stem>(?,?,?,?,?,?,?,?,?,?,?)} stores a version
//
// Each takes the document key as BigInt. On PostgreSQL the routines with a
// status are procedures with the INOUT status first; pf_, ph_ and the main
// pa_ are set-returning functions; the archive pa_ is a procedure with one
// named cursor per node with erasable fields.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/routines/routine_descriptor.h"

namespace vantorel {

class DocumentType;
class NodeDefinition;

// The root table's name without its first three characters.
std::u16string DocumentStem(const DocumentType& type);
// prefix + stem, folded to lower case as PostgreSQL keeps it.
std::u16string DocumentRoutineName(std::u16string_view prefix, std::u16string_view stem);

RoutineDescriptor DeleteDocumentRoutine(std::u16string_view stem);
RoutineDescriptor EraseDocumentRoutine(std::u16string_view stem);
RoutineDescriptor DeletedFlagRoutine(std::u16string_view stem);
RoutineDescriptor ReferencesRoutine(std::u16string_view stem);
RoutineDescriptor HistoryListRoutine(std::u16string_view stem);
RoutineDescriptor TouchRoutine(std::u16string_view stem);
// dkey, t, d, dt, author, then impersonate, label, date, numkey, optiona and
// optionb, which default to NULL.
RoutineDescriptor ArchiveTouchRoutine(std::u16string_view stem);

// One set of the archive pa_: the node's id, the row's __histid__ and key
// (pdk or psk), then the columns of the node's fields erased by hash.
struct ErasedValueSet {
  NodeDefinition* node = nullptr;
  std::u16string key_column;
  std::vector<std::u16string> hashed_columns;
  std::vector<uint8_t> hashed_types;  // data-type codes
};

// The nodes of the type with erasable fields, in id order, with their sets.
std::vector<ErasedValueSet> ErasedValueSets(const DocumentType& type);
RoutineDescriptor ErasedValuesRoutine(std::u16string_view stem, const std::vector<ErasedValueSet>& sets);

}  // namespace vantorel
