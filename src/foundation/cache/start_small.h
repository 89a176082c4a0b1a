#pragma once

namespace NSquemot {

// Most of the registries' hash maps hold a handful of entries: they start
// with eight buckets and grow at one entry a bucket.
template <typename Map>
void StartSmall(Map& map) {
  map.max_load_factor(1.0F);
  map.rehash(8);
}

}  // namespace NSquemot
