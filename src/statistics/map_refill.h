#pragma once
// Refills a hash map whose keys mostly recur (the hourly slots meet the same
// query identities, services and document types every hour): an entry whose
// key the map held before takes over that key's node instead of a new one,
// and the keys not put again are dropped when the refill ends.
#include <utility>

namespace vantorel {

template <typename Map>
class MapRefill {
 public:
  // Takes the map's entries aside; the map is empty (its buckets sized for
  // them) until entries are put again.
  explicit MapRefill(Map& map) : map_(map) {
    earlier_.swap(map_);
    map_.reserve(earlier_.size());
  }
  MapRefill(const MapRefill&) = delete;
  MapRefill& operator=(const MapRefill&) = delete;
  ~MapRefill() = default;

  // The entry of `key` in the map. Its value is whatever the key held before
  // (or value-initialised): the caller assigns all of it.
  typename Map::mapped_type& operator[](const typename Map::key_type& key) {
    if (auto node = earlier_.extract(key)) return map_.insert(std::move(node)).position->second;
    return map_[key];
  }

 private:
  Map& map_;
  Map earlier_;  // the entries not put again yet
};

}  // namespace vantorel
