// Change XML of any shape applied to a saved invoice with two items and an
// attached customer: the apply never crashes, a refused change always left
// a message for the reply, and the invoice stays write-held by this thread
// at the level its caller took, whatever the change did.
//
// Input: the content of the invoice's element, as UTF-8 text; input that
// is no well-formed XML is passed over.
#include <QDomDocument>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "change/change_fixture.h"
#include "documents/change/change_transaction.h"
#include "documents/document.h"
#include "documents/node_record.h"
#include "documents/visited_items.h"
#include "fuzz_expect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QDomDocument dom;
  const QString text = QStringLiteral("<inv>") +
                       QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)) +
                       QStringLiteral("</inv>");
  if (!dom.setContent(text)) return 0;

  vantorel::test_support::ChangeFixture fixture;
  const std::int64_t acme = fixture.AddCustomer(u"Acme");
  vantorel::Document& invoice = vantorel::Document::CreateNew(*fixture.cache);
  vantorel::DocumentItem& item = *invoice.current_item();
  vantorel::ItemRecord& root = item.root_record();
  for (int i = 0; i < 2; ++i) {
    auto row = std::make_unique<vantorel::ItemRecord>(&item, *fixture.items, &root, vantorel::ItemRecord::WithValues{});
    const std::int64_t key = *row->Key();
    root.ChildSetOf(*fixture.items).Add(key, std::move(row));
  }
  root.Value(*fixture.fdk1)->SetInt64(acme);
  auto link = std::make_unique<vantorel::AttachedRecord>(
      &item, *fixture.customer_link, &root, root.Value(*fixture.fdk1), nullptr, fixture.transaction.acquired_items(),
      &fixture.log, nullptr, 1);
  root.ChildSetOf(*fixture.customer_link).Add(acme, std::move(link));
  item.ClearChanged();

  vantorel::ChangeArguments arguments = fixture.Arguments();
  const bool applied = root.ApplyChangeXml(dom.documentElement(), arguments, nullptr);
  Expect(applied || !fixture.log.entries.empty(), "a refused change left no message");
  Expect(item.IsWriteLockedByMe(), "the invoice is no longer write-held");

  {
    vantorel::ThreadVisitedItems visited;
    item.ReleaseWriteLevelTree(*visited);
  }
  (void)invoice.UnlockWrite();
  fixture.ReleaseAcquired();
  (void)fixture.customer_cache->Clear();
  (void)fixture.cache->Clear();
  return 0;
}
