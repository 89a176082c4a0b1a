/*
 * Keeps three operator templates in memory and streams a fourth page, the 503 one, from disk.
 * LoadTemplatePage decides whether a file must be read, ReadTemplateFile builds the new text and
 * swaps it into its slot under the site lock, and Free empties the slots again. The loaded flag
 * and the time are atomics, so the usual check that nothing has changed needs no lock.
 * SendUnavailablePage uses no slot and opens its file on each call.
 */
#include "web/pages/template_pages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "foundation/text/utf.h"
#include "server_core/settings/server_settings.h"
#include "web/pages/read_only_file.h"
#include "web/request/http_request.h"
#include "web/response/ranges.h"
#include "web/response/response_head.h"

namespace vantorel {
namespace {

// Indexed by TemplatePage, so the order must match the enum's.
constexpr std::u16string_view kFileNames[] = {u"retrieve.htm", u"access-denied.htm", u"login.htm"};
constexpr std::u16string_view kUnavailablePage = u"503-error.htm";
constexpr std::string_view kLoginUrl = "[LOGINURL]";
// The text and its final LF must stay within the 32-bit length.
constexpr uint64_t kMaxTemplateFile = std::numeric_limits<int32_t>::max() - 1;

// The file as a text file: CR LF read as LF, and a LF behind the last line
// (a file that ends with a line break gets a second one).
std::string AsTemplateText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() + 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dropping the CR here and copying the LF in the next round turns "a\r\nb" into "a\nb\n"; a CR
    // without a LF behind it stays.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text.push_back(bytes[i]);
  }
  text.push_back('\n');
  return text;
}

}  // namespace

TemplatePages::TemplatePages(NSquemot::RecursiveSpinLock& site_lock, const ServerSettings& settings)
    : site_lock_(site_lock), settings_(settings) {}

TemplatePages::~TemplatePages() = default;

std::optional<std::string> TemplatePages::PathInWebRoot(std::u16string_view file_name) const {
  if (!settings_.webroot) return std::nullopt;
  const std::u16string& root = *settings_.webroot;
  // The 1 is the terminator: root and name may have 1023 units together.
  if (root.size() + file_name.size() + 1 > kTemplatePathCapacity) return std::nullopt;
  std::u16string path = root;
  path += file_name;
  return NSquemot::ToUtf8(path);
}

bool TemplatePages::LoadTemplatePage(TemplatePage page) {
  Slot& slot = slots_[Index(page)];
  // Acquire pairs with the release store in ReadTemplateFile: whoever sees the flag set also sees
  // the time stored before it.
  if (!slot.loaded.load(std::memory_order_acquire)) return ReadTemplateFile(page, nullptr);
  const std::optional<std::string> path = PathInWebRoot(kFileNames[Index(page)]);
  struct stat status {};
  if (!path || ::stat(path->c_str(), &status) != 0) return true;
  if (LastWriteSeconds(status) == slot.time.load(std::memory_order_relaxed)) return true;
  // One thread re-reads a changed file; the others find the new time.
  SiteLockHold hold(site_lock_);
  // Checked again under the lock, since another thread may have reloaded the page during the wait.
  // ReadTemplateFile takes the same lock once more, which works because it is re-entrant. A failed
  // read leaves the old time in place, so the next load tries again.
  if (::stat(path->c_str(), &status) == 0 && LastWriteSeconds(status) != slot.time.load(std::memory_order_relaxed)) {
    (void)ReadTemplateFile(page, &status);
  }
  return true;
}

