/*
 * Finds the views that stand on retyped tables and queues their drops, for the main and the
 * archive database in turn. Plan first collects the closure of readers, then gives up on the whole
 * database if one of them is not generated, and only then orders the closure and writes the
 * statements. Each dropped view is also recorded in the role catalogue, which shares that
 * knowledge with later steps.
 */
#include "definitions/arrays/view_rebuilds.h"

#include <algorithm>
#include <set>
#include <vector>

#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "definitions/rights/role_catalog.h"

namespace vantorel {
namespace {

using NameSet = std::set<std::u16string, std::less<>>;

// Every view that reads one of `tables`, directly or through other views.
NameSet ReadersOf(const ExistingSchema& snapshot, const std::set<std::u16string>& tables) {
  NameSet readers;
  std::vector<std::u16string> pending(tables.begin(), tables.end());
  // The set doubles as the visited mark: a view enters the worklist only when its insertion is
  // new, so a view reached over two paths is expanded once and the loop ends.
  while (!pending.empty()) {
    const std::u16string name = std::move(pending.back());
    pending.pop_back();
    for (std::u16string_view view : snapshot.ViewsReading(name)) {
      if (readers.emplace(view).second) pending.emplace_back(view);
    }
  }
  return readers;
}

// Appends `view` after every view of `closure` that reads it.
void AppendInDropOrder(const ExistingSchema& snapshot, const NameSet& closure, const std::u16string& view,
                       NameSet& done, std::vector<std::u16string>& order) {
  // Depth first: a view is pushed only after its readers. If b reads a and a reads a retyped
  // table, starting at a visits b first and yields b, a; the later call for b returns here.
  if (!done.insert(view).second) return;
  for (std::u16string_view reader : snapshot.ViewsReading(view)) {
    if (closure.contains(reader)) AppendInDropOrder(snapshot, closure, std::u16string(reader), done, order);
  }
  order.push_back(view);
}

void Plan(RoleCatalog& catalog, bool archive, const ExistingSchema& snapshot,
          std::span<const std::u16string> generated) {
  if (snapshot.dialect != kDialectPostgreSql) return;
  const std::set<std::u16string>& retyped = catalog.retyped_tables(archive);
  if (retyped.empty()) return;
  const NameSet closure = ReadersOf(snapshot, retyped);
  // All or nothing: this check runs over the full closure before the first Append, so a return
  // leaves no partial set of drops.
  for (const std::u16string& view : closure) {
    if (std::find(generated.begin(), generated.end(), view) == generated.end()) return;
  }
  NameSet done;
  std::vector<std::u16string> order;
  for (const std::u16string& view : closure) AppendInDropOrder(snapshot, closure, view, done, order);
  SqlStatementList& drops = archive ? catalog.archive_lists().statements.drops : catalog.main_lists().statements.drops;
  // The loop variable is not const because the name is moved into the catalogue; the statement
  // must be built from it first.
  for (std::u16string& view : order) {
    drops.Append(u"DROP VIEW IF EXISTS " + view);
    catalog.RecordDroppedView(archive, std::move(view));
  }
}

}  // namespace

void QueueViewRebuilds(RoleCatalog& catalog, const ExistingSchema& main_snapshot,
                       const ExistingSchema& archive_snapshot, std::span<const std::u16string> main_views,
                       std::span<const std::u16string> archive_views) {
  Plan(catalog, false, main_snapshot, main_views);
  Plan(catalog, true, archive_snapshot, archive_views);
}

}  // namespace vantorel
