/*
 * Scans a request once from left to right for bracketed names and builds the bounded, comma-joined
 * list that AddRegistration passes along with the request.
 */
#include "actions/registrations/registration_placeholders.h"

#include <unordered_set>

namespace vantorel {
namespace {

bool IsNameUnit(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') ||
         unit == u'#' || unit == u'-' || unit == u'.' || unit == u'_';
}

}  // namespace

std::u16string CollectPlaceholders(std::u16string_view request, NSquemot::GeneralLog* log) {
  std::u16string list;
  // Holds views into `request`, so no name is copied.
  std::unordered_set<std::u16string_view> seen;
  bool cut = false;
  for (std::size_t open = request.find(u'['); open != std::u16string_view::npos; open = request.find(u'[', open + 1)) {
    // A name of 13 units stops this scan after the twelfth, where no closing bracket stands, so it
    // is skipped. The search resumes one unit behind the opening bracket, so "[[a]" still yields
    // "[a]".
    std::size_t end = open + 1;
    while (end < request.size() && end - open - 1 < kPlaceholderNameLimit && IsNameUnit(request[end])) ++end;
    if (end == open + 1 || end >= request.size() || request[end] != u']') continue;
    const std::u16string_view item = request.substr(open, end - open + 1);
    if (!seen.insert(item).second) continue;
    if (cut) continue;
    // With 508 characters listed, "[ab]" needs 508 + 1 + 4 = 513 and is cut.
    const std::size_t needed = list.size() + (list.empty() ? 0 : 1) + item.size();
    if (needed > kPlaceholderListLimit) {
      // Later, shorter items are not fitted in behind it: the list keeps
      // the request's order and tells where it stopped.
      cut = true;
      if (log != nullptr) (void)log->LogWide(kMsgPlaceholderListCut, item);
      continue;
    }
    if (!list.empty()) list += u',';
    list += item;
  }
  return list;
}

}  // namespace vantorel
