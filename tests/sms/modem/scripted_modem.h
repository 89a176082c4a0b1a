#pragma once
// The scripted GSM modem (tests/support/python/modem_sim.py) on a pair of
// linked pseudo-terminals that socat makes in a folder of the test's own:
// the simulator opens one end, and `device()` is the other, for the serial
// port under test. Every ScriptedModem is a fresh modem; the destructor
// ends both processes.
//
// Also the simulator's PDU coder, run as a child process, for the tests
// that check the server's coder against it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "temporary_directory.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): posix_spawn passes it on

namespace vantorel::test_support {

// The simulator script in the source tree.
inline std::string ModemSimulatorScript() {
  return std::string(VANTOREL_SOURCE_DIR) + "/tests/support/python/modem_sim.py";
}

// True when the tests run in CI, where a missing peer is a failure.
inline bool ModemPeerRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// One line of the simulator's fields: words "key=value".
inline std::map<std::string, std::string> ModemFieldLine(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return fields;
}

// Runs the simulator's coder ("decode FILE" or "generate SEED COUNT") and
// answers its field lines; false when it did not run.
inline bool RunModemCoder(const std::vector<std::string>& arguments,
                          std::vector<std::map<std::string, std::string>>& lines) {
  std::vector<std::string> command = {"/usr/bin/python3", ModemSimulatorScript()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::string output;
  if (NSquemot::RunChildProcess(command, output) != 0) return false;
  std::istringstream text(output);
  std::string line;
  while (std::getline(text, line)) lines.push_back(ModemFieldLine(line));
  return true;
}

class ScriptedModem {
 public:
  ScriptedModem() = default;
  ~ScriptedModem() { Stop(); }
  ScriptedModem(const ScriptedModem&) = delete;
  ScriptedModem& operator=(const ScriptedModem&) = delete;

  // Starts socat and the simulator; false with `error` set when either is
  // missing or does not come up.
  [[nodiscard]] bool Start(std::string& error) {
    if (access("/usr/bin/socat", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0) {
      error = "socat or /usr/bin/python3 is missing (scripts/test.sh installs them)";
      return false;
    }
    device_ = folder_ / "modem";
    const std::string line = folder_ / "sim";
    const std::string control = folder_ / "control.sock";
    socat_ = Spawn({"/usr/bin/socat", "PTY,raw,echo=0,link=" + device_, "PTY,raw,echo=0,link=" + line});
    if (socat_ <= 0 || !WaitFor(device_) || !WaitFor(line)) {
      error = "socat made no pseudo-terminals";
      return false;
    }
    simulator_ = Spawn({"/usr/bin/python3", ModemSimulatorScript(), "serve", "--device", line, "--control", control,
                        "--line-pid", std::to_string(socat_)});
    if (simulator_ <= 0 || !WaitFor(control)) {
      error = "the modem simulator did not start";
      return false;
    }
    if (!ConnectControl(control)) {
      error = "no connection to the simulator's control socket";
      return false;
    }
    return true;
  }

  // Ends both processes and starts a fresh modem on the same device path,
  // as a modem that was unplugged and plugged in again.
  [[nodiscard]] bool Restart(std::string& error) {
    Stop();
    for (const char* name : {"modem", "sim", "control.sock"}) unlink((folder_ / name).c_str());
    return Start(error);
  }

  // The serial device: the pseudo-terminal the server opens.
  const std::string& device() const { return device_; }

  // Sends one JSON order and answers the simulator's JSON line ("" when
  // it did not answer within five seconds).
  std::string Control(const std::string& order) {
    const std::string line = order + "\n";
    if (send(control_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return "";
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (answer.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{control_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t got = recv(control_, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      answer.append(buffer, static_cast<size_t>(got));
    }
    return answer.substr(0, answer.find('\n'));
  }

 private:
  static pid_t Spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
  }

  // The socket's file appears when the simulator binds it, a moment before
  // it listens: a refused connection is tried again for five seconds.
  bool ConnectControl(const std::string& control) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    control.copy(address.sun_path, sizeof(address.sun_path) - 1);
    for (int round = 0; round < 500; ++round) {
      control_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (control_ < 0) return false;
      if (connect(control_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return true;
      close(control_);
      control_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static bool WaitFor(const std::string& path) {
    for (int round = 0; round < 500; ++round) {
      if (access(path.c_str(), F_OK) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static void End(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
  }

  void Stop() {
    if (control_ >= 0) close(control_);
    control_ = -1;
    End(simulator_);
    End(socat_);
  }

  TemporaryDirectory folder_;
  std::string device_;
  pid_t socat_ = -1;
  pid_t simulator_ = -1;
  int control_ = -1;
};

// A test with a fresh scripted modem: without socat or python3 it is
// skipped, or fails where the peer is required.
class ScriptedModemFixture : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!modem_.Start(error)) {
      if (ModemPeerRequired()) FAIL() << error;
      GTEST_SKIP() << error;
    }
  }

  ScriptedModem modem_;
};

}  // namespace vantorel::test_support
