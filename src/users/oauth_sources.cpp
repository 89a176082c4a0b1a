/*
 * Supplies the shared real clock and random source, built on the first call; C++ makes that
 * initialization happen once even when threads race.
 */
#include "users/oauth_sources.h"

#include <chrono>

#include "foundation/crypto/random_bytes.h"

namespace vantorel {

const OAuthSources& OAuthSources::System() {
  static const OAuthSources sources{
      [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
      },
      [](void* area, std::size_t count) { NSquemot::RandomFill(area, count); }};
  return sources;
}

}  // namespace vantorel
