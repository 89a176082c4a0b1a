#pragma once
// The users and their passwords as the user manager and the key-0 bootstrap
// read and write them: prgetusers (the active users with the highest message
// id), prchngpwd, prgetpwd and prhashash in the main database; prgetaddroles
// (the additional roles, only while a field is mapped to add_role) and
// prgetuser (one user's descriptive columns); prchngpwd and prgetpwd of the
// archive database, whose rows are keyed by __histid__.
//
// The users table is the table of the users area: documents (key pdk, active
// while neither archived nor deleted) or rows of an array (key psk, active
// while __deleted__ is 0). Every user column is the mapped field's column or
// the attribute's default name.
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// prgetusers, prchngpwd, prgetpwd, prhashash.
bool GenerateUserProcedures(ProcedureWriter& writer);
// prgetaddroles when a field is mapped to add_role.
bool GenerateAddRoleProcedures(ProcedureWriter& writer);
// prgetuser.
bool GenerateSingleUserProcedures(ProcedureWriter& writer);
// prchngpwd and prgetpwd of the archive database.
bool GenerateArchivePasswordProcedures(ProcedureWriter& writer);

// The descriptors the callers bind. Users as array rows (`rows`) are keyed
// by psk, documents by pdk; user columns carry their default names on
// PostgreSQL, and a set-returning function answers them as text.
// prgetusers: three sets (highest message id, count, the users).
const RoutineDescriptor& UserListRoutine(bool rows);
// prgetuser(uid): one row of descriptive columns, pdk last for array rows.
const RoutineDescriptor& SingleUserRoutine(bool rows);
// prgetaddroles: two sets (count, then tak and the role).
const RoutineDescriptor& AddRolesRoutine();
// prchngpwd(key, pwd) with a status, both databases.
const RoutineDescriptor& ChangePasswordRoutine();
// prgetpwd: key and digest of every row; the archive's keyed by __histid__.
const RoutineDescriptor& PasswordListRoutine(bool rows);
const RoutineDescriptor& ArchivePasswordListRoutine();
// prhashash: at most one row, the key-0 digest.
const RoutineDescriptor& StoredDigestRoutine();

// Whether the definitions map a field to add_role (prgetaddroles exists).
bool HasAddRoleMapping(const DefinitionContext& context);
// What the drop of prgetaddroles names: "dbo.prgetaddroles" on SQL Server,
// the bare name on PostgreSQL.
inline constexpr std::u16string_view kAddRolesDropText = u"CREATE PROCEDURE dbo.prgetaddroles";
inline constexpr std::u16string_view kAddRolesDropTextPostgres = u"CREATE PROCEDURE prgetaddroles";

}  // namespace vantorel
