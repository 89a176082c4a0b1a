#pragma once
// Action name -> handler. The composition root fills the registry once when
// it builds the instance, before the first request: the actions subsystem
// registers the handlers that need only it and the layers below
// (RegisterUtilityActions, ...), and every higher subsystem registers its
// own through its Register<Subsystem>Actions. Afterwards it is only read,
// without a lock. A name without a handler answers the unknown-element
// reply.
#include <QDomElement>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "actions/action_frame.h"
#include "actions/action_names.h"

namespace vantorel {

class RequestState;

// What a branch gets for one action element.
struct ActionCall {
  RequestFrame& frame;
  const QDomElement& element;
  ActionId id;
  uint16_t role;  // the request role
  RequestState& state;
  bool& result;       // the request's result flag: a failing branch clears it
  bool capturing;     // the dispatcher captures this action's output into the memory text
  UserEntry* caller;  // the caller's entry; null when the caller has none

  void Fail() { result = false; }
};

class ActionHandler {
 public:
  ActionHandler() = default;
  ActionHandler(const ActionHandler&) = delete;
  ActionHandler& operator=(const ActionHandler&) = delete;
  virtual ~ActionHandler() = default;

  // Appends the action's reply to the frame's reply and clears the result
  // flag when the action failed.
  virtual void Run(ActionCall& call) = 0;
};

using ActionFunction = void (*)(ActionCall& call);

class ActionRegistry {
 public:
  ActionRegistry() = default;
  ActionRegistry(const ActionRegistry&) = delete;
  ActionRegistry& operator=(const ActionRegistry&) = delete;

  // Registers the handler of `name` ("undo" for every name beginning so).
  // False, and nothing registered, for a name that is no action name or
  // that has a handler already. One handler may serve several names.
  [[nodiscard]] bool Register(std::u16string_view name, std::shared_ptr<ActionHandler> handler);
  [[nodiscard]] bool Register(std::u16string_view name, ActionFunction function);

  // Null when nothing is registered under the id.
  ActionHandler* Find(ActionId id) const {
    return id == ActionId::kUnknown ? nullptr : handlers_[static_cast<std::size_t>(id)].get();
  }

 private:
  std::array<std::shared_ptr<ActionHandler>, kActionIdCount> handlers_{};
};

}  // namespace vantorel
