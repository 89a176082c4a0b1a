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

  bool IsReady() const { return (State() & kAppContextReady) != 0; }
};

}  // namespace vantorel
