// The one-query scanner on any text: an accepted text loses at most its one
// trailing ";", its statement is accepted again unchanged, and a second
// statement after it on a line of its own is always refused (no quote or
// comment can be left open in an accepted text).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "actions/sql_query/single_query_scanner.h"
#include "foundation/text/utf.h"
#include "fuzz_expect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::u16string text = NSquemot::ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::optional<std::u16string> statement = vantorel::ScanSingleQuery(text);
  if (!statement) return 0;
  Expect(statement->size() == text.size() || statement->size() + 1 == text.size(), "more than one character dropped");
  const std::optional<std::u16string> again = vantorel::ScanSingleQuery(*statement);
  Expect(again.has_value() && *again == *statement, "an accepted statement changes when scanned again");
  Expect(!vantorel::ScanSingleQuery(*statement + u"\n; SELECT 1").has_value(), "a second statement passed");
  return 0;
}
