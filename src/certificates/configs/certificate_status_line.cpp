/*
 * Formats the end of validity and the lead days into one line of Czech text.
 */
#include "certificates/configs/certificate_status_line.h"

#include <cstdio>

namespace vantorel {

std::string CertificateStatusLine(const std::tm& end, uint8_t lead_days, uint8_t source) {
  char line[128];
  const char* format = source != 0 ? "%02d.%02d.%04d %02d:%02d:%02d, nastavena automaticka obnova %hhu dni predem."
                                   : "%02d.%02d.%04d %02d:%02d:%02d, upozorneni %hhu dni predem, nenastavena "
                                     "automaticka obnova.";
  // Month 0 and year 125 print as 01 and 2025; a longer line would be cut at 127 bytes.
  std::snprintf(line, sizeof line, format, end.tm_mday, end.tm_mon + 1, end.tm_year + 1900, end.tm_hour, end.tm_min,
                end.tm_sec, lead_days);
  return line;
}

}  // namespace vantorel
