// The role-XML map of an item: its keyed acquire, clear and purge.
#include <algorithm>
#include <ctime>

#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/keyed_cache.h"

namespace vantorel {

// The map key is the role number plus one, so role number 0 is looked up under 1.
// FindOrCreateEntry looks with the first lambda and builds with the second; the hold it answers
// decides what follows: a created entry is filled here, one found again stamps the item and its
// document.
NSquemot::LookupResult<RoleXmlEntry> DocumentItem::AcquireRoleXml(uint16_t role) {
  auto found = NSquemot::FindOrCreateEntry<RoleXmlEntry>(
      release_list_,
      [&]() -> RoleXmlEntry* {
        const auto it = role_xml_.find(role);
        return it == role_xml_.end() ? nullptr : it->second.get();
      },
      [&]() -> RoleXmlEntry* {
        auto entry = std::make_unique<RoleXmlEntry>(*this);
        RoleXmlEntry* created = entry.get();
        role_xml_.emplace(role, std::move(entry));
        return created;
      });
  ItemHitStatistics& statistics = document_.cache().item_statistics();
  if (found.hold == NSquemot::LookupHold::kCreated) {
    ItemHitStatistics::RecordMiss(IsHistory() ? statistics.history_role_xml() : statistics.current_role_xml());
    const RoleXmlWriter& writer = document_.cache().role_xml_writer();
    if (writer) {
      writer(*this, static_cast<uint16_t>(role - 1), found.entry->dom());
    } else {
      WriteXml(found.entry->dom(), static_cast<uint16_t>(role - 1));
    }
    statistics.Wait();
    return found;
  }
  const std::int64_t now = std::time(nullptr);
  Stamp(now);
  if (found.hold == NSquemot::LookupHold::kReentered) {
    statistics.Wait();
  } else {
    (void)statistics.RecordHit(IsHistory() ? statistics.history_role_xml() : statistics.current_role_xml(),
                               found.previous_access, now);
  }
  return found;
}

// The map is swapped out under the write hold and its entries are retired afterwards, which keeps
// the hold short however many there are.
uint64_t DocumentItem::ClearRoleXml() {
  std::unordered_map<uint16_t, std::unique_ptr<RoleXmlEntry>> entries;
  release_list_.LockWrite();
  entries.swap(role_xml_);
  release_list_.UnlockWrite();
  uint64_t freed = 0;
  for (auto& [role, entry] : entries) freed += release_list_.Retire(std::move(entry));
  return freed + release_list_.Purge(false);
}

// The limit stays below `grace`, because PurgeKeyedEntries also takes entries used exactly at its
// limit: with grace 1000 and cut_off 1200 it is 999, so an entry last used at 1000 stays.
uint64_t DocumentItem::PurgeRoleXml(std::int64_t grace, std::int64_t cut_off) {
  return PurgeKeyedEntries(release_list_, role_xml_, std::min(cut_off, grace - 1));
}

}  // namespace vantorel
