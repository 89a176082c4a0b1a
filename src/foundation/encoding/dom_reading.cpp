#include "foundation/encoding/dom_reading.h"

#include <QDomDocument>
#include <QXmlStreamReader>

namespace NSquemot {

bool ReadDomDocument(const QByteArray& bytes, bool namespace_processing, QDomDocument& document) {
  // Used only within this call: setContent runs nothing of ours while it
  // reads.
  thread_local QXmlStreamReader reader;
  reader.clear();
  reader.setNamespaceProcessing(namespace_processing);
  reader.addData(bytes);
  const bool read = document.setContent(&reader, namespace_processing);
  reader.clear();
  return read;
}

}  // namespace NSquemot
