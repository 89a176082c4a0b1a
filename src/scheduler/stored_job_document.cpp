#include "scheduler/stored_job_document.h"

#include <QDomElement>
#include <QXmlStreamAttributes>
#include <QXmlStreamNamespaceDeclaration>
#include <QXmlStreamReader>

namespace vantorel {
namespace {

// Appends `child` to `parent`, the document itself while `parent` is null: a
// document has no node of its own before the first one is made.
QDomNode AppendStoredJobNode(QDomDocument& document, QDomNode& parent, const QDomNode& child) {
  if (parent.isNull()) parent = document;
  return parent.appendChild(child);
}

// The XML declaration's data as the document keeps it.
QString StoredJobDeclaration(const QXmlStreamReader& reader) {
  QString data = QStringLiteral("version='") + reader.documentVersion() + QLatin1Char('\'');
  if (!reader.documentEncoding().isEmpty())
    data += QStringLiteral(" encoding='") + reader.documentEncoding() + QLatin1Char('\'');
  if (reader.isStandaloneDocument()) data += QStringLiteral(" standalone='yes'");
  return data;
}

// Character data gathered until the next token that is not: the reader may
// hand one run of text over in several pieces, and whether a run is only
// whitespace is known once it is whole.
class StoredJobTextRun {
 public:
  void Add(const QStringRef& piece, bool whitespace) {
    text_.append(piece);
    whitespace_ = whitespace_ && whitespace;
  }
  void Flush(QDomDocument& document, QDomNode& parent) {
    if (!text_.isEmpty() && !whitespace_) AppendStoredJobNode(document, parent, document.createTextNode(text_));
    text_.clear();
    whitespace_ = true;
  }

 private:
  QString text_;
  bool whitespace_ = true;
};

}  // namespace

QDomDocument StoredJobDocumentReader::Read(const QString& text) {
  QDomDocument document;
  plain_.Restart(text);
  const QXmlStreamReader& reader = plain_.reader();
  QDomNode parent;
  StoredJobTextRun run;
  while (plain_.ReadNext()) {
    const QXmlStreamReader::TokenType token = plain_.token();
    if (token == QXmlStreamReader::Characters && !reader.isCDATA()) {
      run.Add(reader.text(), reader.isWhitespace());
      continue;
    }
    run.Flush(document, parent);
    switch (token) {
      case QXmlStreamReader::StartElement: {
        QDomElement element = document.createElement(reader.qualifiedName().toString());
        // The declarations stay attributes, as without namespace processing.
        // Held as constants: iterating the copies the reader hands out
        // would detach them.
        const QXmlStreamNamespaceDeclarations declarations = reader.namespaceDeclarations();
        for (const QXmlStreamNamespaceDeclaration& declaration : declarations) {
          const QString prefix = declaration.prefix().toString();
          element.setAttribute(prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix,
                               declaration.namespaceUri().toString());
        }
        const QXmlStreamAttributes attributes = reader.attributes();
        for (const QXmlStreamAttribute& attribute : attributes) {
          element.setAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
        }
        parent = AppendStoredJobNode(document, parent, element);
        break;
      }
      case QXmlStreamReader::StartDocument:
        if (!reader.documentVersion().isEmpty()) {
          AppendStoredJobNode(
              document, parent,
              document.createProcessingInstruction(QStringLiteral("xml"), StoredJobDeclaration(reader)));
        }
        break;
      case QXmlStreamReader::EndElement:
        parent = parent.parentNode();
        break;
      case QXmlStreamReader::Characters:
        AppendStoredJobNode(document, parent, document.createCDATASection(reader.text().toString()));
        break;
      case QXmlStreamReader::Comment:
        AppendStoredJobNode(document, parent, document.createComment(reader.text().toString()));
        break;
      case QXmlStreamReader::ProcessingInstruction:
        AppendStoredJobNode(document, parent,
                            document.createProcessingInstruction(reader.processingInstructionTarget().toString(),
                                                                 reader.processingInstructionData().toString()));
        break;
      default:
        break;
    }
  }
  if (!plain_.ReadWhole()) return QDomDocument();
  return document;
}

}  // namespace vantorel
