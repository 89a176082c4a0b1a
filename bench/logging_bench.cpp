// Numbered messages written to a log file through the process-wide
// dispatcher and one instance log: 100 000 messages from 8 threads (and from
// one thread for comparison), each formatted, written and flushed at once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/log/log_dispatcher.h"
#include "foundation/log/message_table.h"
#include "foundation/log/protocol.h"
#include "smoke.h"

namespace {

using namespace NSquemot;

class BenchInstance : public ServerInstanceBase {
 public:
  BenchInstance(uint8_t language, std::string directory) : language_(language), directory_(std::move(directory)) {}
  const char* GetName() const override { return "bench"; }
  uint8_t MessageLanguage() const override { return language_; }
  const char* LogDirectory() const override { return directory_.c_str(); }
  bool IsDefaultInstance() const override { return false; }

 private:
  uint8_t language_;
  std::string directory_;
};

struct LogTarget {
  // The steps build on each other: bench.msg must be on disk before LoadMessageTable reads the
  // directory, and the instance must exist before the protocol that is constructed from it.
  LogTarget() {
    std::string pattern = "/tmp/vantorel-logbench-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer. The slash is added because
    // file names are appended directly, as in directory + "bench.msg".
    directory = std::string(mkdtemp(pattern.data())) + "/";
    std::ofstream(directory + "bench.msg")
        << "[Facilities]\n100=Core\n[Messages]\nid=1000002\nseverity=info\nAplikace byla ukoncena.\n";
    uint8_t language = RegisterMessageLanguage("bench");
    if (LoadMessageTable(language, directory) != 0) Fail("cannot load the message table");
    instance = std::make_unique<BenchInstance>(language, directory);
    protocol = std::make_unique<Protocol>(*instance);
    if (!protocol->OpenLogFile()) Fail("cannot open the log file");
    dispatcher.AddProtocol(*protocol);
  }
  [[noreturn]] static void Fail(const char* what) {
    std::fprintf(stderr, "logging_bench: %s\n", what);
    std::exit(1);
  }
  // The protocol leaves the dispatcher before it is destroyed, and is destroyed before its
  // directory is removed.
  ~LogTarget() {
    dispatcher.RemoveProtocol(*protocol);
    protocol.reset();
    std::filesystem::remove_all(directory);
  }

  std::string directory;
  std::unique_ptr<BenchInstance> instance;
  std::unique_ptr<Protocol> protocol;
  LogDispatcher dispatcher{true};
};

LogTarget& Target() {
  // A function-local static is constructed once even when eight benchmark threads arrive together;
  // the others wait until the constructor is done.
  static LogTarget target;
  return target;
}

// A smoke run writes two messages from each thread.
const int kMessages = bench_support::Sized(100000, 16);

void BM_LogToFile(benchmark::State& state) {
  LogDispatcher& log = Target().dispatcher;
  for (auto _ : state) benchmark::DoNotOptimize(log.LogText(1000002, "benchmark detail text"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogToFile)->Threads(1)->Iterations(kMessages)->UseRealTime();
// Iterations counts per thread, hence the division: 100000 / 8 = 12500 messages from each of 8
// threads, the same total as the single-threaded run. In a smoke run 16 / 8 leaves two each.
BENCHMARK(BM_LogToFile)->Threads(8)->Iterations(kMessages / 8)->UseRealTime();

}  // namespace
