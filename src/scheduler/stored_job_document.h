#pragma once
// The documents of stored jobs' texts, each read in one pass.
#include <QDomDocument>
#include <QString>

#include "foundation/encoding/plain_xml_reader.h"

namespace vantorel {

// Builds the document of a text while reading it as a plain document: a
// document type declaration, an entity reference other than the five
// predefined ones, or nesting deeper than the limit refuses the text, as a
// text that is not well-formed does, and either gives an empty document. A
// plain text gives the nodes QDomDocument::setContent would: names as
// written, namespace declarations as attributes, whitespace-only text left
// out. One reader serves every text of a load.
class StoredJobDocumentReader {
 public:
  explicit StoredJobDocumentReader(int depth_limit) : plain_(depth_limit) {}

  QDomDocument Read(const QString& text);

 private:
  NSquemot::PlainXmlReader plain_;
};

}  // namespace vantorel
