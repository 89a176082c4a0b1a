#pragma once
// The account's folder rows: which folders to take (or, with the negative
// list, to leave out), the role placeholder each maps to and its options.
// Both indexes compare names without case.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mail/imap/folded_name.h"

namespace vantorel {

// Option bits of a folder row.
inline constexpr std::uint8_t kFolderRowSubfolders = 0x01;     // dsct: the row covers subfolders too
inline constexpr std::uint8_t kFolderRowPreferred = 0x02;      // prfr
inline constexpr std::uint8_t kFolderRowTreePreferred = 0x04;  // rcprf
inline constexpr std::uint8_t kFolderRowMarksSeen = 0x08;      // stsn
inline constexpr std::uint8_t kFolderRowTreeMarksSeen = 0x10;  // rcstsn

struct FolderMappingEntry {
  std::u16string name;
  std::u16string placeholder;  // empty when the row maps to no role
  std::uint8_t flags = 0;
};

class FolderMappingTable {
 public:
  FolderMappingTable() = default;
  FolderMappingTable(const FolderMappingTable&) = delete;
  FolderMappingTable& operator=(const FolderMappingTable&) = delete;

  // Adds a row; false (and nothing added) when the name is empty or already
  // in the table, or the placeholder is given and already in the table.
  [[nodiscard]] bool Add(std::u16string_view name, std::u16string_view placeholder, std::uint8_t flags);

  const FolderMappingEntry* FindByName(std::u16string_view name) const;
  const FolderMappingEntry* FindByPlaceholder(std::u16string_view placeholder) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<std::unique_ptr<FolderMappingEntry>> entries_;
  // Keys are the folded texts.
  std::unordered_map<std::u16string, const FolderMappingEntry*, FoldedKeyHash, std::equal_to<>> by_name_;
  std::unordered_map<std::u16string, const FolderMappingEntry*, FoldedKeyHash, std::equal_to<>> by_placeholder_;
};

}  // namespace vantorel
