// A service's 64 KiB jsn answer encoded to JSON by the answer writer, beside
// what the writer cannot do without: Qt's DOM parse of the same text with
// namespaces. The writer's time holds the flattening, the markup check, the
// parse, the jsn reading and Qt's compact JSON writing.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDomDocument>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/action_namespaces.h"
#include "foundation/log/general_log.h"
#include "pseudo_random_bytes.h"
#include "services/service_instance.h"
#include "services/service_registry.h"
#include "services/service_response.h"
#include "smoke.h"
#include "web/request/http_request.h"

namespace {

class BenchServiceInstance final : public vantorel::ServiceInstance {
 public:
  std::u16string_view WebRoot() const override { return {}; }
  std::u16string_view SharedTransformsFolder() const override { return {}; }
};

class BenchServiceContext final : public vantorel::ServiceContext {};

class QuietLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

QJsonObject Row(PseudoRandomSequence& random, int number) {
  static const char* const kTexts[] = {"Příliš žluťoučký kůň",         "a < b && c > d", "\"quoted\" text", "plain", "",
                                       "https://example.org/a?x=1&y=2"};
  QJsonObject row;
  row.insert(QStringLiteral("id"), number);
  row.insert(QStringLiteral("name"), QString::fromUtf8(kTexts[random.Next(6)]));
  row.insert(QStringLiteral("amount"), static_cast<double>(random.Next(10000000)) / 100.0);
  row.insert(QStringLiteral("paid"), random.Next(2) == 0);
  QJsonArray tags;
  for (uint32_t i = random.Next(4); i > 0; --i) tags.append(static_cast<int>(random.Next(1000)));
  row.insert(QStringLiteral("tags"), tags);
  return row;
}

struct JsnAnswer {
  std::string text;        // the jsn form
  QJsonDocument document;  // what it stands for
};

// An object holding rows in the jsn form, as a service's output template
// writes it: `kilobytes` KiB or a little more.
JsnAnswer MakeAnswer(int kilobytes) {
  PseudoRandomSequence random;
  QJsonArray rows;
  JsnAnswer answer;
  for (int number = 1; answer.text.size() < static_cast<size_t>(kilobytes) * 1024; ++number) {
    rows.append(Row(random, number));
    QJsonObject root;
    root.insert(QStringLiteral("rows"), rows);
    answer.document = QJsonDocument(root);
    NSquemot::Buffer buffer;
    buffer.AppendJsonAsXml(answer.document, "jsn:root", NSquemot::kJsnNamespaceDeclaration);
    answer.text.clear();
    buffer.MoveToStdString(answer.text);
  }
  return answer;
}

const JsnAnswer& TheAnswer() {
  static const JsnAnswer answer = MakeAnswer(bench_support::Sized(64, 4));
  return answer;
}

// The writer's JSON of the answer; empty when it failed.
std::string Encoded(vantorel::ServiceRegistry& registry, const std::string& answer) {
  NSquemot::Buffer response;
  response.AppendExternal(answer.data(), static_cast<int64_t>(answer.size()));
  NSquemot::Buffer output;
  vantorel::HttpRequest request(false);
  std::string json;
  if (vantorel::WriteServiceResponse(registry, output, response, vantorel::kFormatJson, &request, false, nullptr) &&
      request.reply_type == "application/json") {
    output.MoveToStdString(json);
  }
  return json;
}

void BM_EncodeJsnAnswerToJson(benchmark::State& state) {
  const std::string& answer = TheAnswer().text;
  BenchServiceInstance instance;
  BenchServiceContext context;
  QuietLog log;
  vantorel::ServiceRegistry registry(instance, context, 7200, log);
  if (QJsonDocument::fromJson(QByteArray::fromStdString(Encoded(registry, answer))) != TheAnswer().document) {
    state.SkipWithError("the JSON written is not the document the answer stands for");
    return;
  }
  for (auto _ : state) {
    NSquemot::Buffer response;
    response.AppendExternal(answer.data(), static_cast<int64_t>(answer.size()));
    NSquemot::Buffer output;
    vantorel::HttpRequest request(false);
    if (!vantorel::WriteServiceResponse(registry, output, response, vantorel::kFormatJson, &request, false, nullptr) ||
        request.reply_type != "application/json" || output.Available() == 0) {
      state.SkipWithError("the answer was not encoded as JSON");
      break;
    }
    benchmark::DoNotOptimize(output.Available());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_EncodeJsnAnswerToJson)->Unit(benchmark::kMicrosecond);

void BM_QtDomParseJsnAnswer(benchmark::State& state) {
  const std::string& answer = TheAnswer().text;
  for (auto _ : state) {
    QDomDocument document;
    if (!document.setContent(QByteArray::fromRawData(answer.data(), static_cast<int>(answer.size())), true)) {
      state.SkipWithError("the answer does not parse");
      break;
    }
    benchmark::DoNotOptimize(document.documentElement());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_QtDomParseJsnAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace
