#pragma once
// The application context of an instance: its definitions and everything
// loaded from them. The start-up builds it from the definition folder, which
// loads the definitions; it validates them, marks the context ready once the
// databases serve it, and frees what only the preparation needed.
#include <QDomElement>
#include <string_view>

#include "definitions/definition_context.h"
#include "server/seams/actions_interpreter.h"

namespace vantorel {

class ServerInstance;

// State-byte bit: the context finished loading and may serve requests.
inline constexpr uint8_t kAppContextReady = 0x02;

class AppContext : public DefinitionContext {
 public:
  using DefinitionContext::DefinitionContext;
  // Builds the context of `instance` (which owns it; may be null in tests)
  // and loads the definitions of `definition_directory`, reporting to
  // `load_log`; `log` is the instance's log for what the context reports
  // later. The caller tests HasDefinitionError.
  AppContext(ServerInstance* instance, ServerSettings& settings, NSquemot::GeneralLog& log,
             std::u16string_view definition_directory, NSquemot::GeneralLog& load_log);
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  // Reports the query-field usage before anything the context owns goes.
  ~AppContext() override { ReportQueryFieldUsage(); }

  bool IsReady() const { return (State() & kAppContextReady) != 0; }
  void MarkReady() { SetStateBits(kAppContextReady); }
  ServerInstance* instance() const { return instance_; }

  // Frees what only the preparation of the databases reads: the role
  // settings of every type and of its node tree, and the role lists of the
  // role catalogue. The rights built from them stay.
  void FreeParseTimeData();

  // The actions interpreter requests go to; set once it exists.
  void set_actions_interpreter(ActionsInterpreter* interpreter) { actions_interpreter_ = interpreter; }
  // Runs the interpreter on the first element child of `request` (text and
  // comments skipped) and answers its result byte unchanged; 0 when no
  // interpreter is set.
  uint8_t RunActionsOfFirstChild(const QDomElement& request, ActionParameters& parameters) {
    if (actions_interpreter_ == nullptr) return 0;
    return actions_interpreter_->ExecuteActions(request.firstChildElement(), parameters);
  }

 private:
  ServerInstance* instance_ = nullptr;
  ActionsInterpreter* actions_interpreter_ = nullptr;
};

}  // namespace vantorel
