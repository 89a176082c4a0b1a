#pragma once
// Pages compiled from their text and run through the engine's run path with
// a request from the intake's parser, for the interpreter and built-in tests.
#include <functional>
#include <memory>
#include <string>

#include "script/run/script_engine.h"
#include "script_world.h"

namespace vantorel::test_support {

struct ScriptPageRun {
  ScriptPageOutcome outcome = ScriptPageOutcome::kCompleted;
  std::string output;
  std::string fault;
};

// A page and the site it runs on; the source lives as long as the page.
class ScriptRunPage {
 public:
  explicit ScriptRunPage(std::string source, ScriptPageSettings settings = {})
      : source_(std::move(source)), page_(source_), settings_(settings) {}

  ScriptPageRun Run(const std::string& raw_request = "GET /page.vnp HTTP/1.1\r\nHost: localhost\r\n\r\n",
                    UserEntry* user = nullptr) {
    std::unique_ptr<HttpRequest> request = ParsedScriptRequest(raw_request);
    ScriptPageRun run;
    if (request == nullptr) {
      run.outcome = ScriptPageOutcome::kStopped;
      run.fault = "the request did not parse";
      return run;
    }
    run.outcome =
        RunScriptPageOnce(page_, site_.site, settings_, user, *request, run.output, run.fault, &compile_hook_);
    return run;
  }

  // Runs on the compiling thread before the parser; set before the first run.
  void SetCompileHook(std::function<void()> hook) { compile_hook_ = std::move(hook); }
  ScriptPage& page() { return page_; }
  ScriptTestSite& site() { return site_; }
  ScriptPageSettings& settings() { return settings_; }

 private:
  std::string source_;
  ScriptPage page_;
  ScriptTestSite site_;
  ScriptPageSettings settings_;
  std::function<void()> compile_hook_;
};

}  // namespace vantorel::test_support
