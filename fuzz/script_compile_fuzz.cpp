// Page compilation over any bytes: a page either compiles (a root list, at
// least the request variables' slots) or fails at a place inside its text,
// whose byte offset lies inside the source. The source is an exact-size copy,
// so a read past it shows under AddressSanitizer; a partial tree that is not
// freed shows as a leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz_expect.h"
#include "script/compile/script_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::unique_ptr<char[]> bytes(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const std::string_view source(bytes.get(), size);
  vantorel::ScriptPage page(source);
  const bool compiled = vantorel::CompileScriptPage(page);
  if (compiled) {
    Expect(page.state.load() == 1, "a compiled page is not marked compiled");
    Expect(page.compile_error == nullptr, "a compiled page carries an error");
    Expect(page.slot_count >= 11, "a compiled page has fewer slots than the request variables");
    return 0;
  }
  const auto units = static_cast<int64_t>(vantorel::DecodeScriptSource(source).size());
  Expect(page.state.load() == 0, "a failed page is not back at state 0");
  Expect(page.compile_error != nullptr, "a failed page carries no error");
  Expect(page.root == nullptr, "a failed page keeps a tree");
  Expect(page.error_offset >= 1 && page.error_offset <= (units == 0 ? 1 : units), "the error lies outside the text");
  Expect(page.compile_error->position <= size, "the byte offset lies outside the source");
  return 0;
}
