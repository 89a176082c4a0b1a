#pragma once
// perform-register: a registration looked up (taking a use), its stored
// request run as the registration's user with the caller's values in its
// placeholders, and for a login registration the caller's web session
// switched to the login user's account.
#include <cstdint>

namespace vantorel {

struct ActionCall;
class RegistrationHost;

// The nesting of a stored request's elements the reader accepts, as for a
// request that came over HTTP.
inline constexpr int kStoredRequestDepthLimit = 256;
// The switch waits for a reload of the users in steps of 100 ms, this many
// at most (30 s).
inline constexpr int kUserReloadWaitSteps = 300;

void RunPerformRegister(RegistrationHost& host, ActionCall& call);

}  // namespace vantorel
