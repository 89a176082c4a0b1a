// The time from SMSSpooler::Send to the scripted modem's +CMSS for a one-part
// message through the GSM modem provider (Send, the wake, the outbox pass,
// AT+CMGW with its PDU, AT+CMSS, and the move to Sent that follows the
// reply), against a python3 client that writes the same two commands to the
// same simulator. The two sides take turns in blocks of ten; each reports
// the median, the minimum and the maximum of its rounds in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "definitions/rights/role_catalog.h"
#include "platform/child_process.h"
#include "scripted_modem.h"
#include "smoke.h"
#include "sms/modem/sms_modem_transport_provider.h"
#include "sms/modem/sms_pdu.h"
#include "sms/sms_folder.h"
#include "sms/sms_message.h"
#include "sms/sms_spooler.h"
#include "sms_bench_tables.h"

namespace vantorel {
namespace {

const int kModemBlocks = bench_support::Sized(5, 1);
const int kModemRoundsPerBlock = bench_support::Sized(10, 2);
constexpr char16_t kModemDatabase[] = u"vt_modem_send_bench";
constexpr char kModemPhone[] = "+420123456789";
constexpr char kModemText[] = "Your code is 123456";

using ModemClock = std::chrono::steady_clock;

bool PrepareModemStore() {
  if (!CreateFreshBenchDatabase(kModemDatabase)) return false;
  BenchClusterParams cluster;
  Database db(cluster.params, kModemDatabase);
  return bench_support::InstallSmsBenchTables(db);
}

// The references of the PDU the client sends: it is never split.
class ModemBenchReferences final : public PduReferenceSource {
 public:
  bool UsesSixteenBitReferences() const override { return false; }
  uint16_t TakeReference() override { return 0; }
};

size_t ModemSentCount(SMSSpooler& store) {
  const NSquemot::ScopedReadHold hold(*store.sent());
  return store.sent()->MessageCount();
}

// One block of our side: the provider is started, sends `rounds` messages
// one after the other and is closed, so that the client can open the port.
bool RunProviderBlock(SMSSpooler& store, const std::string& device, int rounds, std::vector<double>& times,
                      std::vector<double>& queuing) {
  SMSModemTransportProvider provider;
  const std::string settings = "PORT:" + device +
                               "\nWAIT_TIMEOUT: 5000\nSIM_TIMEOUT: 0\nDELETE_FROM_SOURCE: NO\nKEEP_ALIVE: NO\n"
                               "MODEM_LOOP: 600000\nID: 1\nNAME: GSM\n";
  if (!provider.Configure(settings.c_str(), -1) || !store.AddProvider(&provider) || !provider.Start(false)) {
    return false;
  }
  bool ok = true;
  for (int round = 0; ok && round < rounds; ++round) {
    const size_t before = ModemSentCount(store);
    auto message = std::make_unique<SMSMessage>(&store);
    message->phone = kModemPhone;
    message->text = kModemText;
    const auto start = ModemClock::now();
    ok = store.Send(message);
    queuing.push_back(std::chrono::duration<double, std::micro>(ModemClock::now() - start).count());
    const auto deadline = start + std::chrono::seconds(30);
    while (ok && ModemSentCount(store) == before) {
      if (ModemClock::now() > deadline) ok = false;
      // Not a spin: the modem thread needs the Sent folder's write lock.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    times.push_back(std::chrono::duration<double, std::micro>(ModemClock::now() - start).count());
  }
  (void)store.RemoveAllProviders();
  return ok;
}

bool RunClientBlock(const std::string& device, const std::string& pdu, int rounds, std::vector<double>& times) {
  std::string output;
  const std::string client = std::string(VANTOREL_SOURCE_DIR) + "/bench/modem_send_client.py";
  if (NSquemot::RunChildProcess({"/usr/bin/python3", client, device, pdu, std::to_string(rounds)}, output) != 0) {
    return false;
  }
  std::istringstream lines(output);
  double microseconds = 0;
  while (lines >> microseconds) times.push_back(microseconds);
  return true;
}

void ReportModemTimes(benchmark::State& state, const char* side, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  state.counters[std::string(side) + "_median_us"] = times[times.size() / 2];
  state.counters[std::string(side) + "_min_us"] = times.front();
  state.counters[std::string(side) + "_max_us"] = times.back();
}

void BM_ModemSendToCmss(benchmark::State& state) {
  test_support::ScriptedModem modem;
  std::string error;
  if (!modem.Start(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  BenchClusterParams cluster;
  SMSSpooler store(cluster.params, std::u16string(kModemDatabase), nullptr);
  if (!store.loaded()) {
    state.SkipWithError("the SMS store did not load");
    return;
  }
  SMSMessage sample(nullptr);
  sample.phone = kModemPhone;
  sample.text = kModemText;
  sample.SetType(SMSMessage::kOutgoing);
  ModemBenchReferences references;
  std::vector<PduRecord> parts;
  if (!EncodeSubmit(references, sample, parts) || parts.size() != 1) {
    state.SkipWithError("the message did not encode as one part");
    return;
  }
  sample.UnlockWrite();
  std::vector<double> ours;
  std::vector<double> queuing;  // the part of ours that Send itself takes (its row write)
  std::vector<double> theirs;
  for (auto _ : state) {
    for (int block = 0; block < kModemBlocks; ++block) {
      if (!RunProviderBlock(store, modem.device(), kModemRoundsPerBlock, ours, queuing)) {
        state.SkipWithError("the provider did not send");
        return;
      }
      if (!RunClientBlock(modem.device(), parts[0].pdu_text, kModemRoundsPerBlock, theirs) ||
          theirs.size() != ours.size()) {
        state.SkipWithError("the python3 client did not send");
        return;
      }
    }
  }
  ReportModemTimes(state, "provider", ours);
  ReportModemTimes(state, "send_call", queuing);
  ReportModemTimes(state, "python", theirs);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("modem_send_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "modem_send_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::PrepareModemStore()) {
    std::fprintf(stderr, "modem_send_bench: cannot prepare the SMS tables\n");
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  benchmark::RegisterBenchmark("ModemSendToCmss", vantorel::BM_ModemSendToCmss)->Iterations(1)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vantorel::DropBenchDatabase(vantorel::kModemDatabase);
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}
