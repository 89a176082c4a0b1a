/*
 * Walks the items of a query between its "&" signs and lets the first one with the right name
 * decide, so a later duplicate is not tried.
 */
#include "web/site/registration_id.h"

#include <algorithm>
#include <cctype>

namespace vantorel {

bool ReadRegistrationId(std::string_view query, std::string_view& id) {
  constexpr std::string_view kName = "rid=";
  for (std::size_t start = 0; start <= query.size();) {
    // Without another "&" the minimum turns npos into the query's size; start then becomes size +
    // 1 and ends the loop.
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view item = query.substr(start, end - start);
    const bool named = item.size() >= kName.size() &&
                       std::equal(kName.begin(), kName.end(), item.begin(), [](char expected, char given) {
                         return expected == std::tolower(static_cast<unsigned char>(given));
                       });
    if (named) {
      // Set even when the check below fails.
      id = item.substr(kName.size());
      return id.size() == kRegistrationIdLength && std::all_of(id.begin(), id.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
             });
    }
    start = end + 1;
  }
  return false;
}

}  // namespace vantorel
