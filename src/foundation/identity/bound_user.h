#pragma once
// What a request context needs of the user it is bound to. The users
// subsystem's user entries implement it; the context holds a read hold on the
// entry's lock words while bound.
#include <QString>
#include <cstdint>

#include "foundation/sync/lock_words.h"

namespace NSquemot {

class BoundUser {
 public:
  BoundUser() = default;
  BoundUser(const BoundUser&) = delete;
  BoundUser& operator=(const BoundUser&) = delete;

  // The entry's lock words, read-held by a bound context.
  virtual ReadHoldable& EntryLockWords() = 0;
  // The role the user works in unless a request chooses another; 0 for none.
  virtual uint16_t DefaultRole() const = 0;
  // The first of the comma-separated role numbers that the user holds.
  virtual uint16_t PickRole(const QString& roles) const = 0;
  // Whether this user may act as `other`.
  virtual bool MayImpersonate(const BoundUser& other) const = 0;

 protected:
  ~BoundUser() = default;
};

}  // namespace NSquemot
