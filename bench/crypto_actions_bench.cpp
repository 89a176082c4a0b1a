// encrypt, cnthash and convert through the dispatcher against the same EVP
// and encoder calls made directly, with interleaved pairs in one run:
// - cnthash SHA-256 (Base64 out) and encrypt AES-256-CBC (hex key and IV,
//   Base64 out) of 64 KiB and of 1 KiB: aim 0.9 of the direct calls' rate
//   at 64 KiB, 0.5 at 1 KiB;
// - convert Base64 to hex of 64 KiB: aim 0.8 of the two codecs called
//   directly.
// Each run also reports the allocations of one action.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <QDomDocument>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action_dispatcher.h"
#include "actions/crypto/crypto_actions.h"
#include "bench_action_host.h"
#include "counting_allocator.h"
#include "foundation/encoding/base64.h"
#include "foundation/encoding/hex_encoding.h"
#include "smoke.h"

namespace {

constexpr std::array<unsigned char, 32> kKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::array<unsigned char, 16> kIv = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                               0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

enum class CryptoCase : int { kHash, kEncrypt, kConvert };

// Letters and digits, so that the plain input decodes to itself.
std::string PlainData(std::size_t size) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string data(size, 'a');
  uint32_t state = 12345;
  for (char& c : data) {
    state = state * 1103515245U + 12345U;
    c = kAlphabet[(state >> 16) % (sizeof kAlphabet - 1)];
  }
  return data;
}

std::string HexText(const unsigned char* bytes, std::size_t size) {
  std::string text(size * 2, '0');
  (void)NSquemot::HexEncode(bytes, static_cast<int64_t>(size), text.data(), false, false);
  return text;
}

std::string Base64Text(const std::string& bytes) {
  const int64_t size = NSquemot::Base64EncodedLength(static_cast<int64_t>(bytes.size()), false, 0, 0);
  std::string text(static_cast<std::size_t>(size), '=');
  (void)NSquemot::Base64Encode(bytes.data(), static_cast<int64_t>(bytes.size()), text.data(), size, false, 0);
  return text;
}

// One case: the request the dispatcher runs and what the direct calls read.
class CryptoBenchCase {
 public:
  CryptoBenchCase(CryptoCase kind, std::size_t size) : kind_(kind), data_(PlainData(size)) {
    (void)vantorel::RegisterCryptoActions(host_.registry);
    QDomElement request = document_.createElement(QStringLiteral("request"));
    document_.appendChild(request);
    QDomElement action;
    if (kind == CryptoCase::kHash) {
      action = document_.createElement(QStringLiteral("cnthash"));
      action.setAttribute(QStringLiteral("data"), QString::fromStdString(data_));
    } else if (kind == CryptoCase::kEncrypt) {
      action = document_.createElement(QStringLiteral("encrypt"));
      action.setAttribute(QStringLiteral("cipher"), QStringLiteral("aes-256-cbc"));
      action.setAttribute(QStringLiteral("key-format"), QStringLiteral("hex"));
      action.setAttribute(QStringLiteral("key"), QString::fromStdString(HexText(kKey.data(), kKey.size())));
      action.setAttribute(QStringLiteral("init-format"), QStringLiteral("hex"));
      action.setAttribute(QStringLiteral("init"), QString::fromStdString(HexText(kIv.data(), kIv.size())));
      action.setAttribute(QStringLiteral("data"), QString::fromStdString(data_));
    } else {
      base64_ = Base64Text(data_);
      action = document_.createElement(QStringLiteral("convert"));
      action.setAttribute(QStringLiteral("output"), QStringLiteral("hex"));
      action.setAttribute(QStringLiteral("data"), QString::fromStdString(base64_));
    }
    request.appendChild(action);
    call_ = std::make_unique<bench_support::BenchActionCall>(host_, request);
    direct_out_.resize(data_.size() * 2 + 64);
    direct_text_.resize(data_.size() * 2 + 64);
  }

  // Runs the action once; false when it failed.
  bool RunAction() {
    const bool ok = vantorel::ExecuteActions(call_->frame);
    reply_bytes_ = call_->reply.Available();
    call_->reply.Clear();
    return ok;
  }

