#pragma once
// Requests as the intake's parser builds them, hand-filled users, and a
// page-run site with its own application record, for the page-environment
// tests.
#include <memory>
#include <string>
#include <vector>

#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "script/environment/script_context.h"
#include "script/environment/script_objects.h"
#include "user_fakes.h"
#include "users/user_table.h"
#include "web/request/request_parser.h"

namespace vantorel::test_support {

// One request parsed from its raw bytes; null when the parser did not
// complete one.
inline std::unique_ptr<HttpRequest> ParsedScriptRequest(const std::string& raw) {
  RequestSite site;
  HttpRequestQueue queue;
  NSquemot::RequestContext identity(nullptr);
  PendingInput pending;
  uint8_t keep_alive = 0;
  (void)ParseRequest(site, raw.data(), static_cast<int64_t>(raw.size()), queue, nullptr, identity, nullptr, pending,
                     keep_alive);
  if (queue.Empty()) return nullptr;
  return queue.TakeFront();
}

// A site with an application record of its own.
struct ScriptTestSite {
  ScriptTestSite() { site.application = &application; }
  ScriptObjectRecord application;
  ScriptSite site;
};

// "key=value;" per member in order; hashes as {..}, arrays as [..], a value
// without content as "-".
inline std::string RenderScriptValue(VariantValue& value) {
  if (value.IsHash()) {
    std::string out = "{";
    for (const auto& entry : value.Target().members()) {
      out += NSquemot::ToUtf8(entry.key) + "=" + RenderScriptValue(*entry.value) + ";";
    }
    return out + "}";
  }
  if (value.IsArray()) {
    std::string out = "[";
    for (const auto& entry : value.Target().elements()) out += RenderScriptValue(*entry.value) + ",";
    return out + "]";
  }
  if (!value.HasContent()) return "-";
  return NSquemot::ToUtf8(value.AsString());
}

}  // namespace vantorel::test_support
