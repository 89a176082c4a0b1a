#include "server_core/instances/run_list.h"

#include "server_core/instances/instance_table.h"

namespace vantorel {

bool RunList::AddRunInstance(Position position, const char* instanceName) {
  if (records_.size() >= kMaxRecords) return false;
  RunRecord record;
  if (instanceName != nullptr) {
    record.serviceName = std::string(kProductWord) + "_" + instanceName;
  }
  records_.insert(position, std::move(record));
  return true;
}

const char* InstanceNameOfService(const RunRecord& record) {
  if (!record.serviceName) return nullptr;
  return record.serviceName->c_str() + std::char_traits<char>::length(kProductWord) + 1;
}

}  // namespace vantorel
