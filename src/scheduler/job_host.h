#pragma once
// What a job asks of its instance. The composition root implements it; tests
// put in a fake whose clock they set, so no test waits for a real time.
#include <cstdint>
#include <memory>

namespace NSquemot {
class GeneralLog;
struct LanguageTables;
}  // namespace NSquemot

namespace vantorel {

class ServerSettings;
class UserManager;

class JobHost {
 public:
  virtual ~JobHost() = default;

  // The instance's clock: seconds since the epoch, and milliseconds for the
  // stamps of log rows. Every "now" of a job comes from here.
  virtual int64_t Now() const = 0;
  virtual int64_t NowMilliseconds() const = 0;
  virtual const ServerSettings& Settings() const = 0;
  // The instance log that known messages of a running job go on to.
  virtual NSquemot::GeneralLog& InstanceLog() = 0;
  // The message table of the instance's language; null while none is loaded.
  virtual std::shared_ptr<const NSquemot::LanguageTables> GetMessageTables() const = 0;
  // The user manager; null while the application context is not ready.
  virtual UserManager* Users() = 0;
};

}  // namespace vantorel
