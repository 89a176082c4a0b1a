/*
 * Forwards to the object list, with an empty purge callback because no sizes are summed.
 */
#include "foundation/cache/unsized_abstract_cache.h"

namespace NSquemot {

void UnsizedAbstractCache::Insert(std::unique_ptr<DeleteAbility> object) { objects_.Add(std::move(object)); }

bool UnsizedAbstractCache::Purge(bool all) {
  return objects_.Purge(all, [](DeleteAbility&) {});
}

}  // namespace NSquemot
