#pragma once
// The instances the program entry runs, registers or deregisters, in order.
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>

namespace vantorel {

struct RunRecord {
  // "vantorel_<instance>"; none for the default instance.
  std::optional<std::string> service_name;
  std::optional<std::string> mail_sync_service_name;  // "<service>_MailSync"
  std::optional<std::string> sms_service_name;        // "<service>_SMSServer"
  // The record's first slot among the console run's thread handles.
  uint16_t index = 0;
};

class RunList {
 public:
  using Position = std::list<RunRecord>::const_iterator;

  // Two thread slots per record must stay addressable with a 16-bit index.
  static constexpr std::size_t kMaxRecords = 0x7fff;

  // Inserts a record for `instance_name` (null: the default instance) before
  // `position`; false ("list too long") at the size limit.
  [[nodiscard]] bool AddRunInstance(Position position, const char* instance_name);
  [[nodiscard]] bool Append(const char* instance_name) { return AddRunInstance(records_.end(), instance_name); }
  [[nodiscard]] bool PushFront(const char* instance_name) { return AddRunInstance(records_.begin(), instance_name); }

  bool empty() const { return records_.empty(); }
  std::size_t size() const { return records_.size(); }
  std::list<RunRecord>::iterator begin() { return records_.begin(); }
  std::list<RunRecord>::iterator end() { return records_.end(); }
  std::list<RunRecord>::const_iterator begin() const { return records_.begin(); }
  std::list<RunRecord>::const_iterator end() const { return records_.end(); }

 private:
  std::list<RunRecord> records_;
};

// The instance name of a service name: what follows "vantorel_", or null for
// the default instance's record.
const char* InstanceNameOfService(const RunRecord& record);

}  // namespace vantorel
