#pragma once
// The interpreter of compiled script pages: walks a page's statement tree
// for one run, writing the page's text and what scripts print into the
// run's output.
//
// The compiled tree is shared by every run of the page and stays read-only:
// a constant operand is copied into the run's own table the first time the
// run touches it, so that the built-ins that write into their first argument
// (and reading a view, which stores it) change only this run's copy.
//
// A run stops, keeping what it has written, when it exceeds its time limit or
// divides by zero with the stop setting on (each appends its message), and
// when a built-in fails in a way a page cannot mend (a rejected regular
// expression, a match past the engine's bounds, a lock wait past the limit):
// `fault()` then names the reason for the log.
#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/compile/script_page.h"
#include "script/environment/script_context.h"

namespace vantorel {

// What a run reads of the instance settings.
struct ScriptRunSettings {
  uint16_t timeout_seconds = 30;  // shtml_timeout; 0: no limit
  uint32_t max_match = 10000;     // shtml_max_match
};

// The two stop messages, appended as they are.
inline constexpr std::string_view kScriptTimeoutMessage =
    "<strong>Provadeni skriptu bylo zastaveno z duvodu prekroceni maximalni doby behu.</strong>";
inline constexpr std::string_view kScriptZeroDivisionMessage =
    "<strong>Provadeni skriptu bylo zastaveno po pokusu o deleni nulou.</strong>";

// One run of a compiled page.
class ScriptRun {
 public:
  ScriptRun(ScriptContext& context, const ScriptPage& page, const ScriptRunSettings& settings);
  ScriptRun(const ScriptRun&) = delete;
  ScriptRun& operator=(const ScriptRun&) = delete;

  // The value `operand` denotes in this run: a slot, the session or
  // application object, or the run's copy of a constant. Always inline: the
  // interpreter asks for a value several times per node.
  [[gnu::always_inline]] VariantValue& Value(ScriptOperand& operand) {
    if (operand.kind == kOperandLocal) {
      if (operand.slot >= 0 && operand.slot < context_.SlotCount()) return context_.Slot(operand.slot);
    } else if (operand.kind == kOperandConstant) {
      // A negative number turns into a large index and takes the slow way.
      const auto index = static_cast<std::size_t>(operand.slot);
      if (index < constant_ready_.size() && constant_ready_[index] != 0) return constants_[index];
      return Constant(operand);
    }
    return context_.ResolveOperand(operand);
  }

  // True, with the time-out message appended, when the run has exceeded its
  // limit. Inline: it runs before every node list.
  [[nodiscard]] bool StopIfTimeExceeded() {
    if (settings_.timeout_seconds == 0) return false;
    // The coarse clock is enough for a limit in whole seconds and costs a
    // fraction of a precise read.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (static_cast<int64_t>(now.tv_sec) - context_.start_time() <= static_cast<int64_t>(settings_.timeout_seconds)) {
      return false;
    }
    return StopForTime();
  }
  // Appends the division message.
  void StopForZeroDivision();
  // Ends the run for a reason the log names; nothing is appended.
  void Fail(std::string reason);

  ScriptContext& context() { return context_; }
  const ScriptRunSettings& settings() const { return settings_; }
  const std::string& fault() const { return fault_; }
  bool timed_out() const { return timed_out_; }

 private:
  VariantValue& Constant(ScriptOperand& operand);
  // Appends the time-out message once; answers true.
  bool StopForTime();

  ScriptContext& context_;
  ScriptRunSettings settings_;
  std::vector<VariantValue> constants_;
  std::vector<uint8_t> constant_ready_;
  std::string fault_;
  bool timed_out_ = false;
};

// Runs the statement list (or single expression node) that starts at
// `node`. True when it ran to its end or ended early for a pending break or
// continue; false when the run stopped.
[[nodiscard]] bool RunScript(ScriptRun& run, ScriptNode* node);

}  // namespace vantorel
