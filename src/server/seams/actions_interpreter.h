#pragma once
// The entry into the actions interpreter that the application context hands
// requests to. The interpreter subsystem implements it; its parameters pass
// through the context unread.
#include <QDomElement>
#include <cstdint>

namespace vantorel {

// The interpreter's own parameters of one run (reply, request context, ...).
struct ActionParameters;

class ActionsInterpreter {
 public:
  ActionsInterpreter() = default;
  ActionsInterpreter(const ActionsInterpreter&) = delete;
  ActionsInterpreter& operator=(const ActionsInterpreter&) = delete;

  // Runs the actions of `actions`; answers the interpreter's result byte.
  virtual uint8_t ExecuteActions(const QDomElement& actions, ActionParameters& parameters) = 0;

 protected:
  ~ActionsInterpreter() = default;
};

}  // namespace vantorel
