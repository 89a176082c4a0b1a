/*
 * Builds run records for a bounded list and recovers the instance name from a record's service
 * name.
 */
#include "server_core/instances/run_list.h"

#include "server_core/instances/instance_table.h"

namespace vantorel {

bool RunList::AddRunInstance(Position position, const char* instance_name) {
  if (records_.size() >= kMaxRecords) return false;
  RunRecord record;
  if (instance_name != nullptr) {
    record.service_name = std::string(kProductWord) + "_" + instance_name;
  }
  records_.insert(position, std::move(record));
  return true;
}

const char* InstanceNameOfService(const RunRecord& record) {
  if (!record.service_name) return nullptr;
  // Skips the eight letters and the underscore: "vantorel_shop" gives "shop". The pointer is into
  // the record's own string.
  return record.service_name->c_str() + std::char_traits<char>::length(kProductWord) + 1;
}

}  // namespace vantorel
