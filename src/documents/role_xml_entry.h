#pragma once
// The XML of one item for one role: a DOM document filled by the item's XML
// writer when the entry is new, and its text, built once on first use and
// kept as UTF-8.
#include <QDomDocument>
#include <atomic>
#include <cstdint>
#include <functional>

#include "foundation/cache/cache_entry.h"

namespace vantorel {

class DocumentItem;

// Fills `dom` with the XML of `item` for the role index (role number - 1).
using RoleXmlWriter = std::function<void(DocumentItem& item, uint16_t role_index, QDomDocument& dom)>;

class RoleXmlEntry final : public NSquemot::SizedCacheEntry {
 public:
  explicit RoleXmlEntry(DocumentItem& item) : item_(item) {}
  ~RoleXmlEntry() override;
  RoleXmlEntry(const RoleXmlEntry&) = delete;
  RoleXmlEntry& operator=(const RoleXmlEntry&) = delete;

  // The text: the DOM saved without indentation, every character that XML
  // 1.0 does not allow (controls other than tab, line feed and carriage
  // return, surrogate code units, U+FFFE and U+FFFF) turned into a space,
  // as UTF-8 with a terminating zero. Built by the first caller; of two
  // threads building it at once, one copy is installed.
  const char* Text();
  uint64_t TextLength();

  const char* Data() const override { return text_.load(std::memory_order_acquire); }
  uint64_t Length() const override { return length_.load(std::memory_order_acquire); }
  // The text's length and the entry itself.
  uint64_t Size() const override { return Length() + sizeof(RoleXmlEntry); }

  // Changed only by the entry's write holder while it fills the entry.
  QDomDocument& dom() { return dom_; }
  DocumentItem& item() const { return item_; }

 private:
  void BuildText();

  QDomDocument dom_;
  std::atomic<char*> text_{nullptr};
  std::atomic<uint64_t> length_{0};
  DocumentItem& item_;
};

}  // namespace vantorel
