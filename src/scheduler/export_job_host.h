#pragma once
// What the export job asks of its instance beyond JobHost: the start-up lock
// a run holds for reading, and the query writer of the application context,
// which runs each select on a role's own login. The composition root
// implements it; tests put in their own on the test cluster.
#include <shared_mutex>

namespace vantorel {

class SqlQueryWriter;

class ExportJobHost {
 public:
  virtual ~ExportJobHost() = default;

  // The instance's start-up lock; null without an application context.
  virtual std::shared_mutex* StartupLock() = 0;
  // The application context's query writer; null without one.
  virtual SqlQueryWriter* QueryWriter() = 0;
};

}  // namespace vantorel
