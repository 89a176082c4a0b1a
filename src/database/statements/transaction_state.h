#pragma once
// The explicit transaction open on one connection, as the transaction scopes
// running on it see it. Owned by the Database; touched only by the thread
// using that Database.
#include <cstdint>

namespace vantorel {

struct TransactionState {
  // How many scopes have begun the open transaction and not yet ended their
  // part of it; 0 when no transaction is open.
  uint32_t depth = 0;
  // A statement failed while the transaction was open: it must not commit.
  bool failed = false;

  void NoteFailure() {
    if (depth != 0) failed = true;
  }
  void End() {
    depth = 0;
    failed = false;
  }
};

}  // namespace vantorel
