// The response head of a typical file answer (Last-Modified, type, two
// cookies, keep-alive) and of a 304, against one snprintf writing the same
// bytes with strftime for the dates. The head writer should take at most a
// quarter of the reference's time and allocate nothing per head.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "counting_allocator.h"
#include "web/response/response_head.h"

namespace {

// Two pairs of benchmarks time the building of an HTTP head into a 2048-byte stack buffer, one
// pair for status 200 and one for 304. TypicalRequest fills the request that WriteResponseHead
// reads, while ReferenceHead holds the same values as literals in its format arguments. A header
// or value changed on one side therefore has to be changed on the other, or the timings no longer
// describe the same head. This modification time is the one value both sides share by name.
constexpr int64_t kModified = 1700000000;

class BenchSite final : public vantorel::ResponseSite {
 public:
  // Reads the real clock, as ReferenceHead does, so a head writer asking for the time pays the
  // same price as the reference.
  int64_t Now() const override { return static_cast<int64_t>(std::time(nullptr)); }
  std::shared_ptr<const std::string> FindMimeType(std::u16string_view) const override { return nullptr; }
};

// The length, content type and cookies set here reappear as literals in ReferenceHead, where
// csession carries HttpOnly and SameSite=Lax and cauth carries neither.
std::unique_ptr<vantorel::HttpRequest> TypicalRequest() {
  auto request = std::make_unique<vantorel::HttpRequest>(true);
  request->protocol_flags = vantorel::kProtocolHttp11;
  request->target_flags = vantorel::kTargetHost;
  request->method_flags = vantorel::kMethodGet;
  request->reply_length = 48213;
  request->reply_type = "text/html; charset=utf-8";
  request->last_modified = kModified;
  vantorel::Cookie session = vantorel::MakeCookie("0123456789ABCDEF0123456789ABCDEF", true);
  session.same_site = vantorel::SameSite::kLax;
  request->output_cookies.emplace("csession", std::move(session));
  request->output_cookies.emplace("cauth", vantorel::MakeCookie("FORM", false));
  return request;
}

void BM_WriteResponseHead200(benchmark::State& state) {
  BenchSite site;
  auto request = TypicalRequest();
  char out[2048];
  // Read after the request is built, so the allocations of TypicalRequest stay out of the figure.
  const std::size_t before = bench_support::allocation_count.load();
  for (auto _ : state) {
    const std::size_t length =
        vantorel::WriteResponseHead(out, sizeof out, 200, request.get(), false, true, &site, true);
    benchmark::DoNotOptimize(length);
  }
  // kAvgIterations divides the difference by the iteration count: 3000 allocations over 1000
  // iterations would show as 3.
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(bench_support::allocation_count.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WriteResponseHead200);

void BM_WriteResponseHead304(benchmark::State& state) {
  BenchSite site;
  auto request = TypicalRequest();
  // The 304 reference has no Set-Cookie lines, so both cookies are dropped before the count
  // starts.
  request->output_cookies.clear();
  char out[2048];
  const std::size_t before = bench_support::allocation_count.load();
  for (auto _ : state) {
    // Set before each call, so every iteration starts from length 0, whatever the request held
    // before; TypicalRequest had left 48213.
    request->reply_length = 0;
    const std::size_t length =
        vantorel::WriteResponseHead(out, sizeof out, 304, request.get(), false, true, &site, false);
    benchmark::DoNotOptimize(length);
  }
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(bench_support::allocation_count.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WriteResponseHead304);

// The reference: the same bytes from one snprintf, the dates by strftime.
std::size_t ReferenceHead(char* out, std::size_t size, bool full) {
  char date[64];
  char modified[64];
  std::tm tm{};
  const std::time_t now = std::time(nullptr);
  // One tm serves both dates, so the current time must be formatted into date before the second
  // gmtime_r overwrites it.
  gmtime_r(&now, &tm);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  const std::time_t changed = kModified;
  gmtime_r(&changed, &tm);
  std::strftime(modified, sizeof modified, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  int length = 0;
  if (full) {
    // The arguments must follow the format in order and type: 48213ULL for %llu, an unsigned short
    // for %hu. Here cauth precedes csession, the reverse of the order in which TypicalRequest adds
    // them.
    length = std::snprintf(out, size,
                           "HTTP/1.1 %s\r\nServer: %s\r\nAllow: %s\r\nAccept-Ranges: bytes\r\nDate: %s\r\n"
                           "X-Frame-Options: SAMEORIGIN\r\nContent-Length: %llu\r\nLast-Modified: %s\r\n"
                           "Content-Type: %s\r\nSet-Cookie: %s=%s; Path=/; Secure\r\n"
                           "Set-Cookie: %s=%s; Path=/; HttpOnly; Secure; SameSite=Lax\r\n"
                           "Connection: Keep-Alive\r\nKeep-Alive: timeout=%hu\r\n\r\n",
                           "200 OK", "vantorel v. 2.08.01.27", "GET, HEAD, POST, PUT, DELETE, OPTIONS", date, 48213ULL,
                           modified, "text/html; charset=utf-8", "cauth", "FORM", "csession",
                           "0123456789ABCDEF0123456789ABCDEF", static_cast<unsigned short>(5));
  } else {
    length = std::snprintf(out, size,
                           "HTTP/1.1 %s\r\nServer: %s\r\nAllow: %s\r\nAccept-Ranges: bytes\r\nDate: %s\r\n"
                           "X-Frame-Options: SAMEORIGIN\r\nContent-Length: 0\r\n"
                           "Connection: Keep-Alive\r\nKeep-Alive: timeout=%hu\r\n\r\n",
                           "304 Not Modified", "vantorel v. 2.08.01.27", "GET, HEAD, POST, PUT, DELETE, OPTIONS", date,
                           static_cast<unsigned short>(5));
  }
  // A negative snprintf result, meaning an encoding error, becomes 0 rather than a huge unsigned
  // length. For a head that does not fit, snprintf returns the full length it needed, which can
  // exceed size.
  return length < 0 ? 0 : static_cast<std::size_t>(length);
}

// Reports time only, with no allocation counter, and includes the clock read and both date
// conversions in each iteration.
void BM_ReferenceSnprintf200(benchmark::State& state) {
  char out[2048];
  for (auto _ : state) benchmark::DoNotOptimize(ReferenceHead(out, sizeof out, true));
}
BENCHMARK(BM_ReferenceSnprintf200);

void BM_ReferenceSnprintf304(benchmark::State& state) {
  char out[2048];
  for (auto _ : state) benchmark::DoNotOptimize(ReferenceHead(out, sizeof out, false));
}
BENCHMARK(BM_ReferenceSnprintf304);

}  // namespace
