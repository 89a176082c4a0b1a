#pragma once
// Web authentication and action registrations: the look-ups of the built-in
// action-registration table rt_xactrgs (with its user and role arrays) and
// of the web-authentication profiles rt_xprfl (with their services, the
// services' users and roles, the verification strings and the profile's own
// users and roles). prtestsoap tests a user's access to an action
// registration, prgetnode finds the registrations of a node, prgetwebauth,
// prtestwebauth and prtestwebauthid give a profile's settings for a service
// and user, prgetwebauthlogout and prgetwebid its logout address and key.
//
// A record is active while xc_del and xc_arch are 0; child rows join their
// parent by pdk = tdk (of the root) or psk = tak (of an array) while they
// are not deleted. Names compare as SQL Server's case-insensitive collation
// compares them; the name parameters take the declared width of the column
// they are compared with. prtestwebauth compares a service name with the
// user id written as text.
//
// The definition load refuses a set without these tables; a model without
// them gets none of these procedures. prgetnode reads four columns that are
// optional in the definitions and is written only while all four exist:
// without one of them the procedure would fail the whole install.
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// prtestsoap, prgetnode, prgetwebauth, prtestwebauth, prtestwebauthid,
// prgetwebauthlogout, prgetwebid.
bool GenerateWebAuthenticationProcedures(ProcedureWriter& writer);

// The descriptors the callers bind; every one answers one set of rows.
// prtestsoap(name, role, uid): at most one row (sttn_trnfld, xc_auth).
const RoutineDescriptor& ActionRegistrationAccessRoutine();
// prgetnode(nid): up to two rows (head_name, mtch_rqrpdk, sttn_unusid,
// sttn_unrlid).
const RoutineDescriptor& RegistrationNodeRoutine();
// prgetwebauth(name, svc): the profile's ten settings.
const RoutineDescriptor& WebAuthenticationRoutine();
// prtestwebauth(name, svc, role, uid) and prtestwebauthid(id, svc, role,
// uid): twelve columns, the last head_lgnsrv or head_name.
const RoutineDescriptor& WebAuthenticationTestRoutine();
const RoutineDescriptor& WebAuthenticationTestByIdRoutine();
// prgetwebauthlogout(name): rows of head_lgtur; prgetwebid(name): rows of
// pdk.
const RoutineDescriptor& WebAuthenticationLogoutRoutine();
const RoutineDescriptor& WebAuthenticationIdRoutine();

// Whether the action-registration table holds the four columns prgetnode
// reads.
bool HasRegistrationNodeColumns(const DefinitionContext& context);

}  // namespace vantorel
