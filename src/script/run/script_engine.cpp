/*
 * Takes a cached page from its source to finished output for one request. RunScriptPage fetches or
 * creates the page object, reads the settings and calls RunScriptPageOnce, which gets the page
 * compiled, builds a context, takes the start locks and runs the tree. Threads meet on the page's
 * state word: 0 is free to claim, the sign bit alone marks a compilation under way, and a positive
 * value means compiled. The outcome then decides whether the caller receives a compile error or a
 * reason is logged.
 */
#include "script/run/script_engine.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>

#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "server_core/settings/server_settings.h"
#include "users/user_entry.h"
#include "web/pages/page_cache.h"
#include "web/request/http_request.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgScriptRunFault = 1000994;
constexpr uint32_t kMsgScriptWaitTimedOut = 1000995;

// The claim: only the sign bit set.
constexpr int32_t kStateClaimed = INT32_MIN;

// The state word is waited on and woken through the futex underneath
// std::atomic::wait, whose own interface has no time bound.
void WakeStateWaiters(std::atomic<int32_t>& state) {
  (void)syscall(SYS_futex, reinterpret_cast<int32_t*>(&state), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps only while the word still equals `seen`, so a change made just before the call is not
// missed. It returns alike after a wake, a signal, a time-out or a changed word, so the caller has
// to look at the state and the clock again.
void WaitOnState(std::atomic<int32_t>& state, int32_t seen, std::chrono::steady_clock::duration left) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  timespec timeout{};
  // The kernel wants whole seconds and a rest below one second: 1.5 s becomes 1 and 500000000.
  timeout.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
  timeout.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  (void)syscall(SYS_futex, reinterpret_cast<int32_t*>(&state), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
}

// How long a request waits for another thread's compilation or for a
// page-start lock: the run's limit, 30 s without one.
std::chrono::steady_clock::duration ScriptWaitBound(const ScriptPageSettings& settings) {
  const uint16_t seconds = settings.run.timeout_seconds == 0 ? 30 : settings.run.timeout_seconds;
  return std::chrono::seconds(seconds);
}

// Hard wins when both flags are set.
ScriptPageLock PageLockOf(const ServerSettings& settings, FlagBit hard, FlagBit soft) {
  if (settings.Flag(hard)) return ScriptPageLock::kHard;
  if (settings.Flag(soft)) return ScriptPageLock::kSoft;
  return ScriptPageLock::kNone;
}

// A hard lock applies to every page, a soft one only to pages whose flags carry `page_flag`, that
// is, those marked as using the object.
bool WantsPageLock(ScriptPageLock lock, const ScriptPage& page, uint8_t page_flag) {
  return lock == ScriptPageLock::kHard || (lock == ScriptPageLock::kSoft && (page.page_flags & page_flag) != 0);
}

// Claims the page or waits until whoever did has finished. True when the
// page is compiled (or failed to compile: its error is then set).
bool ReadyScriptPage(ScriptPage& page, const ScriptPageSettings& settings, const std::function<void()>* compile_hook,
                     bool& compiled) {
  const auto deadline = std::chrono::steady_clock::now() + ScriptWaitBound(settings);
  for (;;) {
    // Set afresh each round, because a failed exchange overwrites it with the state it saw. A
    // thread that wakes to find the word at 0 therefore claims the page itself.
    int32_t found = 0;
    if (page.state.compare_exchange_strong(found, kStateClaimed, std::memory_order_acq_rel)) {
      // Runs after the claim, so other requests for this page wait for the hook as well as for the
      // parser.
      if (compile_hook != nullptr && *compile_hook) (*compile_hook)();
      compiled = CompileScriptPage(page);
      // The wake has to follow the compilation: a thread woken while the word still showed the
      // claim would go back to sleep.
      WakeStateWaiters(page.state);
      return true;
    }
    if (found > 0) {
      compiled = true;
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Only the time left to the deadline is waited, so repeated wakes do not lengthen the total.
    WaitOnState(page.state, found, deadline - now);
  }
}

// The page-start locks, session first; false when one stays busy past the
// wait bound.
bool TakePageStartLocks(ScriptContext& context, const ScriptPage& page, const ScriptPageSettings& settings) {
  uint8_t which = 0;
  // A request without a user has no session object, so the session lock is left out even under the
  // hard setting.
  if (WantsPageLock(settings.session_lock, page, kPageUsesSession) && context.user() != nullptr) {
    which |= kScopeSession;
  }
  if (WantsPageLock(settings.application_lock, page, kPageUsesApplication)) which |= kScopeApplication;
  if (which == 0) return true;
  // This bound starts anew after the compilation wait. With no time limit set, a request can wait
  // 30 s for the compilation and another 30 s here.
  const auto deadline = std::chrono::steady_clock::now() + ScriptWaitBound(settings);
  uint32_t taken = 0;
  // Both scopes are asked for in one call, and each failed try is followed by a short sleep until
  // the deadline. At least one try is made.
  while (!context.TryLockScopes(which, true, taken)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

ScriptPageSettings ScriptPageSettingsOf(const ServerSettings* settings) {
  ScriptPageSettings out;
  // Without settings the defaults of the struct hold: no page-start locks, with prelock and besafe
  // on.
  if (settings == nullptr) return out;
  out.run.timeout_seconds = settings->shtml_timeout;
  out.run.max_match = settings->shtml_max_match;
  out.session_lock = PageLockOf(*settings, flag::shtml_session_lock_hard, flag::shtml_session_lock_soft);
  out.application_lock = PageLockOf(*settings, flag::shtml_app_lock_hard, flag::shtml_app_lock_soft);
  out.prelock = settings->Flag(flag::shtml_prelock);
  out.besafe = settings->Flag(flag::shtml_besafe);
  return out;
}

ScriptPageOutcome RunScriptPageOnce(ScriptPage& page, const ScriptSite& site, const ScriptPageSettings& settings,
                                    UserEntry* user, const HttpRequest& request, std::string& output,
                                    std::string& fault, const std::function<void()>* compile_hook) {
  output.clear();
  fault.clear();
  bool compiled = false;
  if (!ReadyScriptPage(page, settings, compile_hook, compiled)) {
    fault = "the page's compilation on another thread outlasted the time limit";
    return ScriptPageOutcome::kWaitTimedOut;
  }
  if (!compiled) return ScriptPageOutcome::kCompileFailed;
  // Tells the context which shared objects the compiled page uses. This is separate from the start
  // locks, which also depend on the settings.
  uint8_t page_scopes = 0;
  if ((page.page_flags & kPageUsesSession) != 0) page_scopes |= kScopeSession;
  if ((page.page_flags & kPageUsesApplication) != 0) page_scopes |= kScopeApplication;
  bool completed = false;
  {
    // The context delivers the output and releases its locks when it ends,
    // on every way out of the run.
    ScriptContext context(site, user, request, &output, nullptr, settings.prelock, settings.besafe, page.slot_count,
                          page_scopes);
    if (!TakePageStartLocks(context, page, settings)) {
      fault = "a page-start lock stayed busy past the time limit";
      return ScriptPageOutcome::kWaitTimedOut;
    }
    ScriptRun run(context, page, settings.run);
    completed = RunScript(run, page.root);
    // Copied out here because the run, and the reason it holds, end with this block.
    fault = run.fault();
  }
  return completed ? ScriptPageOutcome::kCompleted : ScriptPageOutcome::kStopped;
}

// Only references are kept, so the server and the log must outlive the engine.
ScriptEngine::ScriptEngine(WebServer& server, NSquemot::GeneralLog& log) : server_(server), log_(log) {}

bool ScriptEngine::RunScriptPage(NSquemot::RequestContext& identity, HttpRequest& request, const CachedFile& page,
                                 std::string& body, std::optional<ScriptCompileError>& error) {
  std::shared_ptr<CompiledScriptPage> kept = page.CompiledPage();
  if (kept == nullptr) {
    const std::string_view source(page.Data() != nullptr ? page.Data() : "", page.Length());
    // The page that KeepCompiledPage returns is the one run, not necessarily the one made here. It
    // is not compiled yet: that is left to the claim in RunScriptPageOnce.
    kept = const_cast<CachedFile&>(page).KeepCompiledPage(std::make_shared<ScriptPage>(source));
  }
  // A kept page of another type ends the call with false, and no error is set.
  auto* script = dynamic_cast<ScriptPage*>(kept.get());
  if (script == nullptr) return false;
  const ScriptPageSettings settings = ScriptPageSettingsOf(server_.host().Settings());
  const ScriptSite site = ScriptSiteOf(server_);
  // Counts before the compilation starts, so failed ones are included. The function is passed on
  // by address and must live until RunScriptPageOnce returns, which a local does.
  const std::function<void()> hook = [this] {
    compilations_.fetch_add(1, std::memory_order_relaxed);
    if (compile_hook_) compile_hook_();
  };
  std::string fault;
  auto* user = static_cast<UserEntry*>(identity.user_entry);
  const ScriptPageOutcome outcome = RunScriptPageOnce(*script, site, settings, user, request, body, fault, &hook);
  switch (outcome) {
    case ScriptPageOutcome::kCompleted:
      return true;
    case ScriptPageOutcome::kCompileFailed:
      if (script->compile_error) error = *script->compile_error;
      return false;
    case ScriptPageOutcome::kStopped:
    case ScriptPageOutcome::kWaitTimedOut:
      // A time-out or a zero divisor has put its message into the output and left the fault empty,
      // so only faults and overlong waits reach the log.
      if (!fault.empty()) {
        const std::string logged = NSquemot::ToUtf8(page.path()) + ": " + fault;
        (void)log_.LogText(outcome == ScriptPageOutcome::kStopped ? kMsgScriptRunFault : kMsgScriptWaitTimedOut,
                           logged.c_str());
      }
      return false;
  }
  return false;
}

void ScriptEngine::SetVarnikItem(HttpRequest& request, int64_t item_id) {
  if (request.script_variables == nullptr) request.script_variables = std::make_unique<ScriptVariableMap>();
  // The request holds the map through a base type. If something else occupies the place, the cast
  // gives null and the call has no effect.
  auto* variables = dynamic_cast<ScriptVariableMap*>(request.script_variables.get());
  if (variables != nullptr) variables->Variable(u"varnik").SetInt(item_id);
}

void ScriptEngine::SetRegistrationResult(HttpRequest& request, const std::u16string* xml, bool result) {
  if (request.script_variables == nullptr) request.script_variables = std::make_unique<ScriptVariableMap>();
  auto* variables = dynamic_cast<ScriptVariableMap*>(request.script_variables.get());
  if (variables == nullptr) return;
  // A null `xml` leaves that variable as it is, while `result` is set either way.
  if (xml != nullptr) variables->Variable(u"xml").SetString(*xml);
  variables->Variable(u"result").SetBool(result);
}

}  // namespace vantorel
