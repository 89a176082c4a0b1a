#pragma once
// Column names travel inside FOR XML output as XML names, and a character
// that may not stand in a name there is written "_xHHHH_" (four hexadecimal
// digits of its code). The mender turns such escapes outside attribute values
// back into their characters, but only where the character may stand in an
// XML name at that place (a name's first character or a later one): a space
// keeps its "_x0020_", a Czech letter comes back, and the reply stays
// well-formed. ":" keeps its escape too, since a namespace-aware reader would
// take it for a prefix.
#include <string>
#include <string_view>

namespace vantorel {

// Whether `c` may start an XML name, and whether it may follow its start
// (":" is neither).
bool IsXmlNameStart(char16_t c);
bool IsXmlNameChar(char16_t c);

// Appends `name` with every unit that may not stand at its place in an XML
// name written "_xHHHH_", and a "_" before "x" written "_x005F_", as the
// FOR XML RAW of SQL Server names its attributes; an empty name becomes
// "_x0020_".
void AppendXmlNameEscaped(std::u16string_view name, std::u16string& out);

// Mends a text that arrives in pieces: whether the scan is inside a
// double-quoted value, and an escape cut by a piece's end, are kept until
// the next piece, so any split of a text gives the result of the whole.
class XmlNameEscapeMender {
 public:
  // Appends the mended piece to `out`; the end of a possible escape is kept
  // back for the next piece.
  void Mend(std::u16string_view piece, std::u16string& out);
  // Appends what was kept back; the mender starts afresh.
  void Finish(std::u16string& out);

 private:
  void Emit(char16_t c, std::u16string& out);

  std::u16string held_;  // "_", "_x" … "_xHHHH" outside quotes, cut by a piece's end
  bool in_quotes_ = false;
  bool after_name_char_ = false;  // the last character outside quotes may continue a name
};

}  // namespace vantorel
