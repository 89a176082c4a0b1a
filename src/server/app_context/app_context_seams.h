#pragma once
// Where the application context reaches what higher subsystems will supply:
// the refill of a field's number allocator and the in-process service calls
// of the run-action workers. StandInAppContextSeams() refills through the
// field's own LoadFreeNumbers and leaves the service calls to the context's
// own. A hook lets tests watch the construction and destruction steps.
#include <cstdint>
#include <functional>
#include <string_view>

#include "foundation/log/general_log.h"

namespace NSquemot {
class FileMoveCalls;
}  // namespace NSquemot

namespace vantorel {

enum class SaveStep : uint8_t;
class AppContext;
class DataFieldDefinition;
class Database;
class LoginTokenSeams;
class ServiceCallExecutor;

struct AppContextSeams {
  // Refills the free numbers of a numbered field from the database; false
  // when that failed (logged).
  std::function<bool(DataFieldDefinition& field, NSquemot::GeneralLog& log, Database& database)> load_free_numbers;
  // The services the run-action workers call; empty: the context's own
  // (tests put theirs here; null: every call fails).
  std::function<ServiceCallExecutor*()> service_calls;
  // The login tokens the instance's web site issued (null: none); when
  // empty, the instance's web server is asked.
  std::function<LoginTokenSeams*()> login_tokens;
  // Told the name of each construction and destruction step once it is
  // done, with the context as it is then (tests only; may be empty).
  std::function<void(std::string_view step, const AppContext& context)> step_hook;
  // Told when a save-document call reaches a step, before it is made (tests
  // stop the process there; may be empty).
  std::function<void(SaveStep step)> save_step;
  // The file layer's calls of the saves' file moves; null (or empty): the
  // system's (tests count them and stop the process at one).
  std::function<const NSquemot::FileMoveCalls*()> save_file_calls;
};

AppContextSeams StandInAppContextSeams();

}  // namespace vantorel
