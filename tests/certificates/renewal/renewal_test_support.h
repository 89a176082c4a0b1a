#pragma once
// Fixtures of the renewal tests: signals that record what the pass does to
// the housekeeping loop, an environment with an injected clock, and the
// `openssl` tool as a peer that reports the serial and the key it was served.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "../listener_test_support.h"
#include "../support/fake_certificate_issuer.h"
#include "certificates/configs/certificate_environment.h"
#include "certificates/configs/renewal_signals.h"

namespace vantorel::test_support {

class RecordingSignals final : public RenewalSignals {
 public:
  void WakeHousekeeping() override { ++wakes; }
  uint32_t HousekeepingWait() const override { return wait.load(); }
  void SetHousekeepingWait(uint32_t milliseconds) override { wait.store(milliseconds); }

  std::atomic<uint32_t> wait{300000};
  std::atomic<int> wakes{0};
};

// The registry, issuer and signals given, the clock reading `*now`, and a
// short wait between tries for the certificate flag.
inline CertificateEnvironment TestEnvironment(ListenerRegistry& registry, CertificateIssuer& issuer,
                                              RecordingSignals& signals, const std::atomic<int64_t>& now) {
  CertificateEnvironment environment(registry);
  environment.issuer = &issuer;
  environment.signals = &signals;
  environment.clock = [&now] { return now.load(); };
  environment.flag_retry_wait = std::chrono::milliseconds(5);
  return environment;
}

inline int64_t WallClock() { return static_cast<int64_t>(std::time(nullptr)); }

// What the tool printed, or "" when it failed.
inline std::string ToolOutput(const NSquemot::test_support::TestPki& pki, const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {pki.Tool()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  NSquemot::test_support::ChildProcess tool(command, pki.Path("tool_output.log"));
  if (!tool.Started() || tool.WaitExit(std::chrono::seconds(20)) != 0) return {};
  return tool.Output();
}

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
  const std::size_t begin = run.output.find("-----BEGIN CERTIFICATE-----");
  const std::string end_marker = "-----END CERTIFICATE-----";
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

inline unsigned FileMode(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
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
