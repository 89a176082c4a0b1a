#pragma once
// Running script pages from the page cache: the compiled page kept with the
// cache entry is compiled once by the thread that claims it (the others wait
// on its state word, no longer than the run's time limit), and every request
// runs it in a context of its own with the page-start locks the settings ask
// for.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "script/compile/script_page.h"
#include "script/environment/script_context.h"
#include "script/run/script_interpreter.h"
#include "web/pages/script_page_engine.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class ServerSettings;
class UserEntry;

// Page-start lock choice of shtml_session_lock and shtml_app_lock.
enum class ScriptPageLock : uint8_t { kNone, kSoft, kHard };

// What running a page reads of the instance settings.
struct ScriptPageSettings {
  ScriptRunSettings run;
  ScriptPageLock session_lock = ScriptPageLock::kNone;
  ScriptPageLock application_lock = ScriptPageLock::kNone;
  bool prelock = true;
  bool besafe = true;
};

ScriptPageSettings ScriptPageSettingsOf(const ServerSettings* settings);

enum class ScriptPageOutcome : uint8_t {
  kCompleted,
  kCompileFailed,  // the page's compile error is set
  kStopped,        // the interpreter stopped: time, division, or a fault
  kWaitTimedOut,   // another thread's compilation, or a page-start lock, outlasted the limit
};

// One request's run of `page`: claims and compiles it when nobody has, waits
// for another thread's compilation otherwise, then runs it. The output (also
// of a stopped run) goes to `output`; `fault` receives the reason of a run
// ended by a fault or a wait (empty for a stop with a message).
// `compile_hook`, when set, runs on the compiling thread before the parser
// (a test holds a compilation with it).
ScriptPageOutcome RunScriptPageOnce(ScriptPage& page, const ScriptSite& site, const ScriptPageSettings& settings,
                                    UserEntry* user, const HttpRequest& request, std::string& output,
                                    std::string& fault, const std::function<void()>* compile_hook = nullptr);

// The engine the web server runs ".vnp" pages through.
class ScriptEngine final : public ScriptPageEngine {
 public:
  ScriptEngine(WebServer& server, NSquemot::GeneralLog& log);

  [[nodiscard]] bool RunScriptPage(NSquemot::RequestContext& identity, HttpRequest& request, const CachedFile& page,
                                   std::string& body, std::optional<ScriptCompileError>& error) override;
  void SetVarnikItem(HttpRequest& request, int64_t item_id) override;
  void SetRegistrationResult(HttpRequest& request, const std::u16string* xml, bool result) override;

  // Pages compiled so far (each compilation, failed ones too).
  uint64_t compilations() const { return compilations_.load(std::memory_order_relaxed); }
  // Runs before every compilation; set before the first request.
  void SetCompileHook(std::function<void()> hook) { compile_hook_ = std::move(hook); }

 private:
  WebServer& server_;
  NSquemot::GeneralLog& log_;
  std::atomic<uint64_t> compilations_{0};
  std::function<void()> compile_hook_;
};

}  // namespace vantorel
