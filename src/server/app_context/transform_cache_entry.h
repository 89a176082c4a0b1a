#pragma once
// The compiled pseudo-document stylesheets of one role: two slots, each a
// parsed stylesheet document and the stylesheet compiled from it. Once
// compiled, the stylesheet owns its document (libxslt frees it with the
// stylesheet), so every object is freed exactly once whatever the slot holds.
#include <libxml/tree.h>
#include <libxslt/xsltInternals.h>

#include "services/xslt_handles.h"

namespace vantorel {

class TransformCacheEntry {
 public:
  enum Slot { kFirst = 0, kSecond = 1 };

  TransformCacheEntry() = default;
  TransformCacheEntry(const TransformCacheEntry&) = delete;
  TransformCacheEntry& operator=(const TransformCacheEntry&) = delete;
  // Frees the first stylesheet, the first document, the second stylesheet
  // and the second document, in this order.
  ~TransformCacheEntry();

  // Puts a parsed document into the slot, freeing what the slot held.
  void SetDocument(Slot slot, XmlDocumentHolder document);
  // Puts a compiled stylesheet (which owns its document) into the slot,
  // freeing what the slot held.
  void SetStylesheet(Slot slot, XsltStylesheetHolder stylesheet);
  // Compiles the slot's document; the stylesheet then owns it. False, with
  // the document kept in the slot, when it is no valid stylesheet or the slot
  // holds no document or a stylesheet already.
  [[nodiscard]] bool Compile(Slot slot);

  // The slot's document (also once compiled), or null.
  xmlDoc* document(Slot slot) const;
  xsltStylesheet* stylesheet(Slot slot) const { return slots_[slot].stylesheet.get(); }

 private:
  struct SlotObjects {
    XmlDocumentHolder document;  // only while no stylesheet owns it
    XsltStylesheetHolder stylesheet;
  };
  SlotObjects slots_[2];
};

}  // namespace vantorel
