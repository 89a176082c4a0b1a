#pragma once
// The status line of a loaded certificate: when it ends and what is done
// before that ("%02d.%02d.%04d %02d:%02d:%02d, ...", at most 127 bytes).
#include <cstdint>
#include <ctime>
#include <string>

namespace vantorel {

// `end` is broken down as std::tm (month from 0, year from 1900). With a
// source other than 0 the line names the automatic renewal, with source 0
// the warning only.
std::string CertificateStatusLine(const std::tm& end, uint8_t lead_days, uint8_t source);

}  // namespace vantorel
