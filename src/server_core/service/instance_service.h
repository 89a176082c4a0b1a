#pragma once
// The service objects of an instance (its main service, mail
// synchronisation, SMS): a Service that belongs to an instance, says what
// kind it is and logs the controls it receives into its instance's log.
#include <cstdint>
#include <string>

#include "foundation/log/general_log.h"
#include "server_core/service/service.h"

namespace vantorel {

// The received control: its kind word, number, name and event type.
inline constexpr uint32_t kMsgServiceControl = 1000191;
// The longest control line that is logged.
inline constexpr std::size_t kMaxControlLine = 64;

// What an instance service asks of the instance that owns it.
class InstanceServiceOwner {
 public:
  virtual NSquemot::GeneralLog& ServiceLog() = 0;

 protected:
  ~InstanceServiceOwner() = default;
};

// A class derived from it calls LeaveControlRegistry() first in its own
// destructor, so that no control reaches the object while it is taken apart.
class InstanceService : public NSquemot::Service {
 public:
  InstanceService(InstanceServiceOwner& owner, const char* service_name, NSquemot::ServiceRole role);
  ~InstanceService() override;

  // Logs the stop, pause, continue, shutdown, parameter-change and power
  // controls (message 1000191); the others are not logged.
  void OnControl(uint32_t control, uint32_t event_type, void* event_data) override;
  // "main", "MailSync" or "SMSServer".
  virtual const char* KindWord() const = 0;

  InstanceServiceOwner& owner() const { return owner_; }

 private:
  InstanceServiceOwner& owner_;
};

// "Service: <kind>, Control: <number>(<word>), Event: <event type>", cut to
// kMaxControlLine characters; empty for a control that is not logged.
std::string FormatControlLine(const char* kind_word, uint32_t control, uint32_t event_type);

}  // namespace vantorel
