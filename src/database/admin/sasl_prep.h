#pragma once
// The form of a password that a PostgreSQL client hashes for SCRAM: SASLprep
// (RFC 4013) when the password passes it, else the password's UTF-8 bytes
// unchanged, as the client library does. A verifier built from any other
// form would refuse the right password.
#include <string>
#include <string_view>

namespace vantorel {

std::string PrepareScramPassword(std::u16string_view password);

}  // namespace vantorel
