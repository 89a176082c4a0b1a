/*
 * Runs a compiled page by walking its tree. RunScript goes through a chain of nodes, RunNode picks
 * the action for one, and a node's steps lead back into RunScript for their children, whose values
 * the parent then reads through the step's operand. Values sit in slots of the context or in the
 * run's own copies of constants, so the tree is not written to. False from any level unwinds the
 * whole run, whereas break and continue travel as flags in the context until a loop takes them.
 */
#include "script/run/script_interpreter.h"

#include <chrono>
#include <thread>
#include <utility>

#include "script/compile/script_operators.h"
#include "script/run/script_builtins.h"

namespace vantorel {
namespace {

bool IsDivisionKind(uint64_t kind) { return kind == kOpDivide || kind == kOpIntDivide || kind == kOpRemainder; }

// Evaluates the child of `step` when it has one.
inline bool EvaluateStepChild(ScriptRun& run, ScriptStep& step) {
  return step.child == nullptr || RunScript(run, step.child);
}

// The result value of `node`, null when it computes none.
inline VariantValue* NodeResult(ScriptRun& run, ScriptNode& node) {
  return node.result == nullptr ? nullptr : &run.Value(*node.result);
}

// An iteration of a loop without a body: a pause, then the time check.
bool PauseForEmptyBody(ScriptRun& run) {
  // A loop such as one that waits for a variable to change would otherwise keep a processor busy.
  // With no body to run, the time check is made here.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return !run.StopIfTimeExceeded();
}

// Runs a loop body (or pauses for an empty one); `leave` is set when a
// pending break ends the loop.
bool RunLoopBody(ScriptRun& run, ScriptNode* body, bool& leave) {
  if (body == nullptr) {
    if (!PauseForEmptyBody(run)) return false;
  } else if (!RunScript(run, body)) {
    return false;
  }
  ScriptContext& context = run.context();
  const uint8_t pending = context.flags() & (kRunBreakPending | kRunContinuePending);
  // Cleared before the loop goes on: a flag left set would cut short the next chain RunScript
  // walks. The innermost loop thus uses up the flag, and a loop around it continues normally.
  if (pending != 0) context.ClearRunFlags(pending);
  leave = (pending & kRunBreakPending) != 0;
  return true;
}

bool RunCondition(ScriptRun& run, ScriptStep& step, bool& holds) {
  // The child has to run first, as it computes the value the operand refers to.
  if (!EvaluateStepChild(run, step)) return false;
  holds = run.Value(step.operand).AsBool();
  return true;
}

bool RunIndexed(ScriptRun& run, ScriptNode& node) {
  const std::size_t steps = node.steps.size();
  // All index expressions run before any address is taken, since evaluating one may grow the slots
  // and move values. Step 0 is the base and is only read through its operand.
  for (std::size_t k = 1; k < steps; ++k) {
    if (!EvaluateStepChild(run, *node.steps[k])) return false;
  }
  VariantValue* target = &run.Value(node.steps[0]->operand);
  // Each index is applied to what the one before it reached. For a base with the indexes [1] and
  // {x}, `target` goes from the base to its element 1 and then to that element's member x.
  for (std::size_t k = 1; k < steps; ++k) {
    ScriptStep& step = *node.steps[k];
    VariantValue& index = run.Value(step.operand);
    if ((step.flags & kStepBraceIndex) != 0) {
      target = &target->Member(index.AsString());
    } else {
      target = &target->Element(index.AsInt());
    }
  }
  // Bound rather than copied, so that an assignment whose left side is this node reaches the
  // element itself.
  if (VariantValue* result = NodeResult(run, node)) result->BindTo(*target, true);
  return true;
}

bool RunBuiltinNode(ScriptRun& run, ScriptNode& node) {
  VariantValue* arguments[kScriptMaxBuiltinArguments] = {};
  // Steps beyond the limit are neither evaluated nor passed, which keeps the fixed array from
  // overflowing.
  const std::size_t count =
      node.steps.size() < kScriptMaxBuiltinArguments ? node.steps.size() : kScriptMaxBuiltinArguments;
  for (std::size_t k = 0; k < count; ++k) {
    if (!EvaluateStepChild(run, *node.steps[k])) return false;
  }
  // Resolved after every argument ran: a later argument may grow the slots.
  for (std::size_t k = 0; k < count; ++k) arguments[k] = &run.Value(node.steps[k]->operand);
  return RunScriptBuiltin(run, node.kind, arguments, count, NodeResult(run, node));
}

// A divisor that stops the run under the stop setting.
bool IsStoppingDivisor(uint64_t kind, VariantValue& left, VariantValue& right) {
  // A division with a real left side looks at the divisor as a real, so 7.0 / 0.5 goes on. In the
  // other cases the divisor is taken as an integer, and one that converts to 0 stops the run.
  if (kind == kOpDivide && ScriptIsRealOperand(left)) return right.AsDouble() == 0.0;
  return right.AsInt() == 0;
}

bool RunOperator(ScriptRun& run, ScriptNode& node) {
  const uint64_t kind = node.kind;
  if (kind == kOpAssign) {
    // Both sides run before either value is looked up, because the right one may grow the slots
    // after the left was found.
    if (!EvaluateStepChild(run, *node.steps[0]) || !EvaluateStepChild(run, *node.steps[1])) return false;
    VariantValue& left = run.Value(node.steps[0]->operand);
    left.CopyAssign(run.Value(node.steps[1]->operand));
    // The assigned value is handed on as the result, which lets assignments be chained: in a = b =
    // 3 the inner one gives a its 3.
    if (VariantValue* result = NodeResult(run, node)) result->CopyAssign(left);
    return true;
  }
  if (kind == kOpAnd || kind == kOpOr) {
    if (!EvaluateStepChild(run, *node.steps[0])) return false;
    const bool left_holds = run.Value(node.steps[0]->operand).AsBool();
    // True when the left side settles the answer: a true left for "or", a false left for "and".
    // The right side is then not run, so its side effects do not happen.
    if (left_holds == (kind == kOpOr)) {
      if (VariantValue* result = NodeResult(run, node)) result->SetBool(left_holds);
      return true;
    }
    if (!EvaluateStepChild(run, *node.steps[1])) return false;
    if (VariantValue* result = NodeResult(run, node)) {
      // The left value is looked up again instead of being kept from before, since running the
      // right side may have moved it.
      ScriptApplyBinary(kind, run.Value(node.steps[0]->operand), run.Value(node.steps[1]->operand), *result);
    }
    return true;
  }
  for (const auto& step : node.steps) {
    if (!EvaluateStepChild(run, *step)) return false;
  }
  VariantValue* result = NodeResult(run, node);
  // The operands have run for their effects. With no use for the value the operation is skipped,
  // and the zero divisor test with it.
  if (result == nullptr) return true;
  if (node.steps.size() == 1) {
    VariantValue& operand = run.Value(node.steps[0]->operand);
    if (kind == kOpNot) {
      ScriptOpNot(operand, *result);
    } else {
      ScriptOpNegate(operand, *result);
    }
    return true;
  }
  VariantValue& left = run.Value(node.steps[0]->operand);
  VariantValue& right = run.Value(node.steps[1]->operand);
  // Tested only under the stop setting. Without it a zero divisor goes to ScriptApplyBinary like
  // any other.
  if (IsDivisionKind(kind) && (run.context().flags() & kRunStopOnZeroDivision) != 0 &&
      IsStoppingDivisor(kind, left, right)) {
    run.StopForZeroDivision();
    return false;
  }
  ScriptApplyBinary(kind, left, right, *result);
  return true;
}

bool RunNode(ScriptRun& run, ScriptNode& node) {
  switch (node.kind) {
    case kNodeText:
      if (!node.text.empty()) {
        (void)run.context().output().AppendWide(node.text.data(), static_cast<int64_t>(node.text.size()));
      }
      return true;
    case kNodeConstant:
      // Copied, not bound: the run keeps one copy of the constant for every pass over this node,
      // and a write to the result must not change it.
      if (VariantValue* result = NodeResult(run, node)) result->CopyAssign(run.Value(node.steps[0]->operand));
      return true;
    case kNodeVariable:
      if (VariantValue* result = NodeResult(run, node)) result->BindTo(run.Value(node.steps[0]->operand), true);
      return true;
    case kNodeIndexed:
      return RunIndexed(run, node);
    case kNodeIf: {
      bool holds = false;
      if (!RunCondition(run, *node.steps[0], holds)) return false;
      // Step 0 holds the condition and its body, an optional step 1 the else body. A break inside
      // either stays pending, as nothing here clears it, and so reaches the enclosing loop.
      ScriptNode* body = holds ? node.steps[0]->body : (node.steps.size() > 1 ? node.steps[1]->body : nullptr);
      return body == nullptr || RunScript(run, body);
    }
    case kNodeWhile:
      for (;;) {
        bool holds = false;
        bool leave = false;
        if (!RunCondition(run, *node.steps[0], holds)) return false;
        if (!holds) return true;
        if (!RunLoopBody(run, node.steps[0]->body, leave)) return false;
        if (leave) return true;
      }
    case kNodeDo:
      for (;;) {
        bool holds = false;
        bool leave = false;
        // The body runs before the first test. After a continue the condition is still tested,
        // after a break it is not.
        if (!RunLoopBody(run, node.steps[0]->body, leave)) return false;
        if (leave) return true;
        if (!RunCondition(run, *node.steps[0], holds)) return false;
        if (!holds) return true;
      }
    case kNodeFor:
      for (;;) {
        bool holds = false;
        bool leave = false;
        if (!RunCondition(run, *node.steps[0], holds)) return false;
        if (!holds) return true;
        if (!RunLoopBody(run, node.steps[0]->body, leave)) return false;
        if (leave) return true;
        // The advance part runs after a continue too, because RunLoopBody has already cleared that
        // flag, while a break leaves before it. The start part of the loop is not run by this
        // node.
        ScriptNode* advance = node.steps.size() > 1 ? node.steps[1]->body : nullptr;
        if (advance != nullptr && !RunScript(run, advance)) return false;
      }
    case kNodeContinue:
      // Only marks the request: RunScript sees the flag after this node and leaves the chain,
      // skipping the nodes that follow.
      run.context().SetRunFlags(kRunContinuePending);
      return true;
    case kNodeBreak:
      run.context().SetRunFlags(kRunBreakPending);
      return true;
    default:
      break;
  }
  // Tested before the operators, because a built-in's number sits above bit 16 and its kind would
  // pass the 0x100 test as well. A kind that matches nothing is passed over as a success.
  if ((node.kind & kNodeBuiltinBit) != 0) return RunBuiltinNode(run, node);
  if (node.kind >= 0x100) return RunOperator(run, node);
  return true;
}

}  // namespace

// The constants start empty with their ready marks at 0, one of each per constant of the page, and
// are filled on first use.
ScriptRun::ScriptRun(ScriptContext& context, const ScriptPage& page, const ScriptRunSettings& settings)
    : context_(context),
      settings_(settings),
      constants_(page.constant_count),
      constant_ready_(page.constant_count, 0) {}

// Gives the run its own copy of a constant. The compiled tree is shared by requests that may run
// at the same time, so they must not hand out or convert the value stored in it.
VariantValue& ScriptRun::Constant(ScriptOperand& operand) {
  const auto index = static_cast<std::size_t>(operand.slot);
  if (operand.slot < 0 || index >= constants_.size()) {
    // Not numbered by the compiler (cannot happen for a compiled page): a
    // scratch copy still keeps the tree unchanged.
    constants_.emplace_back();
    constant_ready_.push_back(0);
    constants_.back().CopyAssign(operand.constant);
    return constants_.back();
  }
  // Copied at the first use only: a loop that comes by a thousand times gets the same copy each
  // time.
  if (constant_ready_[index] == 0) {
    constants_[index].CopyAssign(operand.constant);
    constant_ready_[index] = 1;
  }
  return constants_[index];
}

bool ScriptRun::StopForTime() {
  // The message is written once, even if the limit is noticed again while the run unwinds. The
  // answer is true either way.
  if (!timed_out_) {
    timed_out_ = true;
    (void)context_.output().AppendCopy(kScriptTimeoutMessage.data(),
                                       static_cast<int64_t>(kScriptTimeoutMessage.size()));
  }
  return true;
}

// Sets no fault, so the stop shows on the page and the engine logs nothing. The caller still has
// to return false.
void ScriptRun::StopForZeroDivision() {
  (void)context_.output().AppendCopy(kScriptZeroDivisionMessage.data(),
                                     static_cast<int64_t>(kScriptZeroDivisionMessage.size()));
}

// Only records the reason. The run ends because the caller returns false after it.
void ScriptRun::Fail(std::string reason) { fault_ = std::move(reason); }

bool RunScript(ScriptRun& run, ScriptNode* node) {
  // Checked on entry to every chain, so each loop body and each child expression looks at the
  // clock.
  if (run.StopIfTimeExceeded()) return false;
  ScriptContext& context = run.context();
  const int64_t entry = context.SlotCount();
  for (; node != nullptr; node = node->next) {
    // The slots a node needs are added before it runs, and those it gives up are cut afterwards,
    // once its value has been used.
    if (node->slots_added != 0 && !context.GrowSlots(node->slots_added)) {
      run.Fail("the page needs more slots than it was compiled with");
      return false;
    }
    if (!RunNode(run, *node)) return false;
    if (node->slots_released != 0) context.CutSlots(context.SlotCount() - node->slots_released);
    if ((context.flags() & (kRunBreakPending | kRunContinuePending)) != 0) break;
  }
  // A break or continue skips the nodes that would have released slots. If the chain began with 5
  // slots and had grown to 8, this brings it back to 5, so loop passes do not pile up slots. A
  // failed run returns before this point, as its context ends with it.
  context.CutSlots(entry);
  return true;
}

}  // namespace vantorel
