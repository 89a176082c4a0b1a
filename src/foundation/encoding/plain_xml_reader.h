#pragma once
// Reads XML token by token and refuses what a plain document does not need:
// a document type declaration (and with it every entity but the five
// predefined ones), an entity reference, and elements nested deeper than a
// limit. Texts from outside are read through it before anything acts on
// them.
#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

namespace NSquemot {

class PlainXmlReader {
 public:
  PlainXmlReader(const QByteArray& bytes, int depth_limit) : reader_(bytes), depth_limit_(depth_limit) {}
  // A reader with nothing to read until Restart gives it a text.
  explicit PlainXmlReader(int depth_limit) : depth_limit_(depth_limit) {}

  // Reads `text` from its start, keeping the buffers of the texts read
  // before: many small texts read through one reader cost far less than a
  // reader each. An encoding the text's declaration names is not applied.
  void Restart(const QString& text);

  // Reads the next token; false at the end of the document, on a parse
  // error, or when the document is not plain (then Refused is true).
  [[nodiscard]] bool ReadNext();
  bool Refused() const { return refused_; }
  // Whether the whole document was read without error or refusal.
  bool ReadWhole() const { return !refused_ && !reader_.hasError(); }
  // The open elements, the current start element included.
  int depth() const { return depth_; }
  QXmlStreamReader::TokenType token() const { return reader_.tokenType(); }
  const QXmlStreamReader& reader() const { return reader_; }

 private:
  QXmlStreamReader reader_;
  const int depth_limit_;
  int depth_ = 0;
  bool refused_ = false;
  // An end element closes its level only when the next token is read, so
  // that depth() still counts it while it is current.
  bool closing_ = false;
};

// Whether `bytes` is a plain document as the reader judges it.
bool IsPlainXml(const QByteArray& bytes, int depth_limit);

}  // namespace NSquemot
