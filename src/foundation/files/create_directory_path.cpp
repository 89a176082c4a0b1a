/*
 * Turns the path into UTF-8 with "/" separators, finds where its root ends and makes the
 * directories below it from the top down, since mkdir creates one level at a time. The first
 * failure ends the walk, and directories made before it stay.
 */
#include "foundation/files/create_directory_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Creates one directory; one that exists already is fine.
bool MakeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  // EEXIST also comes back when a plain file has the name, so stat decides. It follows links, so a
  // link to a directory counts.
  if (errno != EEXIST) return false;
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

size_t NextSeparator(const std::string& path, size_t from) {
  for (size_t i = from; i < path.size(); ++i)
    if (IsSeparator(path[i])) return i;
  return std::string::npos;
}

// Where the first directory that may need creating begins.
size_t RootLength(const std::string& path) {
  // For "//srv/share/x" the answer is 12, the index of "x".
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t server_end = NextSeparator(path, 2);
    if (server_end == std::string::npos) return path.size();
    size_t share_end = NextSeparator(path, server_end + 1);
    return share_end == std::string::npos ? path.size() : share_end + 1;
  }
  if (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2])) return 3;
  if (IsSeparator(path[0])) return 1;
  return NextSeparator(path, 0) + 1;
}

}  // namespace

bool CreateDirectoryPath(std::u16string_view path) {
  std::string text = ToUtf8(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  if (NextSeparator(text, 0) == std::string::npos) return true;
  size_t start = RootLength(text);
  if (start >= text.size()) return true;
  for (size_t cut = NextSeparator(text, start); cut != std::string::npos; cut = NextSeparator(text, cut + 1)) {
    // The second of two adjacent separators is skipped: "/a//b" makes "/a" at index 2, passes over
    // index 3 and leaves the whole text to the last call.
    if (cut > 0 && !IsSeparator(text[cut - 1]) && !MakeDirectory(text.substr(0, cut))) return false;
  }
  return MakeDirectory(text);
}

}  // namespace NSquemot