  // The same EVP and encoder calls made directly; answers the bytes of text.
  std::size_t RunDirect() {
    auto* out = reinterpret_cast<unsigned char*>(direct_out_.data());
    const auto* data = reinterpret_cast<const unsigned char*>(data_.data());
    if (kind_ == CryptoCase::kHash) {
      unsigned int length = 0;
      if (EVP_Digest(data, data_.size(), out, &length, EVP_sha256(), nullptr) != 1) return 0;
      return static_cast<std::size_t>(NSquemot::Base64Encode(out, length, direct_text_.data(),
                                                             static_cast<int64_t>(direct_text_.size()), false, 0));
    }
    if (kind_ == CryptoCase::kEncrypt) {
      EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
      int written = 0;
      int tail = 0;
      const bool ok = context != nullptr &&
                      EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, kKey.data(), kIv.data()) == 1 &&
                      EVP_EncryptUpdate(context, out, &written, data, static_cast<int>(data_.size())) == 1 &&
                      EVP_EncryptFinal_ex(context, out + written, &tail) == 1;
      EVP_CIPHER_CTX_free(context);
      if (!ok) return 0;
      return static_cast<std::size_t>(NSquemot::Base64Encode(out, written + tail, direct_text_.data(),
                                                             static_cast<int64_t>(direct_text_.size()), false, 0));
    }
    const int64_t decoded = NSquemot::Base64Decode(base64_.data(), static_cast<int64_t>(base64_.size()), out,
                                                   static_cast<int64_t>(direct_out_.size()), false);
    if (decoded <= 0) return 0;
    return static_cast<std::size_t>(NSquemot::HexEncode(out, decoded, direct_text_.data(), false, false));
  }

  // Runs the action once and answers its reply (empty when it failed).
  std::string ActionReply() {
    std::string reply;
    if (vantorel::ExecuteActions(call_->frame)) call_->reply.MoveToStdString(reply);
    call_->reply.Clear();
    return reply;
  }

  // The text the last direct calls made, `length` bytes of it.
  std::string_view DirectText(std::size_t length) const { return {direct_text_.data(), length}; }

  std::size_t reply_bytes() const { return reply_bytes_; }

 private:
  CryptoCase kind_;
  std::string data_;
  std::string base64_;
  bench_support::BenchActionHost host_;
  QDomDocument document_;
  std::unique_ptr<bench_support::BenchActionCall> call_;
  std::string direct_out_;
  std::string direct_text_;
  std::size_t reply_bytes_ = 0;
};

// glibc serves blocks over 128 KiB with mmap and gives the heap's top back
// to the kernel whenever more than 128 KiB of it is free, until the process
// frees its first mmap'ed block: from then on it keeps blocks up to that
// size in the heap. A server has long been there (every reply over 128 KiB
// does it); a fresh benchmark process is not, and would time the kernel's
// page faults on every action of 64 KiB instead of the calls.
void RaiseAllocatorThresholds() {
  void* block = std::malloc(std::size_t{1} << 20);
  benchmark::DoNotOptimize(block);
  std::free(block);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename Run>
double TimeOf(int repeats, Run run, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) ok = run() && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Arguments: the case and the data's size in bytes.
void BM_CryptoActionAgainstDirectCalls(benchmark::State& state) {
  RaiseAllocatorThresholds();
  const auto kind = static_cast<CryptoCase>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  CryptoBenchCase bench_case(kind, bench_support::Sized(size, std::min<std::size_t>(size, 1024)));
  // One of each before the clock runs, which must make the same text; then
  // the allocations of one action.
  const std::string reply = bench_case.ActionReply();
  const std::size_t direct_length = bench_case.RunDirect();
  if (reply.empty() || direct_length == 0) {
    state.SkipWithError("the action or the direct calls failed");
    return;
  }
  if (reply.find(bench_case.DirectText(direct_length)) == std::string::npos) {
    state.SkipWithError("the action's reply does not hold the direct calls' text");
    return;
  }
  const std::size_t before = bench_support::allocation_count.load();
  (void)bench_case.RunAction();
  const std::size_t allocations = bench_support::allocation_count.load() - before;

  const int repeats = bench_support::Sized(size >= 65536 ? 1000 : 40000, 5);
  const int pairs = bench_support::Sized(11, 1);
  for (auto _ : state) {
    std::vector<double> ratios;
    bool ok = true;
    for (int pair = 0; pair < pairs; ++pair) {
      const auto action = [&] {
        return TimeOf(
            repeats, [&] { return bench_case.RunAction(); }, ok);
      };
      const auto direct = [&] {
        return TimeOf(
            repeats, [&] { return bench_case.RunDirect() > 0; }, ok);
      };
      // Each side goes first in every other pair.
      double action_time = 0;
      double direct_time = 0;
      if (pair % 2 == 0) {
        action_time = action();
        direct_time = direct();
      } else {
        direct_time = direct();
        action_time = action();
      }
      ratios.push_back(direct_time / action_time);  // the action's rate over the direct calls'
      state.counters["actions_rate_" + std::to_string(pair)] = repeats / action_time;
      state.counters["direct_rate_" + std::to_string(pair)] = repeats / direct_time;
    }
    if (!ok) {
      state.SkipWithError("an action or a direct call failed");
      return;
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    state.counters["actions_vs_direct_median"] = Median(ratios);
    state.counters["actions_vs_direct_min"] = *low;
    state.counters["actions_vs_direct_max"] = *high;
  }
  state.counters["allocations_per_action"] = static_cast<double>(allocations);
  state.counters["reply_bytes"] = static_cast<double>(bench_case.reply_bytes());
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}
BENCHMARK(BM_CryptoActionAgainstDirectCalls)
    ->ArgNames({"case", "bytes"})
    ->Args({static_cast<int>(CryptoCase::kHash), 65536})
    ->Args({static_cast<int>(CryptoCase::kHash), 1024})
    ->Args({static_cast<int>(CryptoCase::kEncrypt), 65536})
    ->Args({static_cast<int>(CryptoCase::kEncrypt), 1024})
    ->Args({static_cast<int>(CryptoCase::kConvert), 65536})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
