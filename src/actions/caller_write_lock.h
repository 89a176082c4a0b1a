#pragma once
// The write lock of the caller's user entry, taken from the read hold the
// caller keeps for its whole request, for the few steps that replace the
// user's memory text: the read hold turns into the write lock without
// waiting when it is the only holder; otherwise it is let go and the write
// lock awaited. Both notify the mail-synchronisation service, and, unless
// the request came on a LIVE connection, the web server (the user's long
// polls give up their holds). The destructor turns the lock back into the
// caller's read hold.
#include "actions/action_frame.h"

namespace vantorel {

class UserEntry;

class CallerWriteLock {
 public:
  CallerWriteLock(UserEntry& entry, const RequestFrame& frame);
  ~CallerWriteLock();
  CallerWriteLock(const CallerWriteLock&) = delete;
  CallerWriteLock& operator=(const CallerWriteLock&) = delete;

 private:
  UserEntry& entry_;
};

}  // namespace vantorel
