#pragma once
// What the file answer asks of the script engine: run a script page whose
// source the page cache holds, the request variable a varnik item sets, and
// those a registration link sets for its page.
// The script subsystem implements it; without one a script page answers 501.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/identity/request_context.h"

namespace vantorel {

class CachedFile;
class HttpRequest;

// Where compiling a page failed: a byte offset into its source and the
// compiler's text.
struct ScriptCompileError {
  std::size_t position = 0;
  std::string message;
};

// What the engine keeps of a page beside its page-cache entry: the page
// compiled once for the entry's text. The engine derives its own type.
class CompiledScriptPage {
 public:
  CompiledScriptPage() = default;
  CompiledScriptPage(const CompiledScriptPage&) = delete;
  CompiledScriptPage& operator=(const CompiledScriptPage&) = delete;
  virtual ~CompiledScriptPage() = default;
};

class ScriptPageEngine {
 public:
  ScriptPageEngine() = default;
  ScriptPageEngine(const ScriptPageEngine&) = delete;
  ScriptPageEngine& operator=(const ScriptPageEngine&) = delete;
  virtual ~ScriptPageEngine() = default;

  // Runs the page whose source `page` holds (read-held by the caller) for
  // `request` under `identity`; what it produced goes into `body`. False
  // when the page failed; a page that did not compile also fills `error`.
  [[nodiscard]] virtual bool RunScriptPage(NSquemot::RequestContext& identity, HttpRequest& request,
                                           const CachedFile& page, std::string& body,
                                           std::optional<ScriptCompileError>& error) = 0;
  // Sets the request's script variable "varnik" to the item's id.
  virtual void SetVarnikItem(HttpRequest& request, int64_t item_id) = 0;
  // Sets the script variables of a registration link's page: "xml", the
  // reply of the registration's stored request when it ran (none: not set),
  // and "result", whether that request succeeded (false for a registration
  // that is no longer valid).
  virtual void SetRegistrationResult(HttpRequest& request, const std::u16string* xml, bool result) = 0;
};

}  // namespace vantorel
