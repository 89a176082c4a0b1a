#include "actions/pdf/pdf_child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "actions/pdf/pdf_work_folders.h"
#include "platform/owned_descriptor.h"

namespace vantorel {
namespace {

constexpr std::size_t kReadBlock = std::size_t{64} * 1024;

// A pipe whose ends are closed with it; the parent's end is made
// non-blocking by the caller.
struct ChildPipe {
  NSquemot::OwnedDescriptor read_end;
  NSquemot::OwnedDescriptor write_end;

  [[nodiscard]] bool Open() {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read_end.Reset(ends[0]);
    write_end.Reset(ends[1]);
    return true;
  }
};

bool MakeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Makes `source` the child's descriptor `target`, open across the exec.
bool PlaceDescriptor(int source, int target) {
  if (source == target) return ::fcntl(target, F_SETFD, 0) == 0;
  return ::dup2(source, target) == target;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecProgram(pid_t parent, int input, int output, int error, const char* folder, char* const* argv,
                              char* const* envp) {
  if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The server ignores SIGPIPE, and an ignored signal stays ignored across
  // exec.
  ::signal(SIGPIPE, SIG_DFL);
  if (!PlaceDescriptor(input, 0) || !PlaceDescriptor(output, 1) || !PlaceDescriptor(error, 2)) ::_exit(127);
  ::syscall(SYS_close_range, 3U, ~0U, 0U);
  ::umask(077);
  if (::chdir(folder) != 0) ::_exit(127);
  ::execve(kPdfProgramPath, argv, envp);
  ::_exit(127);
}

void KillGroup(pid_t child) { (void)::kill(-child, SIGKILL); }

// Reads what is there; false once the pipe is closed (or broken).
bool DrainInto(int fd, std::string& pdf, bool& too_large) {
  for (;;) {
    const std::size_t old_size = pdf.size();
    pdf.resize(old_size + kReadBlock);
    const ssize_t n = ::read(fd, pdf.data() + old_size, kReadBlock);
    pdf.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n > 0) {
      if (pdf.size() > kMaxPdfBytes) {
        too_large = true;
        return true;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

bool DrainErrors(int fd, PdfErrorLines& errors) {
  char block[4096];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n > 0) {
      errors.Feed(std::string_view(block, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
}

}  // namespace

PdfChildOutcome RunPdfChild(const PdfChildRun& run, std::string& pdf, PdfErrorLines& errors) {
  pdf.clear();
  ChildPipe input;
  ChildPipe output;
  ChildPipe error;
  if (!input.Open() || !output.Open() || !error.Open()) return {PdfChildEnd::kNotStarted, errno};
  if (!MakeNonBlocking(input.write_end.get()) || !MakeNonBlocking(output.read_end.get()) ||
      !MakeNonBlocking(error.read_end.get())) {
    return {PdfChildEnd::kNotStarted, errno};
  }
  // Everything the child needs is made before the fork.
  std::string home = "HOME=" + run.folder->home();
  std::string runtime = "XDG_RUNTIME_DIR=" + run.folder->runtime();
  char platform[] = "QT_QPA_PLATFORM=offscreen";
  std::array<char*, 4> environment = {platform, home.data(), runtime.data(), nullptr};
  std::string program(kPdfProgramPath);
  char read_arguments[] = "--read-args-from-stdin";
  std::array<char*, 3> arguments = {program.data(), read_arguments, nullptr};

  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return {PdfChildEnd::kNotStarted, errno};
  if (child == 0) {
    ExecProgram(parent, input.read_end.get(), output.write_end.get(), error.write_end.get(), run.folder->home().c_str(),
                arguments.data(), environment.data());
  }
  // Either side may set the group first; the later call may find the exec
  // done and fail, which changes nothing.
  (void)::setpgid(child, child);
  input.read_end.Reset(-1);
  output.write_end.Reset(-1);
  error.write_end.Reset(-1);

  PdfChildOutcome outcome{PdfChildEnd::kExited, 0};
  // Readable once the child has ended; it is reaped only after its group has
  // been killed, so that its id cannot name another process meanwhile.
  const NSquemot::OwnedDescriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, child, 0U)));
  if (!ended.valid()) outcome = {PdfChildEnd::kNotStarted, errno};

  const auto deadline = std::chrono::steady_clock::now() + run.time_limit;
  std::string_view line_left = run.switch_line;
  bool output_open = true;
  bool errors_open = true;
  bool exited = false;
  bool too_large = false;
  while (outcome.end == PdfChildEnd::kExited && (output_open || errors_open || !exited)) {
    enum : std::size_t { kInput, kOutput, kErrors, kStop, kEnded, kCount };
    std::array<pollfd, kCount> watched{};
    watched[kInput] = {input.write_end.valid() ? input.write_end.get() : -1, POLLOUT, 0};
    watched[kOutput] = {output_open ? output.read_end.get() : -1, POLLIN, 0};
    watched[kErrors] = {errors_open ? error.read_end.get() : -1, POLLIN, 0};
    watched[kStop] = {run.stop_descriptor, POLLIN, 0};
    watched[kEnded] = {exited ? -1 : ended.get(), POLLIN, 0};
    const int wait = MillisecondsLeft(deadline);
    const int ready = wait == 0 ? 0 : ::poll(watched.data(), watched.size(), wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      outcome = {PdfChildEnd::kTimedOut, 0};
      break;
    }
    if (ready < 0) {
      outcome = {PdfChildEnd::kNotStarted, errno};
      break;
    }
    if (watched[kStop].revents != 0) {
      outcome = {PdfChildEnd::kStopped, 0};
      break;
    }
    if (watched[kInput].revents != 0) {
      const ssize_t n = ::write(input.write_end.get(), line_left.data(), line_left.size());
      if (n > 0) line_left.remove_prefix(static_cast<std::size_t>(n));
      // The line is complete, or the program no longer reads: end its input.
      if (line_left.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) input.write_end.Reset(-1);
    }
    if (watched[kOutput].revents != 0) {
      output_open = DrainInto(output.read_end.get(), pdf, too_large);
      if (too_large) {
        outcome = {PdfChildEnd::kTooLarge, 0};
        break;
      }
    }
    if (watched[kErrors].revents != 0) errors_open = DrainErrors(error.read_end.get(), errors);
    if (watched[kEnded].revents != 0) {
      exited = true;
      // What the program left running in its group goes with it.
      KillGroup(child);
    }
  }
  if (outcome.end != PdfChildEnd::kExited) KillGroup(child);
  errors.Finish();

  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (outcome.end == PdfChildEnd::kExited) {
    if (WIFSIGNALED(status)) {
      outcome = {PdfChildEnd::kSignalled, WTERMSIG(status)};
    } else {
      outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    }
  }
  return outcome;
}

}  // namespace vantorel
