#pragma once
// The canonical definition folder with a few changes: a copy of the folder
// in a temporary directory whose files a test edits (replace one text, add a
// document), then loaded and validated by a context of its own. A table of
// cases each makes one change and looks at what validation says.
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "canonical/canonical_folder.h"
#include "read_file.h"
#include "support/definition_text_builder.h"
#include "temporary_directory.h"

namespace vantorel::test_support {

// The master definition and role 1's current view, the files most changes
// touch.
inline constexpr std::string_view kMasterFile = "R0000001/history.dad";
inline constexpr std::string_view kFirstRoleFile = "R0000001/role.dad";

// One change of a file of the folder: the first occurrence of `from` becomes
// `to`.
struct TextEdit {
  std::string_view file;
  std::string from;
  std::string to;
};

// An edit that adds a document element at the end of a file.
inline TextEdit AppendDocument(std::string_view file, const TypeSpec& type) {
  return {file, "</dad>", WriteDocument(type) + "\n</dad>"};
}

// An edit that puts `text` in front of the first occurrence of `anchor`.
inline TextEdit InsertBefore(std::string_view file, const std::string& anchor, const std::string& text) {
  return {file, anchor, text + anchor};
}

class CanonicalVariant {
 public:
  CanonicalVariant() : directory_(CopyCanonicalFolder(copy_)) {}

  // Replaces the first occurrence of edit.from; throws when the file lacks
  // it, so that a stale edit cannot pass as a case that changes nothing.
  CanonicalVariant& Edit(const TextEdit& edit) {
    const std::string path = directory_ + std::string(edit.file);
    std::string text = ReadFile(path);
    const std::size_t at = text.find(edit.from);
    if (at == std::string::npos) throw std::invalid_argument("no \"" + edit.from + "\" in " + std::string(edit.file));
    text.replace(at, edit.from.size(), edit.to);
    copy_.Write(std::string(edit.file), text);
    return *this;
  }
  CanonicalVariant& Edits(const std::vector<TextEdit>& edits) {
    for (const TextEdit& edit : edits) Edit(edit);
    return *this;
  }

  // Loads the folder; a failed load is a failure of the test, since every
  // change is meant for validation.
  bool Load() {
    const bool loaded = load_.Load(directory_);
    for (const auto& entry : load_.log().entries) ADD_FAILURE() << "load logged " << entry.id << " " << entry.detail;
    return loaded;
  }
  bool LoadAndValidate() { return Load() && load_.context().ValidateDocumentTypes(load_.log()); }

  DefinitionContext& context() { return load_.context(); }
  DefinitionLog& log() { return load_.log(); }
  ServerSettings& settings() { return load_.settings(); }

 private:
  TemporaryDirectory copy_;
  std::string directory_;
  CanonicalLoad load_;
};

}  // namespace vantorel::test_support
