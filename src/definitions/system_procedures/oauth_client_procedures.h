#pragma once
// The client registrations of the server's own OAuth endpoints (rt_xoathr
// with its scope array rt_xoathr_scps_scp) as the OAuth server loads them:
// prgetoasvc for a service-side client (kinds 'r', 'b', 'p', 'e'),
// prgetoausr for a user-side client (kinds 'c', 'b') as one user sees it.
// Each answers two sets: the registration's eleven settings (at most one
// row), then its scopes. A user's scopes are those of the registration that
// the user's scope rows name; for a user whose identity row is marked
// negative no scope at all: the set then holds at most a NULL, when one of
// the user's scope rows names no scope (readers skip NULL values).
//
// The user side reads the users' OAuth identity array (the field mapped to
// oauth_profile names the registration, the one mapped to oauth_negative
// marks it) and its child array of scopes (the field mapped to oauth_scope);
// prgetoausr is written only while all five bindings exist. The identity
// rows belong to the user by the users area's key: tdk when the users are
// documents, tak when they are rows of an array.
#include "definitions/system_procedures/procedure_writer.h"

namespace vantorel {

// prgetoasvc, then prgetoausr when the user bindings exist.
bool GenerateOAuthClientProcedures(ProcedureWriter& writer);

// prgetoasvc(name) and prgetoausr(name, uid): two sets, the settings
// (hdr_clnscr, hdr_rdrur, hdr_addt, hdr_type, hdr_rfrs, hdr_allscp,
// hdr_tstur, hdr_bsz, hdr_vldt, hdr_user, pdk) and the scopes (vl_).
const RoutineDescriptor& ServiceOAuthClientRoutine();
const RoutineDescriptor& UserOAuthClientRoutine();

// Whether the definitions bind oauth_profile, oauth_negative and
// oauth_scope with their two arrays (prgetoausr exists).
bool HasOAuthUserBindings(const DefinitionContext& context);

}  // namespace vantorel
