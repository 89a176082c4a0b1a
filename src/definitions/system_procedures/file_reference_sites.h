#pragma once
// Where the documents of an instance keep references to stored files, and
// the sizes of those files, as the procedures that follow references through
// the document tables visit them: for every document type in registration
// order and every table of the type in node order,
// - the type's add-on array: its reference column ref with the kind column
//   typ ('file' counts, 'virt' is a virtual reference);
// - otherwise the bookmark tables rt_xishd and rt_xiusr: bkmprp_rfrn with
//   bkmprp_type;
// - then every image or file field of the table, counted when not NULL.
// Size sites, in the same walk: the add-on array's size field (beside
// ref/typ), a bookmark table's bkmprp_size (beside bkmprp_rfrn/bkmprp_type),
// and every join-size field beside the column of the field it joins, when
// that field is in the same table (a size kept in another table has no
// reference in its row to be matched by).
#include <vector>

#include "database/stores/store_routine_bodies.h"

namespace vantorel {

class DefinitionContext;

struct FileReferenceSites {
  std::vector<FileReferenceSite> references;
  std::vector<FileSizeSite> sizes;
};

FileReferenceSites CollectFileReferenceSites(const DefinitionContext& context);

}  // namespace vantorel
