#pragma once
// The loopback HTTP(S) peer of the outgoing HTTP client tests: the python3
// script http_fixture.py beside this file, started on a port of 127.0.0.1,
// plain or with a certificate of the test CA, optionally asking for a client
// certificate. It logs every accepted connection and every request head.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../foundation/tls_test_support.h"
#include "read_file.h"
#include "temporary_directory.h"

namespace vantorel::test_support {

inline constexpr char kHttpFixtureScript[] = VANTOREL_HTTP_FIXTURE;

inline bool RunningHttpFixtureInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

struct HttpFixtureTls {
  std::string chain;
  std::string key;
  std::string client_ca;  // empty: no client certificate asked for
};

class HttpFixture {
 public:
  // `bind`: the loopback address the fixture listens on.
  explicit HttpFixture(const HttpFixtureTls* tls = nullptr, const std::string& bind = "127.0.0.1") {
    std::vector<std::string> arguments = {"/usr/bin/python3", kHttpFixtureScript, log_file_, "--bind", bind};
    if (tls != nullptr) {
      arguments.insert(arguments.end(), {"--cert", tls->chain, "--key", tls->key});
      if (!tls->client_ca.empty()) arguments.insert(arguments.end(), {"--client-ca", tls->client_ca});
    }
    child_ = std::make_unique<NSquemot::test_support::ChildProcess>(arguments, output_file_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (child_->Started() && std::chrono::steady_clock::now() < deadline) {
      const std::string output = ReadFile(output_file_);
      const std::size_t line = output.find("port ");
      if (line != std::string::npos && output.find('\n', line) != std::string::npos) {
        port_ = std::stoi(output.substr(line + 5));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  bool Started() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT/path" (or https, or another host name).
  std::string Url(const std::string& path, bool tls = false, const std::string& host = "127.0.0.1") const {
    return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
  }
  // Connections accepted so far.
  int Connections() const {
    const std::string log = ReadFile(log_file_);
    int count = 0;
    for (std::size_t at = log.find("#conn\n"); at != std::string::npos; at = log.find("#conn\n", at + 1)) ++count;
    return count;
  }
  // Request heads received so far (request line and header lines, LF-ended).
  std::vector<std::string> Heads() const {
    const std::string log = ReadFile(log_file_);
    std::vector<std::string> heads;
    for (std::size_t at = log.find("#head\n"); at != std::string::npos;) {
      const std::size_t next = log.find("\n#", at + 5);
      heads.push_back(log.substr(at + 6, next == std::string::npos ? std::string::npos : next + 1 - at - 6));
      at = next == std::string::npos ? next : log.find("#head\n", next);
    }
    return heads;
  }
  std::string Output() const { return ReadFile(output_file_); }

 private:
  TemporaryDirectory dir_;
  std::string log_file_ = dir_ / "requests.log";
  std::string output_file_ = dir_ / "fixture.out";
  std::unique_ptr<NSquemot::test_support::ChildProcess> child_;
  int port_ = 0;
};

// Starts `fixture` or fails the test (in CI) or skips it (elsewhere).
#define REQUIRE_HTTP_FIXTURE(fixture)                                                       \
  do {                                                                                      \
    if (!(fixture).Started()) {                                                             \
      if (::vantorel::test_support::RunningHttpFixtureInCi()) FAIL() << (fixture).Output(); \
      GTEST_SKIP() << "the python3 HTTP fixture did not start: " << (fixture).Output();     \
    }                                                                                       \
  } while (false)

}  // namespace vantorel::test_support
