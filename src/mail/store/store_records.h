#pragma once
// What the mail-store operations hand to their callers besides the message
// records: the folders still marked in a mark-and-sweep pass, and the
// per-message values of a folder read in the extended form.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mail/imap/imap_records.h"

namespace vantorel {

// One folder that the last sign pass marked and no read has confirmed since.
struct StoredFolderEntry {
  std::int64_t uidval = 0;
  std::u16string name;  // at most 256 characters
};

// The values the extended read of a folder gives for each UID, index by
// index in the order of the UIDs.
struct StoredMessageValues {
  std::vector<std::int64_t> mid;
  std::vector<std::uint8_t> answered;
  std::vector<std::uint8_t> flagged;
  std::vector<std::uint8_t> seen;
  std::vector<std::uint8_t> draft;
  std::vector<std::array<char, kMessageTextField>> flags;
  std::vector<std::uint8_t> procsd;
};

}  // namespace vantorel
