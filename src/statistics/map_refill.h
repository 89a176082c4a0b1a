#pragma once
// Refills a hash map whose keys mostly recur (the hourly slots meet the same
// query identities, services and document types every hour): an entry whose
// key the map holds already is overwritten where it stands, one look-up and
// no allocation, and the keys not put again are dropped when the refill ends.
#include <cstddef>
#include <iterator>
#include <unordered_set>
#include <vector>

namespace vantorel {

template <typename Map>
class MapRefill {
 public:
  explicit MapRefill(Map& map) : map_(map), earlier_size_(map.size()) { put_.reserve(earlier_size_); }
  MapRefill(const MapRefill&) = delete;
  MapRefill& operator=(const MapRefill&) = delete;
  // Drops the entries whose keys were not put again. Only needed when fewer
  // of the earlier keys came back than the map held: then the keys put are
  // gathered once and the rest erased.
  ~MapRefill() {
    if (kept_ == earlier_size_) return;
    const std::unordered_set<typename Map::key_type, typename Map::hasher> put(put_.begin(), put_.end());
    for (auto entry = map_.begin(); entry != map_.end();) {
      entry = put.count(entry->first) != 0 ? std::next(entry) : map_.erase(entry);
    }
  }

  // The entry of `key` in the map. Its value is whatever the key held before
  // (or value-initialised): the caller assigns all of it. Each key is put at
  // most once per refill.
  typename Map::mapped_type& operator[](const typename Map::key_type& key) {
    const auto [entry, inserted] = map_.try_emplace(key);
    if (!inserted) ++kept_;
    put_.push_back(key);
    return entry->second;
  }

 private:
  Map& map_;
  const std::size_t earlier_size_;
  std::size_t kept_ = 0;  // earlier keys put again
  std::vector<typename Map::key_type> put_;
};

}  // namespace vantorel
