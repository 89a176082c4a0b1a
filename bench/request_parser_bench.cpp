// The request parser over a typical browser head (about 600 bytes, 11
// headers, three cookies, If-Modified-Since), alone and 16 pipelined in one
// block, each parsed and released. The reference in the same run is
// Debian's C parser (http_parser) over the same bytes, its callbacks only
// recording offsets. The allocation counters compare heads of 10 and 30
// headers: parsing allocates the same number of times for both. A head whose
// Cookie header of 30 KB carries 6,000 names costs at most five times the
// browser head: only the first hundred cookies are read.
#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <string>

#include "counting_allocator.h"
#include "web/request/request_parser.h"

namespace {

const std::string kBrowserHead =
    "GET /roles/R0000003/documents/list.vnp?folder=12&sort=name HTTP/1.1\r\n"
    "Host: dms.example.cz\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
    "Accept-Language: cs,en-US;q=0.7,en;q=0.3\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Referer: https://dms.example.cz/roles/R0000003/documents/index.vnp\r\n"
    "Connection: keep-alive\r\n"
    "Cookie: csession=00000001a2b3c4d5; rauth=Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA; lang=cs\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "If-Modified-Since: Tue, 15 Dec 2026 08:49:37 GMT\r\n"
    "Cache-Control: max-age=0\r\n"
    "\r\n";

std::string HeadWithHeaders(int count) {
  std::string head = "GET /index.htm HTTP/1.1\r\nHost: dms.example.cz\r\n";
  for (int i = 1; i < count; ++i)
    head += "X-Header-" + std::to_string(i) + ": value number " + std::to_string(i) + "\r\n";
  return head + "\r\n";
}

// A Cookie header of about 30 KB holding `count` distinct names.
std::string HeadWithCookies(int count) {
  std::string head = "GET /index.htm HTTP/1.1\r\nHost: dms.example.cz\r\nCookie: ";
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < count; ++i) {
    if (i > 0) head += ';';
    head += kDigits[i / (36 * 36) % 36];
    head += kDigits[i / 36 % 36];
    head += kDigits[i % 36];
    head += '=';
  }
  return head + "\r\n\r\n";
}

std::string Repeated(const std::string& head, int times) {
  std::string block;
  for (int i = 0; i < times; ++i) block += head;
  return block;
}

void ParseOurs(benchmark::State& state, const std::string& block, std::size_t expected) {
  const vantorel::RequestSite site;
  NSquemot::RequestContext identity(nullptr);
  for (auto _ : state) {
    vantorel::HttpRequestQueue queue;
    vantorel::PendingInput pending;
    uint8_t keep_alive = 0;
    const uint8_t answer = vantorel::ParseRequest(site, block.data(), static_cast<int64_t>(block.size()), queue,
                                                  nullptr, identity, nullptr, pending, keep_alive);
    if (answer != vantorel::kParseKeepAlive || queue.Count() != expected) {
      state.SkipWithError("the head did not parse");
      return;
    }
    benchmark::DoNotOptimize(queue.Back());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

void BM_ParseRequestHead(benchmark::State& state) { ParseOurs(state, kBrowserHead, 1); }
void BM_ParseRequestPipelined16(benchmark::State& state) { ParseOurs(state, Repeated(kBrowserHead, 16), 16); }
void BM_ParseRequestManyCookies(benchmark::State& state) { ParseOurs(state, HeadWithCookies(6000), 1); }

// Offsets only, as a parser that hands out views would record them.
struct Offsets {
  const char* base = nullptr;
  std::size_t marks[64] = {};
  int count = 0;
  int messages = 0;
};

int Mark(http_parser* parser, const char* at, std::size_t) {
  auto* offsets = static_cast<Offsets*>(parser->data);
  if (offsets->count < 64) offsets->marks[offsets->count++] = static_cast<std::size_t>(at - offsets->base);
  return 0;
}

int Done(http_parser* parser) {
  ++static_cast<Offsets*>(parser->data)->messages;
  return 0;
}

void ParseReference(benchmark::State& state, const std::string& block, int expected) {
  http_parser_settings settings{};
  settings.on_url = Mark;
  settings.on_header_field = Mark;
  settings.on_header_value = Mark;
  settings.on_message_complete = Done;
  for (auto _ : state) {
    http_parser parser;
    http_parser_init(&parser, HTTP_REQUEST);
    Offsets offsets;
    offsets.base = block.data();
    parser.data = &offsets;
    const std::size_t parsed = http_parser_execute(&parser, &settings, block.data(), block.size());
    if (parsed != block.size() || offsets.messages != expected) {
      state.SkipWithError("the reference parser refused the head");
      return;
    }
    benchmark::DoNotOptimize(offsets.marks);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

void BM_ReferenceParserHead(benchmark::State& state) { ParseReference(state, kBrowserHead, 1); }
void BM_ReferenceParserPipelined16(benchmark::State& state) { ParseReference(state, Repeated(kBrowserHead, 16), 16); }

// Allocations of one parse of a head with state.range(0) headers.
void BM_ParseRequestAllocations(benchmark::State& state) {
  const std::string head = HeadWithHeaders(static_cast<int>(state.range(0)));
  const vantorel::RequestSite site;
  NSquemot::RequestContext identity(nullptr);
  std::size_t per_parse = 0;
  for (auto _ : state) {
    vantorel::HttpRequestQueue queue;
    vantorel::PendingInput pending;
    uint8_t keep_alive = 0;
    const std::size_t before = bench_support::allocation_count.load(std::memory_order_relaxed);
    benchmark::DoNotOptimize(vantorel::ParseRequest(site, head.data(), static_cast<int64_t>(head.size()), queue,
                                                    nullptr, identity, nullptr, pending, keep_alive));
    per_parse = bench_support::allocation_count.load(std::memory_order_relaxed) - before;
  }
  state.counters["allocations"] = static_cast<double>(per_parse);
}

}  // namespace

BENCHMARK(BM_ParseRequestHead);
BENCHMARK(BM_ParseRequestManyCookies);
BENCHMARK(BM_ReferenceParserHead);
BENCHMARK(BM_ParseRequestPipelined16);
BENCHMARK(BM_ReferenceParserPipelined16);
BENCHMARK(BM_ParseRequestAllocations)->Arg(10)->Arg(30);
