/*
 * Fills the handler table: both overloads end in one slot write, at the index given by name
 * recognition, with plain functions wrapped as handlers first.
 */
#include "actions/action_registry.h"

#include <utility>

namespace vantorel {

namespace {

class FunctionHandler final : public ActionHandler {
 public:
  explicit FunctionHandler(ActionFunction function) : function_(function) {}
  void Run(ActionCall& call) override { function_(call); }

 private:
  ActionFunction function_;
};

}  // namespace

bool ActionRegistry::Register(std::u16string_view name, std::shared_ptr<ActionHandler> handler) {
  const ActionId id = RecognizeAction(name);
  // A name beginning "undo" other than the prefix itself names no slot.
  if (id == ActionId::kUnknown || handler == nullptr || (id == ActionId::kUndo && name != u"undo")) return false;
  std::shared_ptr<ActionHandler>& slot = handlers_[static_cast<std::size_t>(id)];
  // An occupied slot is left as it is, so the first registration stays.
  if (slot != nullptr) return false;
  slot = std::move(handler);
  return true;
}

bool ActionRegistry::Register(std::u16string_view name, ActionFunction function) {
  // Null must be caught here, because the wrapper made below is itself non-null and would pass the
  // other overload's check.
  if (function == nullptr) return false;
  return Register(name, std::make_shared<FunctionHandler>(function));
}

}  // namespace vantorel
