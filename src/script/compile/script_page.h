#pragma once
// A script page's compiled form, kept with its page-cache entry: the
// statement tree, the slots a run needs, which objects the page names, and
// where its compilation failed.
//
// State word: 0 not compiled (or failed, with the error kept); negative while
// claimed or being compiled (-1 compiling); 1 compiled, for the life of the
// entry. A changed file gets a new cache entry and so a new compiled page.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "script/compile/script_node.h"
#include "web/pages/script_page_engine.h"

namespace vantorel {

// Page flags.
inline constexpr uint8_t kPageUsesSession = 0x01;
inline constexpr uint8_t kPageUsesApplication = 0x02;

class ScriptPage : public CompiledScriptPage {
 public:
  // `source` (UTF-8) must outlive the page: the cache entry's bytes.
  explicit ScriptPage(std::string_view page_source) : source(page_source) {}

  std::string_view source;
  uint32_t slot_count = 0;
  uint8_t page_flags = 0;
  // Set by a failed compilation; its position is a byte offset into the
  // source (where the web server marks the error).
  std::unique_ptr<ScriptCompileError> compile_error;
  // The same place in UTF-16 units of the decoded text, 0 given as 1.
  int64_t error_offset = 0;
  // Constants of the tree, numbered 0 to constant_count - 1 in their
  // operands' slot field: a run keeps its own copy of each by that number.
  uint32_t constant_count = 0;
  std::atomic<int32_t> state{0};
  ScriptNode* root = nullptr;
  ScriptNodeRegistry nodes;
};

// Compiles the page's source; false with the compile error set when it does
// not compile (and at once when an earlier compilation failed).
[[nodiscard]] bool CompileScriptPage(ScriptPage& page);

// The UTF-16 text of a page's UTF-8 source; every byte that starts no valid
// sequence becomes U+FFFD.
std::u16string DecodeScriptSource(std::string_view source);
// The byte offset in `source` where unit `unit_offset` of its decoded text
// begins (the source's size at or past the end).
std::size_t ScriptSourceByteOffset(std::string_view source, int64_t unit_offset);

}  // namespace vantorel
