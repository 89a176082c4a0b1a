#include "certificates/keys/asn1_time.h"

namespace vantorel {

int64_t Asn1TimeToTime(const ASN1_TIME*, std::tm*) { return 0; }

}  // namespace vantorel
