// The first rendering of one document's XML for each of 20 roles: a
// document of the order type with 100 lines and 10 text fields in its root,
// whose role-XML entries are emptied before every round, so that each
// acquisition of a role's XML writes it through the DOM. Reported per role
// (one rendering), with a cached role's acquisition beside it.
#include <benchmark/benchmark.h>

#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "document_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "documents/role_xml_entry.h"
#include "smoke.h"

namespace {

constexpr std::uint16_t kRenderRoles = 20;
constexpr int kRenderTexts = 10;
const int kRenderLines = bench_support::Sized(100, 10);

// The order type with every node and field shown to all 20 roles, and one
// document of it held by the benchmark.
class RenderBenchDocument {
 public:
  RenderBenchDocument() {
    base_.test.context().set_role_count(kRenderRoles);
    Show(*base_.root, "order");
    Show(*base_.lines, "line");
    for (vantorel::DataFieldDefinition* field : {base_.title, base_.line_name}) Show(*field);
    for (int i = 0; i < kRenderTexts; ++i) {
      const std::u16string name = u"t" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      texts_[i] = &vantorel::test_support::TypedField(base_.builder, *base_.root, 190 + static_cast<uint32_t>(i), name,
                                                      vantorel::data_type::kText);
      Show(*texts_[i]);
    }
    // Built here, the document and its item stay write-held by this thread
    // (the benchmark's) until the end.
    document_ = &vantorel::Document::CreateNew(*base_.cache);
    item_ = document_->current_item();
    vantorel::ItemRecord& root = item_->root_record();
    root.Value(*base_.title)->SetString(u"Order for the benchmark");
    for (int i = 0; i < kRenderTexts; ++i) {
      root.Value(*texts_[i])
          ->SetText(u"A text of the order with <markup> & quotes \" to escape, number " +
                    QString::number(i).toStdU16String());
    }
    vantorel::ChildSet& lines = root.ChildSetOf(*base_.lines);
    for (int i = 0; i < kRenderLines; ++i) {
      auto line =
          std::make_unique<vantorel::ItemRecord>(item_, *base_.lines, &root, vantorel::ItemRecord::WithValues{});
      line->Value(*base_.line_name)->SetString(u"line " + QString::number(i).toStdU16String());
      lines.Add(lines.NextTemporaryKey(), std::move(line));
    }
  }

  ~RenderBenchDocument() {
    (void)item_->UnlockWrite();
    (void)document_->UnlockWrite();
    document_->Unpin();
    (void)base_.cache->Clear();
  }
  RenderBenchDocument(const RenderBenchDocument&) = delete;
  RenderBenchDocument& operator=(const RenderBenchDocument&) = delete;

  vantorel::DocumentItem& item() { return *item_; }

 private:
  static void Show(vantorel::NodeDefinition& node, const char* element) {
    node.element_path = {QString::fromLatin1(element)};
    node.rights.Reset(kRenderRoles);
    for (std::uint16_t role = 0; role < kRenderRoles; ++role) node.rights.Set(role, vantorel::kRightCurrentView);
  }
  static void Show(vantorel::DataFieldDefinition& field) {
    field.element_path = {QString::fromStdU16String(std::u16string(field.Name()))};
    field.field_flags |= vantorel::field_flag::kHasLocationNames;
    field.rights.Reset(kRenderRoles);
    for (std::uint16_t role = 0; role < kRenderRoles; ++role) field.rights.Set(role, vantorel::kRightCurrentView);
  }

  vantorel::test_support::DocumentFixture base_;
  vantorel::DataFieldDefinition* texts_[kRenderTexts] = {};
  vantorel::Document* document_ = nullptr;
  vantorel::DocumentItem* item_ = nullptr;
};

RenderBenchDocument& RenderBenchShared() {
  static RenderBenchDocument document;
  return document;
}

// Acquires role `role`'s XML and lets it go; answers its length.
std::size_t RenderBenchRole(vantorel::DocumentItem& item, std::uint16_t role) {
  NSquemot::LookupResult<vantorel::RoleXmlEntry> found = item.AcquireRoleXml(role);
  const std::size_t length = found.entry->TextLength();
  if (found.hold == NSquemot::LookupHold::kRead) {
    found.entry->UnlockRead();
  } else {
    (void)found.entry->UnlockWrite();
  }
  return length;
}

// Every role's first rendering, one round per iteration; the time per role
// is the iteration's time over 20.
void BM_FirstRenderPerRole(benchmark::State& state) {
  vantorel::DocumentItem& item = RenderBenchShared().item();
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)item.ClearRoleXml();
    state.ResumeTiming();
    for (std::uint16_t role = 1; role <= kRenderRoles; ++role) bytes += RenderBenchRole(item, role);
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRenderRoles);
  state.counters["roles"] = kRenderRoles;
  state.counters["bytes/role"] =
      state.iterations() > 0 ? static_cast<double>(bytes) / static_cast<double>(state.iterations() * kRenderRoles) : 0;
}
BENCHMARK(BM_FirstRenderPerRole)->Unit(benchmark::kMicrosecond);

// The same acquisitions once every role's XML is there: what later
// requests pay.
void BM_CachedRolePerRole(benchmark::State& state) {
  vantorel::DocumentItem& item = RenderBenchShared().item();
  for (std::uint16_t role = 1; role <= kRenderRoles; ++role) (void)RenderBenchRole(item, role);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::uint16_t role = 1; role <= kRenderRoles; ++role) bytes += RenderBenchRole(item, role);
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRenderRoles);
}
BENCHMARK(BM_CachedRolePerRole)->Unit(benchmark::kMicrosecond);

}  // namespace
