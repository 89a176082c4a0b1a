/*
 * Describes the routines of a document type to the code that binds them. The type yields a stem, a
 * builder joins it to a prefix, and KeyOnly supplies the common shape of one BigInt key, to which
 * the builders add result sets. The archive's erased values take two steps: ErasedValueSets
 * collects the nodes, and ErasedValuesRoutine turns that list into result sets. Nothing is shared
 * between calls; each returns a fresh value.
 */
#include "definitions/document_procedures/document_routines.h"

#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/values/data_type.h"
#include "foundation/text/ascii.h"

namespace vantorel {
namespace {

RoutineParameter Defaulted(std::u16string name, RoutineType type) {
  RoutineParameter parameter{std::move(name), type, ParamDirection::kInput};
  parameter.defaulted = true;
  return parameter;
}

// Several codes fold into one bound type: date, time and date-time all become a timestamp. A code
// without a case is described as text, so a new numeric or binary code needs its own line here.
RoutineType ResultTypeOf(uint8_t data_type) {
  switch (data_type) {
    case data_type::kNumKey:
      return RoutineType::kBigInt;
    case data_type::kDate:
    case data_type::kTime:
    case data_type::kDateTime:
      return RoutineType::kTimestamp;
    case data_type::kNumb:
      return RoutineType::kNumeric;
    case data_type::kCurr:
      return RoutineType::kMoney;
    case data_type::kBool:
      return RoutineType::kBool;
    case data_type::kBin:
    case data_type::kSizedBin:
      return RoutineType::kBinary;
    default:
      return RoutineType::kText;
  }
}

// The result sets start empty and set_returning keeps its default; callers that return rows fill
// them in afterwards.
RoutineDescriptor KeyOnly(std::u16string_view prefix, std::u16string_view stem, std::u16string parameter,
                          bool has_status) {
  return RoutineDescriptor{DocumentRoutineName(prefix, stem),
                           has_status,
                           {{std::move(parameter), RoutineType::kBigInt, ParamDirection::kInput}},
                           {}};
}

}  // namespace

std::u16string DocumentStem(const DocumentType& type) {
  // A type without a root array has an empty stem, and its routine names would be the bare prefix.
  if (!type.root_array) return {};
  const std::u16string_view table = type.root_array->TableName();
  // The start is clamped to the name's length because substr throws past the end; a two-character
  // name gives an empty stem. The prefix is cut by length and not compared.
  return std::u16string(table.substr(std::min<std::size_t>(table.size(), kArrayTablePrefix.size())));
}

std::u16string DocumentRoutineName(std::u16string_view prefix, std::u16string_view stem) {
  std::u16string name(prefix);
  name += stem;
  // Folding comes after joining, so the stem's case is lost: "pd_" and "Order" give "pd_order".
  return NSquemot::LowerAsciiCopy(name);
}

RoutineDescriptor DeleteDocumentRoutine(std::u16string_view stem) { return KeyOnly(u"pd_", stem, u"pdk", true); }

RoutineDescriptor EraseDocumentRoutine(std::u16string_view stem) { return KeyOnly(u"pe_", stem, u"pdk", true); }

// Shares the pa_ name with ErasedValuesRoutine; the database it is called in decides which of the
// two shapes applies.
RoutineDescriptor DeletedFlagRoutine(std::u16string_view stem) {
  RoutineDescriptor routine = KeyOnly(u"pa_", stem, u"pdk", false);
  routine.result_sets.push_back({{{u"xc_del", RoutineType::kBool}}});
  routine.set_returning = true;
  return routine;
}

RoutineDescriptor ReferencesRoutine(std::u16string_view stem) {
  RoutineDescriptor routine = KeyOnly(u"pf_", stem, u"pdk", false);
  routine.result_sets.push_back({{{u"document", RoutineType::kText},
                                  {u"array", RoutineType::kText},
                                  {u"keyname", RoutineType::kText},
                                  {u"dkey", RoutineType::kBigInt},
                                  {u"pkey", RoutineType::kBigInt}}});
  routine.set_returning = true;
  return routine;
}

// The key parameter is dkey, as in the history table, not pdk. The columns follow
// HistoryTableDeclaration's order without dkey, which the caller already has.
RoutineDescriptor HistoryListRoutine(std::u16string_view stem) {
  RoutineDescriptor routine = KeyOnly(u"ph_", stem, u"dkey", false);
  routine.result_sets.push_back({{{u"__histid__", RoutineType::kBigInt},
                                  {u"userid", RoutineType::kBigInt},
                                  {u"__histdt__", RoutineType::kTimestamp},
                                  {u"version", RoutineType::kText},
                                  {u"label", RoutineType::kText},
                                  {u"date", RoutineType::kTimestamp},
                                  {u"optiona", RoutineType::kBool},
                                  {u"optionb", RoutineType::kBool},
                                  {u"numkey", RoutineType::kBigInt},
                                  {u"impersonate", RoutineType::kBigInt}}});
  routine.set_returning = true;
  return routine;
}

// The main database's form of pt_, with three parameters; the archive's form has the same name and
// eleven.
RoutineDescriptor TouchRoutine(std::u16string_view stem) {
  return RoutineDescriptor{DocumentRoutineName(u"pt_", stem),
                           true,
                           {{u"dkey", RoutineType::kBigInt, ParamDirection::kInput},
                            {u"t", RoutineType::kTimestamp, ParamDirection::kInput},
                            {u"d", RoutineType::kTimestamp, ParamDirection::kInput}},
                           {}};
}

// Begins with TouchRoutine's three parameters. The defaulted ones stay last because PostgreSQL
// wants a default on every input parameter after the first that has one. Here numkey precedes
// optiona and optionb, while kHistoryRowColumns puts it after them, so match the two by name, not
// by position.
RoutineDescriptor ArchiveTouchRoutine(std::u16string_view stem) {
  return RoutineDescriptor{DocumentRoutineName(u"pt_", stem),
                           true,
                           {{u"dkey", RoutineType::kBigInt, ParamDirection::kInput},
                            {u"t", RoutineType::kTimestamp, ParamDirection::kInput},
                            {u"d", RoutineType::kTimestamp, ParamDirection::kInput},
                            {u"dt", RoutineType::kTimestamp, ParamDirection::kInput},
                            {u"author", RoutineType::kBigInt, ParamDirection::kInput},
                            Defaulted(u"impersonate", RoutineType::kBigInt),
                            Defaulted(u"label", RoutineType::kText),
                            Defaulted(u"date", RoutineType::kTimestamp),
                            Defaulted(u"numkey", RoutineType::kBigInt),
                            Defaulted(u"optiona", RoutineType::kBool),
                            Defaulted(u"optionb", RoutineType::kBool)},
                           {}};
}

// Call it after linking, since an attached field that inherits its erase mode asks its join
// target.
std::vector<ErasedValueSet> ErasedValueSets(const DocumentType& type) {
  std::vector<ErasedValueSet> sets;
  for (const auto& [id, node] : type.nodes_by_id) {
    ErasedValueSet set;
    bool erasable = false;
    for (const auto& [field_id, field] : node->fields) {
      const uint8_t mode = field->EraseMode();
      if (mode == erase_mode::kNone) continue;
      // Set before the hash test, so a node whose fields are erased in some other way still gets a
      // set, with no hashed columns.
      erasable = true;
      if (mode == erase_mode::kHash) {
        // Name and type are pushed together because ErasedValuesRoutine reads both vectors with
        // one index.
        set.hashed_columns.emplace_back(field->Name());
        set.hashed_types.push_back(field->DataType());
      }
    }
    if (!erasable) continue;
    set.node = node;
    // Rows of a root are identified by the document key, rows of other nodes by their own row key.
    set.key_column = node->IsRoot() ? u"pdk" : u"psk";
    sets.push_back(std::move(set));
  }
  return sets;
}

// Result sets keep the order of the sets given, so a reader can pair them by position. A set with
// two hashed columns has five columns: node, __histid__, the key and the two hashes' fields.
RoutineDescriptor ErasedValuesRoutine(std::u16string_view stem, const std::vector<ErasedValueSet>& sets) {
  RoutineDescriptor routine = KeyOnly(u"pa_", stem, u"pdk", false);
  for (const ErasedValueSet& set : sets) {
    ResultSetShape shape;
    shape.columns = {
        {u"node", RoutineType::kInt}, {u"__histid__", RoutineType::kBigInt}, {set.key_column, RoutineType::kBigInt}};
    for (std::size_t i = 0; i < set.hashed_columns.size(); ++i) {
      shape.columns.push_back({NSquemot::LowerAsciiCopy(set.hashed_columns[i]), ResultTypeOf(set.hashed_types[i])});
    }
    routine.result_sets.push_back(std::move(shape));
  }
  // set_returning stays untouched, unlike in DeletedFlagRoutine: the sets differ in shape from
  // node to node, which one set-returning function could not express.
  return routine;
}

}  // namespace vantorel
