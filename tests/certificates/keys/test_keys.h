#pragma once
// One key of every kind the key routines know, generated once per test
// program (RSA generation is slow under the sanitizers), and a runner for
// the python3 JOSE library that checks what the routines write.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "certificates/keys/key_generation.h"
#include "certificates/keys/key_handles.h"
#include "temporary_directory.h"

namespace vantorel::test_support {

struct KeyCase {
  const char* label;
  int kind;
  int parameter;
};

inline constexpr std::array<KeyCase, 8> kKeyCases = {{
    {"RSA2048", EVP_PKEY_RSA, 2048},
    {"P256", EVP_PKEY_EC, NID_X9_62_prime256v1},
    {"P384", EVP_PKEY_EC, NID_secp384r1},
    {"P521", EVP_PKEY_EC, NID_secp521r1},
    {"X25519", EVP_PKEY_X25519, 0},
    {"X448", EVP_PKEY_X448, 0},
    {"Ed25519", EVP_PKEY_ED25519, 0},
    {"Ed448", EVP_PKEY_ED448, 0},
}};

// The program's key of that case; generated on first use.
inline EVP_PKEY* SharedKey(const KeyCase& key_case) {
  static std::map<std::string, EvpPkey> keys;
  EvpPkey& key = keys[key_case.label];
  if (!key) key = GenerateKey(key_case.kind, key_case.parameter);
  return key.get();
}

inline const KeyCase& KeyCaseNamed(const std::string& label) {
  for (const KeyCase& key_case : kKeyCases) {
    if (label == key_case.label) return key_case;
  }
  std::abort();
}

// A second owner of a shared key, for routines that take ownership.
inline EvpPkey OwnedCopy(EVP_PKEY* key) {
  EVP_PKEY_up_ref(key);
  return EvpPkey(key);
}

inline bool RunningInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Runs `command` through the shell; answers its exit status and fills
// `output` with what it wrote to stdout and stderr.
inline int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::array<char, 4096> chunk{};
  std::size_t read = 0;
  while ((read = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), read);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline constexpr char kSystemPython[] = "/usr/bin/python3";

inline bool JwcryptoInstalled() {
  std::string output;
  return RunCommand(std::string(kSystemPython) + " -c 'import jwcrypto'", output) == 0;
}

// Tests that check against python3-jwcrypto need it; in CI its absence is a
// failure, elsewhere a skip.
#define REQUIRE_JWCRYPTO()                                                               \
  do {                                                                                   \
    if (!::vantorel::test_support::JwcryptoInstalled()) {                                \
      if (::vantorel::test_support::RunningInCi()) FAIL() << "python3-jwcrypto missing"; \
      GTEST_SKIP() << "python3-jwcrypto not installed";                                  \
    }                                                                                    \
  } while (false)

// Runs the python `script` with the system python3 over `input` (given as
// the file named by its first argument); answers the script's output lines.
inline std::vector<std::string> RunPython(const std::string& script, const std::string& input) {
  TemporaryDirectory directory;
  const std::string script_file = directory.Write("check.py", script);
  const std::string input_file = directory.Write("input.txt", input);
  std::string output;
  const int status = RunCommand(std::string(kSystemPython) + " " + script_file + " " + input_file, output);
  EXPECT_EQ(status, 0) << output;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  if (start < output.size()) lines.push_back(output.substr(start));
  return lines;
}

}  // namespace vantorel::test_support
