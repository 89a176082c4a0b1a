#pragma once
// A cached document for the benchmarks that write it to a socket: the order
// type of the document tests' fixture shown whole to its one role, and one
// document of it with 10 texts and 100 lines, filed under its key and idle
// with its role's XML rendered, as for every request after the first. The
// type owns its cache, as an instance's types do.
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "document_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "foundation/buffer/buffer.h"
#include "smoke.h"

namespace bench_support {

inline constexpr int kCachedOrderTexts = 10;
inline const int kCachedOrderLines = bench_support::Sized(100, 10);
inline constexpr std::uint16_t kCachedOrderRole = 1;

class CachedOrderDocument {
 public:
  CachedOrderDocument() {
    base_.type->documents = std::move(base_.cache);  // found by its type, as the actions find it
    base_.test.context().set_role_count(1);
    Show(*base_.root, "order");
    Show(*base_.lines, "line");
    for (vantorel::DataFieldDefinition* field : {base_.title, base_.line_name}) Show(*field);
    for (int i = 0; i < kCachedOrderTexts; ++i) {
      const std::u16string name = u"t" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      texts_[i] = &vantorel::test_support::TypedField(base_.builder, *base_.root, 190 + static_cast<uint32_t>(i), name,
                                                      vantorel::data_type::kText);
      Show(*texts_[i]);
    }
    vantorel::Document& document = vantorel::Document::CreateNew(cache());
    dkey_ = document.dkey();
    vantorel::DocumentItem& item = *document.current_item();
    vantorel::ItemRecord& root = item.root_record();
    root.Value(*base_.title)->SetString(u"Order for the benchmark");
    for (int i = 0; i < kCachedOrderTexts; ++i) {
      root.Value(*texts_[i])
          ->SetText(u"A text of the order with <markup> & quotes \" to escape, number " +
                    QString::number(i).toStdU16String());
    }
    vantorel::ChildSet& lines = root.ChildSetOf(*base_.lines);
    for (int i = 0; i < kCachedOrderLines; ++i) {
      auto line =
          std::make_unique<vantorel::ItemRecord>(&item, *base_.lines, &root, vantorel::ItemRecord::WithValues{});
      line->Value(*base_.line_name)->SetString(u"line " + QString::number(i).toStdU16String());
      lines.Add(lines.NextTemporaryKey(), std::move(line));
    }
    (void)item.UnlockWrite();
    (void)document.UnlockWrite();
    document.Unpin();
    // The role's XML rendered once; its length sizes the file.
    NSquemot::Buffer first;
    appended_ = cache().AppendDocumentXml(nullptr, first, nullptr, dkey_, nullptr, kCachedOrderRole);
    std::string text;
    first.MoveToStdString(text);
    length_ = text.size();
  }

  ~CachedOrderDocument() {
    (void)cache().Clear();
    base_.type->documents.reset();
  }
  CachedOrderDocument(const CachedOrderDocument&) = delete;
  CachedOrderDocument& operator=(const CachedOrderDocument&) = delete;

  vantorel::DocumentCache& cache() { return static_cast<vantorel::DocumentCache&>(*base_.type->documents); }
  vantorel::test_support::DocumentFixture& fixture() { return base_; }
  std::int64_t dkey() const { return dkey_; }
  bool ready() const { return appended_ && length_ > 0; }
  std::size_t length() const { return length_; }
  bool Append(NSquemot::Buffer& buffer) {
    return cache().AppendDocumentXml(nullptr, buffer, nullptr, dkey_, nullptr, kCachedOrderRole);
  }

 private:
  static void Show(vantorel::NodeDefinition& node, const char* element) {
    node.element_path = {QString::fromLatin1(element)};
    node.rights.Reset(1);
    node.rights.Set(0, vantorel::kRightCurrentView);
  }
  static void Show(vantorel::DataFieldDefinition& field) {
    field.element_path = {QString::fromStdU16String(std::u16string(field.Name()))};
    field.field_flags |= vantorel::field_flag::kHasLocationNames;
    field.rights.Reset(1);
    field.rights.Set(0, vantorel::kRightCurrentView);
  }

  vantorel::test_support::DocumentFixture base_;
  vantorel::DataFieldDefinition* texts_[kCachedOrderTexts] = {};
  std::int64_t dkey_ = 0;
  bool appended_ = false;
  std::size_t length_ = 0;
};

CachedOrderDocument& SocketBenchSharedDocument() {
  static CachedOrderDocument document;
  return document;
}

}  // namespace bench_support
