// The path rules of the file actions over any requested path and login
// name: whatever they admit lies beneath one of the roots, holds no ".."
// component and passes the containment check; a saved path never holds ".."
// or a script page; a user-mapped folder always starts with the login name.
//
// Input: one byte of flags (use, admin, public right, known caller, roots
// configured), then the login name up to the first newline, then the path
// (both UTF-8).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "actions/files/file_roots.h"
#include "foundation/text/utf.h"
#include "fuzz_expect.h"
#include "platform/open_beneath.h"

namespace {

class FuzzDirectories final : public vantorel::FileRootDirectories {
 public:
  void VisitFileRoots(const std::function<bool(const vantorel::FileRootDirectory&)>& visit) const override {
    const vantorel::FileRootDirectory directories[] = {
        {u"docs", u"/srv/docs", true, true, true},
        {u"pub", u"/srv/pub", false, true, false},
        {u"ro", u"/srv/ro", false, false, true},
        {u"a/b", u"/srv/ab", false, true, true},
    };
    for (const auto& directory : directories) {
      if (visit(directory)) return;
    }
  }
};

// Whether a non-empty path holds a "..", "." or empty component.
bool HasOddComponent(std::string_view path) {
  if (path.empty()) return false;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(begin, end - begin);
    if (part.empty() || part == "." || part == "..") return true;
    begin = end + 1;
  }
  return false;
}

bool NoCaseContains(std::u16string_view text, std::u16string_view lowered) {
  for (std::size_t i = 0; i + lowered.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; same && j < lowered.size(); ++j) {
      char16_t unit = text[i + j];
      if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + 32);
      same = unit == lowered[j];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t newline = rest.find('\n');
  const std::u16string login = NSquemot::ToUtf16(rest.substr(0, newline == std::string_view::npos ? 0 : newline));
  const std::u16string path = NSquemot::ToUtf16(newline == std::string_view::npos ? rest : rest.substr(newline + 1));

  static const FuzzDirectories directories;
  vantorel::FileRoots roots;
  if ((flags & 0x10) != 0) roots.save_file_dir = u"/srv/save/";
  if ((flags & 0x20) != 0) roots.load_file_dir = u"/srv/load";
  roots.directories = &directories;
  vantorel::FilePathCaller caller;
  caller.known = (flags & 0x08) != 0;
  caller.login_name = login;
  caller.admin = (flags & 0x02) != 0;
  caller.may_save_public = (flags & 0x04) != 0;
  caller.may_load_public = (flags & 0x04) != 0;
  const bool saving = (flags & 0x01) == 0;
  vantorel::ResolvedFilePath resolved;
  const vantorel::FilePathVerdict verdict = vantorel::ResolveFilePath(
      path, saving ? vantorel::FileRootUse::kSave : vantorel::FileRootUse::kLoad, roots, caller, resolved);
  if (verdict != vantorel::FilePathVerdict::kResolved) {
    Expect(resolved.root.empty() && resolved.relative.empty(), "a refused path left a root");
    return 0;
  }
  const std::string& root = resolved.root;
  Expect(root == "/srv/docs" || root == "/srv/pub" || root == "/srv/ro" || root == "/srv/ab" ||
             (saving && root == "/srv/save") || (!saving && root == "/srv/load"),
         "a path resolved beneath no root");
  Expect(NSquemot::CheckBeneathPath(resolved.relative) == 0, "a resolved path fails containment");
  Expect(!HasOddComponent(resolved.relative), "a resolved path holds '..', '.' or an empty component");
  if (saving) {
    Expect(path.find(u"..") == std::u16string::npos, "a saved path with '..' was admitted");
    Expect(!NoCaseContains(path, u".vnp"), "a script page would be written");
  }
  if (root == "/srv/docs") {
    const std::string name = NSquemot::ToUtf8(login);
    Expect(resolved.relative == name || resolved.relative.starts_with(name + "/"),
           "a user-mapped path is not in the login's folder");
  }
  return 0;
}
