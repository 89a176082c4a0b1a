/*
 * Owns the folder rows and finds them by name or placeholder through two hash maps keyed by folded
 * text.
 */
#include "mail/imap/folder_mapping_table.h"

namespace vantorel {

bool FolderMappingTable::Add(std::u16string_view name, std::u16string_view placeholder, std::uint8_t flags) {
  if (name.empty()) return false;
  std::u16string folded_name = FoldName(name);
  std::u16string folded_placeholder = FoldName(placeholder);
  // Both checks come before any change, so a refused row leaves no trace. "Inbox" and "INBOX" fold
  // alike and collide.
  if (by_name_.contains(folded_name)) return false;
  if (!placeholder.empty() && by_placeholder_.contains(folded_placeholder)) return false;
  auto entry = std::make_unique<FolderMappingEntry>(
      FolderMappingEntry{std::u16string(name), std::u16string(placeholder), flags});
  // The maps keep this pointer; it survives growth of the vector because each row is its own heap
  // object.
  const FolderMappingEntry* held = entry.get();
  entries_.push_back(std::move(entry));
  by_name_.emplace(std::move(folded_name), held);
  // Rows without a placeholder stay out of this index, so they never clash here.
  if (!held->placeholder.empty()) by_placeholder_.emplace(std::move(folded_placeholder), held);
  return true;
}

const FolderMappingEntry* FolderMappingTable::FindByName(std::u16string_view name) const {
  const auto found = by_name_.find(FoldedLookupKey(name).view());
  return found == by_name_.end() ? nullptr : found->second;
}

const FolderMappingEntry* FolderMappingTable::FindByPlaceholder(std::u16string_view placeholder) const {
  const auto found = by_placeholder_.find(FoldedLookupKey(placeholder).view());
  return found == by_placeholder_.end() ? nullptr : found->second;
}

}  // namespace vantorel
