/*
 * Keeps two services per instance slot in one flat table, the main one at an even index and its
 * mail synchronisation right after it. Entries are filled or cleared in place by slot index, and
 * the listing walks the even indexes, skipping cleared names.
 */
#include "server_core/service/service_table.h"

#include <cstddef>

namespace vantorel {
namespace {

constexpr const char* kMailSyncSuffix = "_MailSync";

}  // namespace

ServiceTable MakeServiceTable(uint16_t slot_count) { return ServiceTable(std::size_t{2} * slot_count + 1); }

void FillServiceTableEntry(ServiceTable& table, const InstanceTable& instances, uint16_t slot_index,
                           const ServiceMainProcedures* procedures, bool clear) {
  // Slot 3, for example, owns entries 6 and 7.
  const std::size_t first = std::size_t{2} * slot_index;
  ServiceTableEntry& main_entry = table[first];
  ServiceTableEntry& mail_sync_entry = table[first + 1];
  main_entry.service_name.reset();
  mail_sync_entry.service_name.reset();
  if (clear) return;
  std::string main_name = kProductWord;
  const InstanceSlot& slot = instances.slot(slot_index);
  if (slot.name) main_name += "_" + *slot.name;
  // Built first, because the next line moves main_name away.
  mail_sync_entry.service_name = main_name + kMailSyncSuffix;
  main_entry.service_name = std::move(main_name);
  if (procedures != nullptr) {
    main_entry.procedure = procedures->instance_main;
    mail_sync_entry.procedure = procedures->mail_sync_main;
  }
}

std::vector<std::string> MainServiceNames(const ServiceTable& table) {
  std::vector<std::string> names;
  // The bound leaves out the empty last entry: with 3 slots the size is 7 and i takes 0, 2 and 4.
  for (std::size_t i = 0; i + 1 < table.size(); i += 2) {
    if (table[i].service_name) names.push_back(*table[i].service_name);
  }
  return names;
}

}  // namespace vantorel
