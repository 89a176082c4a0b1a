// The jsn conversion against what every caller pays anyway: writing a 1 MiB
// document in the jsn form beside Qt's compact JSON writer of the same
// document, and reading the jsn form back beside the DOM parse that comes
// first.
#include <benchmark/benchmark.h>

#include <QDomDocument>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <string>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/action_namespaces.h"
#include "foundation/encoding/json_xml.h"
#include "pseudo_random_bytes.h"

namespace {

// Measures both directions of the jsn conversion on one generated document, each beside a Qt
// reference. Record makes one object of mixed member types, Document collects such records until
// the size is reached, and JsnText converts the result once. Both are cached in function-local
// statics built on first use, so the benchmarks share the same input. Writing starts from the JSON
// document, while reading starts from the cached text.
QJsonObject Record(PseudoRandomSequence& random) {
  static const char* const kTexts[] = {
      "Příliš žluťoučký kůň",         "a < b && c > d", "\"quoted\" text", "line\r\nbreak", "plain", "",
      "https://example.org/a?x=1&y=2"};
  QJsonObject record;
  const uint32_t members = 10 + random.Next(41);  // up to 50
  for (uint32_t i = 0; i < members; ++i) {
    // Members 3, 10, 17 and so on get a key with spaces, such as "field name 3", which is not a
    // valid XML name. The index keeps keys distinct, so no insert replaces an earlier member.
    const QString key = (i % 7 == 3 ? QStringLiteral("field name ") : QStringLiteral("field")) + QString::number(i);
    switch (random.Next(5)) {
      case 0:
        record.insert(key, QString::fromUtf8(kTexts[random.Next(7)]));
        break;
      case 1:
        // Dividing by 7 gives mostly long fractions, such as 1/7 = 0.142857..., so number
        // formatting is exercised too.
        record.insert(key, static_cast<double>(random.Next(1000000)) / 7.0);
        break;
      case 2:
        record.insert(key, static_cast<int>(random.Next(100000)));
        break;
      case 3:
        record.insert(key, random.Next(2) == 0);
        break;
      default: {
        QJsonArray list;
        // The count is drawn once, before the first append. A draw of zero leaves an empty array.
        for (uint32_t j = random.Next(8); j > 0; --j) list.append(static_cast<int>(random.Next(1000)));
        record.insert(key, list);
      }
    }
  }
  return record;
}

// About 1 MiB of compact JSON: arrays of up to 1000 records.
const QJsonDocument& Document() {
  static const QJsonDocument document = [] {
    PseudoRandomSequence random;
    QJsonObject root;
    int size = 0;
    for (int batch = 0; size < (1 << 20); ++batch) {
      QJsonArray records;
      for (int i = 0; i < 1000 && size < (1 << 20); ++i) {
        const QJsonObject record = Record(random);
        // Adds the record's compact length plus one byte for its separating comma. The limit of
        // 1048576 is tested before each record, so the total passes it by less than one record.
        size += QJsonDocument(record).toJson(QJsonDocument::Compact).size() + 1;
        records.append(record);
      }
      root.insert(QStringLiteral("batch") + QString::number(batch), records);
    }
    return QJsonDocument(root);
  }();
  return document;
}

const std::string& JsnText() {
  static const std::string text = [] {
    NSquemot::Buffer buffer;
    buffer.AppendJsonAsXml(Document(), "jsn:root", NSquemot::kJsnNamespaceDeclaration);
    std::string out;
    buffer.MoveToStdString(out);
    return out;
  }();
  return text;
}

void BM_AppendJsonAsXml(benchmark::State& state) {
  const QJsonDocument& document = Document();
  for (auto _ : state) {
    // A fresh buffer per iteration makes each pass pay for its own allocation.
    NSquemot::Buffer buffer;
    buffer.AppendJsonAsXml(document, "jsn:root", NSquemot::kJsnNamespaceDeclaration);
    benchmark::DoNotOptimize(buffer.LastSegment());
  }
  // Throughput is in bytes of jsn text, not of the source JSON. The call sits after the loop, so
  // building the cached text here on first use is not timed.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(JsnText().size()));
}
BENCHMARK(BM_AppendJsonAsXml)->Unit(benchmark::kMillisecond);

// The reference: Qt's compact writer of the same document.
void BM_JsonToJsonCompact(benchmark::State& state) {
  const QJsonDocument& document = Document();
  int64_t size = 0;
  for (auto _ : state) {
    const QByteArray json = document.toJson(QJsonDocument::Compact);
    size = json.size();
    benchmark::DoNotOptimize(json.constData());
  }
  state.counters["json_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_JsonToJsonCompact)->Unit(benchmark::kMillisecond);

void BM_XmlToJson(benchmark::State& state) {
  QDomDocument dom;
  // The second argument turns on namespace processing, so the parser resolves the jsn prefix
  // against its declaration.
  if (!dom.setContent(QByteArray::fromStdString(JsnText()), true)) {
    state.SkipWithError("the jsn text does not parse");
    return;
  }
  // The tree is parsed once outside the loop, leaving only the conversion to be timed.
  const QDomElement root = dom.documentElement();
  for (auto _ : state) {
    const QJsonDocument document = NSquemot::XmlToJson(root, nullptr);
    // A null document means the conversion failed, and the benchmark ends at once instead of
    // timing failures.
    if (document.isNull()) {
      state.SkipWithError("the jsn text does not convert");
      return;
    }
    benchmark::DoNotOptimize(document.object().size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(JsnText().size()));
}
BENCHMARK(BM_XmlToJson)->Unit(benchmark::kMillisecond);

// The reference: the DOM parse of the same text, which every caller does first.
void BM_XmlDomParse(benchmark::State& state) {
  const QByteArray text = QByteArray::fromStdString(JsnText());
  for (auto _ : state) {
    // Declared inside the loop, so each iteration includes freeing the tree as well as building
    // it.
    QDomDocument dom;
    if (!dom.setContent(text, true)) {
      state.SkipWithError("the jsn text does not parse");
      return;
    }
    benchmark::DoNotOptimize(dom.documentElement().firstChild());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(JsnText().size()));
}
BENCHMARK(BM_XmlDomParse)->Unit(benchmark::kMillisecond);

}  // namespace
