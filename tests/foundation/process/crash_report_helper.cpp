// A program that crashes on purpose, for the crash-report tests. Usage:
//   crash_report_helper <mode> <crash directory>
// Modes: null, pure, pure-in-logged-thread, null-holding-registry.
// A thread's log writes "<id> <text>" lines to standard output.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/log/general_log.h"
#include "foundation/process/crash_handlers.h"
#include "foundation/thread/thread_registry.h"
#include "foundation/thread/thread_start.h"
#include "platform/crash_file.h"

namespace {

class StandardOutputLog : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* text) override {
    const std::string line = std::to_string(id) + " " + (text != nullptr ? text : "") + "\n";
    return write(STDOUT_FILENO, line.data(), line.size()) < 0 ? id : 0;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

}  // namespace

// The pure call must survive an optimised build. In an anonymous namespace the
// compiler knows every class below Shape and that calling Corners() on a
// Shape under construction is undefined, so it removes or devirtualises the
// call. With external linkage, and the object reaching the call through a
// volatile pointer, the compiler can neither know the object's type nor rule
// out other classes, so the call stays a real virtual call and lands in the
// pure-call handler.
// The reports are checked for CountCornersDuringConstruction's frame: the
// answer goes through a volatile, so the virtual call cannot become a tail
// jump that leaves that frame before the handler runs.
struct Shape {
  Shape();
  virtual ~Shape() = default;
  virtual int Corners() const = 0;
};

struct Square : Shape {
  int Corners() const override { return 4; }
};

// Exported names, so that the reports can be checked for them.
extern "C" __attribute__((noinline)) int CountCornersDuringConstruction(const Shape* shape) {
  volatile int corners = shape->Corners();
  return corners;
}

Shape::Shape() {
  const Shape* volatile under_construction = this;
  CountCornersDuringConstruction(under_construction);
}

extern "C" __attribute__((noinline, no_sanitize("address", "undefined"))) void CrashByNullDereference() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

extern "C" __attribute__((noinline)) void MakePureCall() {
  Square square;
  (void)square;
}

namespace {

StandardOutputLog thread_log;

std::uint32_t PureCallWithLog(void*) {
  if (!NSquemot::SetThreadLog(&thread_log)) return 1;  // no crash: main answers 3
  MakePureCall();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (!NSquemot::InstallCrashHandlers() || !NSquemot::SetCrashDirectory(argv[2])) return 2;
  const std::string mode = argv[1];
  if (mode == "null") {
    CrashByNullDereference();
  } else if (mode == "pure") {
    MakePureCall();
  } else if (mode == "pure-in-logged-thread") {
    NSquemot::StartThreadEx(0, PureCallWithLog, nullptr).Join();
  } else if (mode == "null-holding-registry") {
    NSquemot::LockThreadRegistry();
    CrashByNullDereference();
  }
  return 3;
}