bool TemplatePages::ReadTemplateFile(TemplatePage page, const struct stat* status) {
  const std::optional<std::string> path = PathInWebRoot(kFileNames[Index(page)]);
  if (!path) return false;
  struct stat taken {};
  // The time kept is one taken before the file is opened. If the file is replaced in between by
  // one with a later time, the slot holds the earlier time and the next load reads again.
  if (status == nullptr) {
    if (::stat(path->c_str(), &taken) != 0) return false;
    status = &taken;
  }
  const ReadOnlyFile file(*path);
  if (!file.IsOpen()) return false;
  const std::optional<struct stat> opened = file.Status();
  if (!opened || static_cast<uint64_t>(opened->st_size) > kMaxTemplateFile) return false;
  std::string bytes(static_cast<std::size_t>(opened->st_size), '\0');
  if (!bytes.empty() && !file.ReadAt(bytes.data(), bytes.size(), 0)) return false;

  auto text = std::make_unique<std::string>(AsTemplateText(bytes));
  if (text->size() > kLoginUrl.size() - 1) {
    const std::size_t at = text->find(kLoginUrl);
    if (at != std::string::npos) {
      text->replace(at, kLoginUrl.size(), settings_.authuri ? std::string_view(*settings_.authuri) : "");
    }
  }
  // authuri can be longer than the 10 bytes it replaces, so the limit is checked again before the
  // size is narrowed to 32 bits.
  if (text->size() > kMaxTemplateFile) return false;

  Slot& slot = slots_[Index(page)];
  const auto length = static_cast<int32_t>(text->size());
  // Outlives the block below, so this function's own hold has ended when the old text is freed.
  std::unique_ptr<const std::string> previous;
  {
    // The text, its length and its time change together for the readers.
    SiteLockHold hold(site_lock_);
    previous = std::exchange(slot.text, std::move(text));
    slot.length = length;
    slot.time.store(LastWriteSeconds(*status), std::memory_order_relaxed);
    slot.loaded.store(true, std::memory_order_release);
  }
  return true;
}

int32_t TemplatePages::Length(TemplatePage page) const {
  SiteLockHold hold(site_lock_);
  return slots_[Index(page)].length;
}

int64_t TemplatePages::Time(TemplatePage page) const {
  return slots_[Index(page)].time.load(std::memory_order_relaxed);
}

void TemplatePages::Free() {
  // Declared before the hold and so destroyed after it: the texts are freed once this hold has
  // ended.
  std::unique_ptr<const std::string> texts[3];
  SiteLockHold hold(site_lock_);
  for (std::size_t i = 0; i < 3; ++i) {
    texts[i] = std::move(slots_[i].text);
    slots_[i].loaded.store(false, std::memory_order_release);
  }
}

bool TemplatePages::SendUnavailablePage(NSquemot::AbstractSocket& socket, HttpRequest& request, char* buffer,
                                        std::size_t& cursor, int& last_send, bool keep_alive,
                                        ResponseSite* site) const {
  const std::optional<std::string> path = PathInWebRoot(kUnavailablePage);
  std::optional<ReadOnlyFile> file;
  if (path) file.emplace(*path);
  std::optional<struct stat> status;
  if (file && file->IsOpen()) status = file->Status();
  if (status) {
    request.last_modified = LastWriteSeconds(*status);
    request.reply_length = static_cast<uint64_t>(status->st_size);
  }

  auto send = [&](std::size_t length) {
    last_send = socket.Write(buffer, static_cast<int>(length));
    cursor = 0;
    return last_send != -1;
  };
  std::size_t head =
      WriteResponseHead(buffer + cursor, kFileBufferSize - cursor, 503, &request, false, keep_alive, site, true);
  if (head == 0) {
    if (!send(cursor)) return false;
    head = WriteResponseHead(buffer, kFileBufferSize, 503, &request, false, keep_alive, site, true);
    if (head == 0) return false;
  }
  cursor += head;
  if (!status) return true;
  // A HEAD request gets the head only; the announced length is all the
  // body there is, whatever the file does meanwhile.
  uint64_t left = (request.method_flags & kMethodHead) != 0 ? 0 : request.reply_length;
  for (;;) {
    // The first round puts page bytes behind the head in the same buffer; send sets the cursor to
    // 0, so later rounds have the whole buffer. For a HEAD request `left` is 0, nothing is read
    // and the one round sends what the buffer holds.
    const std::size_t room = kFileBufferSize - cursor;
    ssize_t got = 0;
    if (left > 0) {
      do {
        got = ::read(file->fd(), buffer + cursor, left < room ? static_cast<std::size_t>(left) : room);
      } while (got < 0 && errno == EINTR);
      // A page that ends early or cannot be read would break the length.
      if (got <= 0) return false;
      left -= static_cast<uint64_t>(got);
    }
    if (!send(cursor + static_cast<std::size_t>(got))) return false;
    if (got == 0 || left == 0) return true;
  }
}

}  // namespace vantorel
