#pragma once
// Queues the SQL functions and the system views (sql_object_texts.h) of the
// main and the archive database into the role catalogue's install script,
// each compared with the snapshot of its database: an object with the same
// stored text is left alone, one with another text is redefined (keeping its
// grants), a missing one is created. New views are granted to public on SQL
// Server; on PostgreSQL new functions and views go to the instance's login
// group (`login_group`), of which every role login is a member.
//
// The definitions give the users table, the right columns and the file
// references; every name they give is checked before it is written into a
// text: a name that is not a plain identifier is logged with 1000980, one too
// long for the database with 1000981, and the generation queues nothing and
// answers false. `changed` is set when anything was queued, never cleared.
//
// A view whose drop the check queued before a column change
// (RoleCatalog::IsViewDropped) is queued as a new view, with its grant.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

class ExistingSchema;
class RoleCatalog;
class SystemTableSet;

// The names of the system views the generators make in the main (archive
// false) or the archive database of `dialect`, in lower case.
std::vector<std::u16string> SystemViewNames(bool archive, uint8_t dialect);

// userid, the 18 right functions and statts into the main function list.
[[nodiscard]] bool GenerateSqlFunctions(RoleCatalog& catalog, const SystemTableSet& set,
                                        const ExistingSchema& main_snapshot, std::u16string_view login_group,
                                        bool& changed);

// The main database's views into the main view list.
[[nodiscard]] bool GenerateMainViews(RoleCatalog& catalog, const SystemTableSet& set,
                                     const ExistingSchema& main_snapshot, std::u16string_view login_group,
                                     bool& changed);

// The archive database's _files, and its _delfiles only when the main
// database is reachable from it (SameDbServer, never on PostgreSQL).
[[nodiscard]] bool GenerateArchiveViews(RoleCatalog& catalog, const SystemTableSet& set,
                                        const ExistingSchema& archive_snapshot, std::u16string_view login_group,
                                        bool& changed);

}  // namespace vantorel
