#include "web/site/virtual_directory_table.h"

namespace vantorel {

VirtualDirectoryTable::~VirtualDirectoryTable() { Clear(); }

void VirtualDirectoryTable::Clear() {
  (void)LockWrite();  // a load that clears re-enters its own hold
  directories_.clear();
  directories_.shrink_to_fit();
  zones_.clear();
  zones_.shrink_to_fit();
  (void)UnlockWrite();
}

}  // namespace vantorel
