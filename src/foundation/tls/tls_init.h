#pragma once
#include <string>

namespace NSquemot {

// Once per process, before any socket or TLS use: records the directory of
// the DH parameter files (`base_directory`, ending with a separator), makes
// writes to a vanished peer fail instead of ending the process, and
// initialises OpenSSL with its error strings, ciphers and digests. There is
// no network library to start on this platform, so `start_network` changes
// nothing. False when a step failed.
[[nodiscard]] bool InitNetworkAndTls(const std::string& base_directory, bool start_network);

}  // namespace NSquemot
