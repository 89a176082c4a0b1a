/*
 * Keeps a slot's document and stylesheet under one owner at a time: setting either clears the
 * other, and compiling moves the document to the stylesheet.
 */
#include "server/app_context/transform_cache_entry.h"

#include <libxslt/xslt.h>

namespace vantorel {

TransformCacheEntry::~TransformCacheEntry() {
  slots_[kFirst].stylesheet.reset();
  slots_[kFirst].document.reset();
  slots_[kSecond].stylesheet.reset();
  slots_[kSecond].document.reset();
}

void TransformCacheEntry::SetDocument(Slot slot, XmlDocumentHolder document) {
  slots_[slot].stylesheet.reset();
  slots_[slot].document = std::move(document);
}

void TransformCacheEntry::SetStylesheet(Slot slot, XsltStylesheetHolder stylesheet) {
  slots_[slot].document.reset();
  slots_[slot].stylesheet = std::move(stylesheet);
}

bool TransformCacheEntry::Compile(Slot slot) {
  SlotObjects& objects = slots_[slot];
  // An existing stylesheet already owns the slot's document, so there is nothing to compile.
  if (!objects.document || objects.stylesheet) return false;
  // On failure libxslt leaves the document to the caller.
  xsltStylesheet* compiled = xsltParseStylesheetDoc(objects.document.get());
  if (compiled == nullptr) return false;
  // Until the release below, two holders name the same document; a return in between would free it
  // twice.
  objects.stylesheet.reset(compiled);
  (void)objects.document.release();  // freed with the stylesheet now
  return true;
}

xmlDoc* TransformCacheEntry::document(Slot slot) const {
  const SlotObjects& objects = slots_[slot];
  // The pointer is borrowed and ends when the slot is refilled.
  return objects.stylesheet ? objects.stylesheet->doc : objects.document.get();
}

}  // namespace vantorel
