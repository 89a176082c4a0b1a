/*
 * Reads the clock once per save, at the first stamp, and serves the stored result afterwards.
 */
#include "documents/change/change_transaction.h"

namespace vantorel {

const NSquemot::DateTimeFields& ChangeTransaction::StampTime() {
  if (!stamp_time_read_) {
    NSquemot::TimeToDateTimeFields(clock_(), outputs_.stamp_time);
    outputs_.stamp_time.fraction = 0;
    stamp_time_read_ = true;
  }
  return outputs_.stamp_time;
}

}  // namespace vantorel
