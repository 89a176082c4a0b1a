#pragma once
// Building a DOM tree from a short text on a hot path.
#include <QByteArray>

class QDomDocument;

namespace NSquemot {

// Fills `document` from `bytes` as QDomDocument::setContent(bytes,
// namespace_processing) does (whitespace-only texts dropped, the declared
// encoding applied), through a stream reader the thread keeps: Qt 5 builds a
// SAX reader for every text it is handed, which costs more than reading a
// short text. The one difference: an attribute whose prefix its own element
// declares gets that namespace, where the SAX reader leaves it none. False
// when the text is not well-formed.
[[nodiscard]] bool ReadDomDocument(const QByteArray& bytes, bool namespace_processing, QDomDocument& document);

}  // namespace NSquemot
