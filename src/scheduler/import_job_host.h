#pragma once
// What the import job asks of its instance beyond JobHost: the start-up lock
// a run holds for reading, so that the definitions cannot be reloaded under
// it, and the definitions the job's document type is found in. The
// composition root implements it; tests put in their own.
#include <shared_mutex>

namespace vantorel {

class DefinitionContext;

class ImportJobHost {
 public:
  virtual ~ImportJobHost() = default;

  // The instance's start-up lock; null without an application context.
  virtual std::shared_mutex* StartupLock() = 0;
  // The application context's definitions; null while it is not ready.
  virtual DefinitionContext* Definitions() = 0;
};

}  // namespace vantorel
