/*
 * Describes the file-store routines by name, parameters, result columns and shape, and answers a
 * lookup by name. BuildDescriptors fills one list through Make, and StoreDescriptors keeps that
 * list for the life of the process. FileStoreRoutine searches four descriptors kept elsewhere
 * first and then the list, so a caller sees one set of names. It answers pointers into these
 * descriptors, which is why the list must not change once it is built.
 */
#include <string>
#include <vector>

#include "database/stores/store_routines.h"
#include "definitions/system_procedures/file_store_procedures.h"

namespace vantorel {
namespace {

using T = RoutineType;

struct Column {
  std::u16string_view name;
  RoutineType type;
};

// How a routine answers on PostgreSQL: a status alone, a status and one
// cursor, a set-returning function, or neither (prdelstext). A looked-up
// routine keeps its status on SQL Server and is a set-returning function on
// PostgreSQL: one is called for every file a store walk meets, and a
// function runs from the connection's prepared statement where a procedure
// with a cursor goes out as a text batch each time.
enum class StoreShape : uint8_t { kStatus, kStatusAndRows, kFunction, kNothing, kStatusLookup };

// The shape is split into two independent flags: whether a status is answered and whether the
// routine returns a set. kStatusLookup sets both, kNothing sets neither, and kStatus differs from
// kStatusAndRows in no flag, so the rows are announced by `columns` alone. Parameters become
// inputs in the order given, and callers bind by that position.
RoutineDescriptor Make(std::u16string_view name, StoreShape shape, std::initializer_list<Column> parameters,
                       std::initializer_list<Column> columns = {}) {
  RoutineDescriptor routine{
      std::u16string(name),
      shape == StoreShape::kStatus || shape == StoreShape::kStatusAndRows || shape == StoreShape::kStatusLookup,
      {},
      {}};
  for (const Column& parameter : parameters) {
    routine.parameters.push_back({std::u16string(parameter.name), parameter.type, ParamDirection::kInput});
  }
  // An empty column list adds no result set at all, rather than one set without columns.
  if (columns.size() > 0) {
    ResultSetShape set;
    for (const Column& column : columns) set.columns.push_back({std::u16string(column.name), column.type});
    routine.result_sets.push_back(std::move(set));
  }
  routine.set_returning = shape == StoreShape::kFunction || shape == StoreShape::kStatusLookup;
  return routine;
}

std::vector<RoutineDescriptor> BuildDescriptors() {
  constexpr StoreShape kS = StoreShape::kStatus;
  constexpr StoreShape kR = StoreShape::kStatusAndRows;
  constexpr StoreShape kF = StoreShape::kFunction;
  const Column name{u"name", T::kText};
  const Column sid{u"sid", T::kBigInt};
  std::vector<RoutineDescriptor> list;
  // Temporary and uploaded files.
  list.push_back(
      Make(u"praddfile", kS,
           {name, {u"uid", T::kBigInt}, {u"dt", T::kTimestamp}, {u"filename", T::kText}, {u"sys", T::kBool}}));
  // Marks sys of praddfile as the parameter that may be omitted. It reaches it through back(), so
  // it must directly follow the push of praddfile and sys must stay its last parameter.
  list.back().parameters.back().defaulted = true;
  list.push_back(Make(u"prdelfile", kS, {name, {u"uid", T::kBigInt}}));
  list.push_back(Make(u"prdelfiles", kS, {}));
  list.push_back(Make(u"prgetfiles", kF, {}, {name, {u"uid", T::kBigInt}, {u"dt", T::kTimestamp}, {u"sys", T::kBool}}));
  list.push_back(Make(u"prtestfile", kR, {name, {u"uid", T::kBigInt}}, {{u"filename", T::kText}}));
  list.push_back(Make(u"prgetsttfile", kR, {{u"th", T::kTimestamp}}, {sid, name}));
  // Stores.
  RoutineDescriptor stores = Make(u"prgetstores", StoreShape::kNothing, {}, {name});
  // prgetstores answers two result sets, so the second is added by hand after Make built the
  // first. The order is fixed by the procedure body: the greatest file name comes first, then the
  // stores.
  stores.result_sets.push_back({{{u"sid", T::kBigInt},
                                 {u"name", T::kText},
                                 {u"path", T::kText},
                                 {u"crdt", T::kTimestamp},
                                 {u"chdt", T::kTimestamp},
                                 {u"prior", T::kBigInt},
                                 {u"reserve", T::kBigInt}}});
  list.push_back(std::move(stores));
  list.push_back(Make(u"prgetstmax", kF, {}, {name}));
  list.push_back(Make(u"praddstore", kS,
                      {sid,
                       name,
                       {u"path", T::kText},
                       {u"crdt", T::kTimestamp},
                       {u"chdt", T::kTimestamp},
                       {u"prior", T::kBigInt},
                       {u"reserve", T::kBigInt}}));
  list.push_back(Make(
      u"prsavestore", kS,
      {sid, name, {u"path", T::kText}, {u"chdt", T::kTimestamp}, {u"prior", T::kBigInt}, {u"reserve", T::kBigInt}}));
  list.push_back(Make(u"prdelstore", kS, {sid}));
  // Stored-file records.
  const Column size{u"size", T::kBigInt};
  const Column crc{u"crc", T::kBigInt};
  list.push_back(Make(u"prgetstfile", kR, {name}, {sid, size, crc, name}));
  list.push_back(Make(u"prgetstfsize", kR, {name}, {size}));
  list.push_back(Make(u"praddstfile", kS, {name, size, crc, sid}));
  list.push_back(Make(u"prupdstfile", kS, {name, size, crc}));
  list.push_back(Make(u"prupdstsid", kS, {name, sid}));
  list.push_back(Make(u"prsetstopt", kS, {name}));
  list.push_back(Make(u"prsetstprev", kS, {name, {u"prev", T::kBool}}));
  list.push_back(Make(u"prresetstprev", kS, {}));
  list.push_back(Make(u"prmdelstfile", kS, {name}));
  list.push_back(Make(u"prdelstfile", kS, {name}));
  list.push_back(Make(u"prdelsttfile", kS, {name}));
  list.push_back(Make(u"prgetstdfile", kR, {{u"dt", T::kTimestamp}}, {sid, name}));
  list.push_back(Make(u"prgetstopt", kF, {}, {sid, name, size, crc, {u"opt", T::kBool}}));
  list.push_back(Make(u"prhasstchng", kF, {}, {name}));
  list.push_back(Make(u"prgetstext", kF, {}, {name, sid}));
  list.push_back(Make(u"prdelstext", StoreShape::kNothing, {name}));
  list.push_back(Make(u"prgetstonet", kR, {}, {name}));
  list.push_back(Make(u"prgetstolds", kF, {}, {name}));
  list.push_back(Make(u"prcountvod", kS, {}));
  // File references.
  const Column old_name{u"old", T::kText};
  const Column new_name{u"new", T::kText};
  list.push_back(Make(u"prchngstfile", kS, {old_name, new_name}));
  list.push_back(Make(u"prchngstfilee", kS, {old_name, new_name}));
  list.push_back(Make(u"prchngstsize", kS, {}));
  list.push_back(Make(u"prchngstsizesn", kS, {}));
  list.push_back(Make(u"prchngstsizesz", kS, {}));
  list.push_back(Make(u"prgetstallf", kF, {{u"last", T::kText}},
                      {name, sid, size, crc, {u"deleted", T::kTimestamp}, {u"prevent", T::kTimestamp}}));
  list.push_back(Make(u"prundelstf", kS, {}));
  list.push_back(Make(u"prgetsdel", kR, {}, {name, size, {u"tbl", T::kText}, {u"pkey", T::kBigInt}}));
  // The scan table.
  const Column id{u"id", T::kBigInt};
  const Column type{u"type", T::kBigInt};
  list.push_back(Make(u"praddscan", kS, {name, type}));
  list.push_back(Make(u"prchscan", kS, {id, type}));
  list.push_back(Make(u"prchnscan", kS, {name, type}));
  // Both lookups keep a status and return rows, and they take one name and answer the same two
  // columns, so their results can be read alike.
  list.push_back(Make(u"prfindscan", StoreShape::kStatusLookup, {name}, {id, type}));
  list.push_back(Make(u"prfindscanne", StoreShape::kStatusLookup, {name}, {id, type}));
  list.push_back(Make(u"prselscan", kR, {type}, {name}));
  list.push_back(Make(u"prselvscan", kR, {type}, {id, name, {u"tbl", T::kText}, {u"pkey", T::kBigInt}}));
  list.push_back(Make(u"prscanresult", kR, {}, {type, {u"count", T::kBigInt}}));
  list.push_back(Make(u"prlastscan", kF, {}, {name}));
  list.push_back(Make(u"prfilescan", kS, {{u"last", T::kText}}));
  // "from" is reserved on PostgreSQL: the parameter of prgetstfiles is
  // "after" there (callers bind it by position).
  list.push_back(Make(u"prgetstfiles", kF, {{u"after", T::kText}}, {name}));
  list.push_back(Make(u"prgetstfilesn", kF, {}, {name}));
  return list;
}

// The list is built on the first call and initialised once even when threads race for it. Being
// const it never reallocates, so the addresses FileStoreRoutine gives out stay valid.
const std::vector<RoutineDescriptor>& StoreDescriptors() {
  static const std::vector<RoutineDescriptor> list = BuildDescriptors();
  return list;
}

}  // namespace

const RoutineDescriptor* FileStoreRoutine(std::u16string_view name) {
  // prchngstsizes, prchngstvirt, prdelscan and prhasstext have no entry in the list below, so
  // their descriptors have to come from these four. The search compares whole names, and a name
  // found in neither place answers nullptr.
  for (const RoutineDescriptor* kept : {&ChangeVirtualReferencesRoutine(), &DeleteScanRoutine(), &RewriteSizesRoutine(),
                                        &StoredNameWithExtensionRoutine()}) {
    if (kept->name == name) return kept;
  }
  for (const RoutineDescriptor& routine : StoreDescriptors()) {
    if (routine.name == name) return &routine;
  }
  return nullptr;
}

// The result is dereferenced without a check, which holds as long as BuildDescriptors lists
// prchngstsizesz.
const RoutineDescriptor& ZeroSizesRoutine() { return *FileStoreRoutine(u"prchngstsizesz"); }

}  // namespace vantorel
