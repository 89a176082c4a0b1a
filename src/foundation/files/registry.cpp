/*
 * Keeps keys and values as entries of one flat store, where a key is an entry whose name ends in a
 * backslash. Writing and deleting fetch the current file name, open a KeyValueStore on it and
 * change the entries inside its Update callback. Names are compared by scanning the entries, which
 * is what makes the match ignore ASCII case.
 */
#include "foundation/files/registry.h"

#include <mutex>

#include "foundation/text/ascii.h"
#include "platform/key_value_store.h"

namespace NSquemot {
namespace {

struct RegistryLocation {
  std::mutex lock;
  std::string path = kDefaultRegistryFile;  // guarded by lock
};

RegistryLocation& Location() {
  static RegistryLocation location;
  return location;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (ToLowerAscii(text[i]) != ToLowerAscii(prefix[i])) return false;
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

KeyValueEntries::iterator FindNoCase(KeyValueEntries& entries, std::string_view name) {
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (EqualsNoCase(it->first, name)) return it;
  return entries.end();
}

// `key` must keep its final backslash: "a\b\" then matches "A\B\v" but not "a\bc\v".
bool KeyExists(const KeyValueEntries& entries, std::string_view key) {
  for (const auto& entry : entries)
    if (StartsWithNoCase(entry.first, key)) return true;
  return false;
}

}  // namespace

void SetRegistryFile(std::string path) {
  std::lock_guard hold(Location().lock);
  Location().path = std::move(path);
}

std::string RegistryFile() {
  // The answer is a copy, so the lock is free again before the store is read or written.
  std::lock_guard hold(Location().lock);
  return Location().path;
}

bool SetRegistryString(std::string_view path, const void* data, size_t length) {
  size_t last = path.rfind('\\');
  if (last == std::string_view::npos) return false;
  // `last` is the key's length without its final backslash; what follows it is the value name.
  if (last > kRegistryNameLimit || path.size() - last - 1 > kRegistryNameLimit) return false;
  const std::string value(static_cast<const char*>(data), length);
  return KeyValueStore(RegistryFile()).Update([&](KeyValueEntries& entries) {
    // For "a\b\v" this adds "a\" and "a\b\" with empty values where missing. A key already there
    // keeps its value and spelling.
    for (size_t cut = path.find('\\'); cut != std::string_view::npos; cut = path.find('\\', cut + 1)) {
      std::string_view key = path.substr(0, cut + 1);
      if (FindNoCase(entries, key) == entries.end()) entries.emplace(std::string(key), std::string());
    }
    auto existing = FindNoCase(entries, path);
    if (existing != entries.end())
      existing->second = value;
    else
      entries.emplace(std::string(path), value);
    return true;
  });
}

bool DeleteRegistryPath(std::string_view path) {
  size_t last = path.rfind('\\');
  std::string_view key = last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
  KeyValueStore store(RegistryFile());
  KeyValueEntries current;
  if (!store.Read(current)) return false;
  // With nothing to remove, the store is not rewritten. For a path with a backslash only the key
  // is checked here, so a missing value still goes through Update.
  if (key.empty() ? FindNoCase(current, path) == current.end() : !KeyExists(current, key)) return true;
  return store.Update([&](KeyValueEntries& entries) {
    // A final backslash means a whole key: the prefix match takes its default value, its values
    // and its subkeys together.
    if (last == path.size() - 1) {
      std::erase_if(entries, [&](const auto& entry) { return StartsWithNoCase(entry.first, path); });
    } else if (auto value = FindNoCase(entries, path); value != entries.end()) {
      entries.erase(value);
    }
    return true;
  });
}

}  // namespace NSquemot
