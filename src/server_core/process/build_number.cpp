#include "server_core/process/build_number.h"

#include <cstdio>
#include <cstring>

#include "foundation/text/text_case.h"

namespace vantorel {
namespace {

unsigned MonthNumber(char* abbreviation) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  NSquemot::ToLowerCStr(abbreviation);
  for (unsigned month = 0; month < 12; ++month) {
    if (std::strcmp(abbreviation, kMonths[month]) == 0) return month;
  }
  return 11;
}

}  // namespace

bool ComputeBuildNumber(const char* build_date, char (&build_number)[kBuildNumberSize]) {
  char month[4] = {};
  unsigned char day = 0;
  unsigned short year = 0;
  if (build_date == nullptr || std::sscanf(build_date, "%3s %hhu %hu", month, &day, &year) < 3) {
    return false;
  }
  // The fields are narrowed as the format reads them; a year before 2011
  // wraps and the text is cut to the buffer rather than overrunning it.
  std::snprintf(build_number, kBuildNumberSize, "%hu%hhu%.2hhu0", static_cast<unsigned short>(year - 2011),
                static_cast<unsigned char>(MonthNumber(month) + 13), static_cast<unsigned char>(day - 1));
  return true;
}

}  // namespace vantorel
