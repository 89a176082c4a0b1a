/*
 * Wraps QXmlStreamReader in a loop that stops for good at the first refused token. ReadNext keeps
 * the depth and the refusal, and once it answers false, ReadWhole tells a clean end from an error
 * or refusal.
 */
#include "foundation/encoding/plain_xml_reader.h"

namespace NSquemot {

bool PlainXmlReader::ReadNext() {
  if (refused_ || reader_.atEnd()) return false;
  if (closing_) {
    // In "<a><b/></a>" depth is 2 at both tokens of b and drops to 1 only when the end of a is
    // read.
    --depth_;
    closing_ = false;
  }
  switch (reader_.readNext()) {
    case QXmlStreamReader::DTD:
    case QXmlStreamReader::EntityReference:
      refused_ = true;
      return false;
    case QXmlStreamReader::StartElement:
      if (++depth_ > depth_limit_) {
        refused_ = true;
        return false;
      }
      return true;
    case QXmlStreamReader::EndElement:
      closing_ = true;
      return true;
    case QXmlStreamReader::Invalid:
      return false;
    default:
      return true;
  }
}

void PlainXmlReader::Restart(const QString& text) {
  reader_.clear();
  reader_.addData(text);
  depth_ = 0;
  refused_ = false;
  closing_ = false;
}

bool IsPlainXml(const QByteArray& bytes, int depth_limit) {
  PlainXmlReader reader(bytes, depth_limit);
  while (reader.ReadNext()) {
  }
  return reader.ReadWhole();
}

}  // namespace NSquemot
