#pragma once
// Certificate times (UTCTime and GeneralizedTime) as time stamps.
#include <openssl/asn1.h>

#include <cstdint>
#include <ctime>

namespace vantorel {

// Seconds since 1970 (UTC) of `time`; 0 for a null or malformed time. A
// two-digit year below 70 is 20xx, otherwise 19xx. When `fields` is given it
// receives the broken-down UTC time (month from 0, year from 1900).
int64_t Asn1TimeToTime(const ASN1_TIME* time, std::tm* fields);

}  // namespace vantorel
