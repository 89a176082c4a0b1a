#pragma once
// The application context of an instance: its definitions and everything
// loaded from them. For now it carries the definition side and tells whether
// the last load succeeded.
#include "definitions/definition_context.h"

namespace vantorel {

// State-byte bit: the context finished loading and may serve requests.
inline constexpr uint8_t kAppContextReady = 0x02;

class AppContext : public DefinitionContext {
 public:
  using DefinitionContext::DefinitionContext;
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  // Reports the query-field usage before anything the context owns goes.
  ~AppContext() override { ReportQueryFieldUsage(); }

  bool IsReady() const { return (State() & kAppContextReady) != 0; }
};

}  // namespace vantorel
