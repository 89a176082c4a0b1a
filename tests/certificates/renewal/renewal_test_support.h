#pragma once
// Fixtures of the renewal tests: the `openssl` tool as a peer that reports
// the serial it was served, and files given a modification time of their
// own.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>

#include "../listener_test_support.h"
#include "../support/certificate_environment_fixture.h"

namespace vantorel::test_support {

inline int64_t WallClock() { return static_cast<int64_t>(std::time(nullptr)); }

// "serial=..." of a PEM certificate file.
inline std::string FileSerial(const NSquemot::test_support::TestPki& pki, const std::string& file) {
  return ToolOutput(pki, {"x509", "-noout", "-serial", "-in", file});
}

// The public key (PEM) of a certificate file.
inline std::string FilePublicKey(const NSquemot::test_support::TestPki& pki, const std::string& file) {
  return ToolOutput(pki, {"x509", "-noout", "-pubkey", "-in", file});
}

// The serial of the certificate `openssl s_client` is served for
// `server_name` on 127.0.0.1:`port`; "" when the handshake fails.
inline std::string ServedSerial(const NSquemot::test_support::TestPki& pki, int port, const std::string& server_name) {
  const ClientRun run = RunSClient(pki, port, {"-servername", server_name});
  const std::string end_marker = "-----END CERTIFICATE-----";
  const std::size_t begin = run.output.find("-----BEGIN CERTIFICATE-----");
  const std::size_t end = run.output.find(end_marker, begin);
  if (run.exit_code != 0 || begin == std::string::npos || end == std::string::npos) return {};
  const std::string served = pki.Path("served.pem");
  std::ofstream(served) << run.output.substr(begin, end + end_marker.size() - begin) << "\n";
  return FileSerial(pki, served);
}

// Gives `path` the modification time `seconds`, so that a replacement within
// the same second still counts as a change.
inline bool SetModificationTime(const std::string& path, int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// How often the site's log holds `id` with `text`.
inline int CountLogged(const FakeSite& site, uint32_t id, const std::string& text) {
  int count = 0;
  for (const auto& [logged_id, logged_text] : site.log.Messages()) {
    if (logged_id == id && logged_text == text) ++count;
  }
  return count;
}

}  // namespace vantorel::test_support
