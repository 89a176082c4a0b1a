// The first half of a service call. Decoding a 64 KiB JSON body into its
// envelope (detection, the jsn form, the call's parameters and the input
// template's processor) against QJsonDocument::fromJson of the same body,
// which the decoding does first. And the URL query clauses of 10 filters, 2
// sorts and paging, with the allocations one call makes.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstring>
#include <memory>
#include <string>

#include "counting_allocator.h"
#include "counting_malloc.h"
#include "platform/heap_top.h"
#include "service_registry_fixture.h"
#include "services/api/api_query_clauses.h"
#include "services/api/api_request_decoding.h"
#include "smoke.h"
#include "web/request/http_request.h"

namespace {

using namespace vantorel;

// The decoding runs under the heap the program keeps (set at its start), the
// reference under the same.
[[maybe_unused]] const bool kHeapTopKept = (NSquemot::KeepHeapTop(), true);

// 64 KiB of compact JSON (1 KiB in a smoke run): an array of records.
std::string JsonBody() {
  const std::size_t size = bench_support::Sized<std::size_t>(std::size_t{64} * 1024, 1024);
  std::string body = "[";
  for (int i = 0; body.size() < size; ++i) {
    if (i > 0) body += ",";
    body += "{\"id\":" + std::to_string(i) +
            ",\"name\":\"P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88 " +
            std::to_string(i * 7) + "\",\"price\":" + std::to_string(i % 1000) +
            ".25,\"tags\":[\"a\",\"b<c\"],\"active\":" + (i % 2 == 0 ? "true" : "false") + ",\"note\":null}";
  }
  return body + "]";
}

constexpr char kQuery[] =
    "filter.gte[age]=18&filter.lt[age]=65&filter.like[name]=Jo*&filter.neq[a]=x&filter.and=(&filter.eq[b]=O'Neil"
    "&filter.or=)&filter.in[age]=(1,2,3)&filter.notin[c]=a,b&filter.eq[a1]=%C5%BElu%C5%A5ou%C4%8Dk%C3%BD"
    "&filter.notlike[b1]=*x?&filter.lte[age]=99.5&sort.desc=created&sort=name&page=3&page.size=20&page.limit=2";

struct BenchWorld {
  test_support::RegistryWorld world;
  std::unique_ptr<SoapService> service;

  BenchWorld() {
    world.Shared("svc/settings.mxl",
                 "<service verify-input-for=\"json,jsonrpc,jsonwsp\"><action-step><substep temp=\"a.xsl\">"
                 "<input from=\"0\"/></substep></action-step><query-parts>"
                 "<part name=\"age\" type=\"n\" query=\"AGE_EXPR\"/>"
                 "<part name=\"name\" type=\"t\" query=\"NAME_EXPR\" order=\"NAME_EXPR\"/>"
                 "<part name=\"a\" type=\"t\" query=\"A_EXPR\"/><part name=\"b\" type=\"t\" query=\"B_EXPR\"/>"
                 "<part name=\"c\" type=\"t\" query=\"C_EXPR\"/><part name=\"a1\" type=\"t\" query=\"A1_EXPR\"/>"
                 "<part name=\"b1\" type=\"t\" query=\"B1_EXPR\"/>"
                 "<part name=\"created\" type=\"t\" order=\"CREATED_EXPR\"/></query-parts></service>");
    world.Shared("svc/a.xsl", test_support::kPlainStylesheet);
    world.Shared("svc/extract-soap.xsl", test_support::kPlainStylesheet);
    service = std::make_unique<SoapService>(*world.registry, u"svc");
    service->SetFolder(u"svc");
    if (!service->LoadDefinition(&world.log)) service.reset();
    if (service != nullptr) (void)service->UnlockWrite();
  }
};

BenchWorld& World() {
  static BenchWorld world;
  return world;
}

std::unique_ptr<HttpRequest> PostOf(const std::string& body) {
  auto request = std::make_unique<HttpRequest>(false);
  request->method_flags = kMethodPost | kMethodComplete;
  request->content_type = "application/json";
  request->body = std::make_unique<char[]>(body.size() + 1);
  std::memcpy(request->body.get(), body.data(), body.size() + 1);
  request->content_length = static_cast<int32_t>(body.size());
  return request;
}

void BM_DecodeJsonBody(benchmark::State& state) {
  BenchWorld& world = World();
  if (world.service == nullptr) {
    state.SkipWithError("the service does not load");
    return;
  }
  const std::string body = JsonBody();
  const std::unique_ptr<HttpRequest> request = PostOf(body);
  for (auto _ : state) {
    DecodedApiRequest decoded;
    if (!DecodeApiInput(*world.service, *request, decoded) || decoded.format != kFormatJson) {
      state.SkipWithError("the body did not decode as JSON");
      return;
    }
    benchmark::DoNotOptimize(decoded.envelope.LastSegment());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DecodeJsonBody)->Unit(benchmark::kMicrosecond);

// The reference: Qt's parse of the same body, which the decoding does first.
void BM_QJsonFromJson(benchmark::State& state) {
  const std::string body = JsonBody();
  for (auto _ : state) {
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(body.data(), static_cast<int>(body.size())));
    if (document.isNull()) {
      state.SkipWithError("the body does not parse");
      return;
    }
    benchmark::DoNotOptimize(document.array().size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_QJsonFromJson)->Unit(benchmark::kMicrosecond);

void BM_BuildApiQueryClauses(benchmark::State& state) {
  BenchWorld& world = World();
  if (world.service == nullptr) {
    state.SkipWithError("the service does not load");
    return;
  }
  HttpRequest request(false);
  request.raw_query = kQuery;
  ApiQueryClauses clauses;
  std::u16string failed;
  // Operator new takes its memory through the counted malloc: where malloc
  // is counted, its count is every allocation.
  const auto count = [] {
    return bench_support::kCountsMalloc ? bench_support::malloc_count.load() : bench_support::allocation_count.load();
  };
  std::size_t allocations = 0;
  for (auto _ : state) {
    const std::size_t before = count();
    const bool built = BuildApiQueryClauses(*world.service, request, clauses, failed);
    allocations = count() - before;
    if (!built || clauses.page.empty()) {
      state.SkipWithError("the query was refused");
      return;
    }
    benchmark::DoNotOptimize(clauses.where.data());
  }
  state.counters["allocations_per_call"] = static_cast<double>(allocations);
  state.counters["where_units"] = static_cast<double>(clauses.where.size());
}
BENCHMARK(BM_BuildApiQueryClauses)->Unit(benchmark::kNanosecond);

}  // namespace
