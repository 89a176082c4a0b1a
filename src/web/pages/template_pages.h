#pragma once
// The pages the operator keeps as files in the web root: three templates
// held in memory and read again when their file's last-write time changes
// ("retrieve.htm" after an upload, "access-denied.htm" and "login.htm" for
// the authentication front), and "503-error.htm", streamed from its file
// behind every 503 head. The web server embeds one and lends it its site
// lock: a reload swaps a text under that lock and frees the old one right
// after, so every reader goes through ReadText.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/net/abstract_socket.h"
#include "foundation/sync/recursive_spin_lock.h"

struct stat;

namespace vantorel {

class HttpRequest;
class ResponseSite;
class ServerSettings;

enum class TemplatePage : uint8_t {
  kRetrieve,
  kAccessDenied,
  kLogin,
};

// A path in the web root holds at most this many UTF-16 units, the
// terminator included.
inline constexpr std::size_t kTemplatePathCapacity = 1024;

// The site lock held for a scope (it is re-entrant for its owner).
class SiteLockHold {
 public:
  explicit SiteLockHold(NSquemot::RecursiveSpinLock& lock) : lock_(lock) { (void)lock_.Lock(); }
  ~SiteLockHold() { (void)lock_.Unlock(); }
  SiteLockHold(const SiteLockHold&) = delete;
  SiteLockHold& operator=(const SiteLockHold&) = delete;

 private:
  NSquemot::RecursiveSpinLock& lock_;
};

class TemplatePages {
 public:
  // `site_lock` guards the texts; `settings` gives webroot and authuri. Both
  // outlive the object.
  TemplatePages(NSquemot::RecursiveSpinLock& site_lock, const ServerSettings& settings);
  ~TemplatePages();
  TemplatePages(const TemplatePages&) = delete;
  TemplatePages& operator=(const TemplatePages&) = delete;

  // Make the page's text current (see LoadTemplatePage). False when the
  // page has no text: its file could not be read the first time.
  [[nodiscard]] bool LoadRetrievePage() { return LoadTemplatePage(TemplatePage::kRetrieve); }
  [[nodiscard]] bool LoadAccessDeniedPage() { return LoadTemplatePage(TemplatePage::kAccessDenied); }
  [[nodiscard]] bool LoadLoginPage() { return LoadTemplatePage(TemplatePage::kLogin); }

  // A page without text reads its file. A loaded page reads its file again
  // when the file's last-write time differs from the one it was read at; a
  // file that has gone or cannot be read keeps the old text in use (true).
  [[nodiscard]] bool LoadTemplatePage(TemplatePage page);
  // Reads the page's file into its slot: lines end in LF (CR LF read as
  // LF), one more LF follows the last line, and the first "[LOGINURL]" of a
  // text of 10 bytes or more becomes authuri. `status` is the file's status
  // when the caller has taken it. False when the file cannot be read; the
  // slot then keeps what it had.
  [[nodiscard]] bool ReadTemplateFile(TemplatePage page, const struct stat* status);

  // Runs `read(text)` under the site lock with the page's text (its bytes
  // are NUL-terminated); answers false, without calling it, when the page
  // has no text. The view is valid only inside `read`.
  template <typename Read>
  bool ReadText(TemplatePage page, Read&& read) const {
    SiteLockHold hold(site_lock_);
    const Slot& slot = slots_[Index(page)];
    if (slot.text == nullptr) return false;
    std::forward<Read>(read)(std::string_view(*slot.text));
    return true;
  }
  // Length in bytes and file time of the last text read; kept by Free.
  int32_t Length(TemplatePage page) const;
  int64_t Time(TemplatePage page) const;

  // Frees the texts (the web server's stop); the next load reads the files
  // again.
  void Free();

  // Writes the complete 503 answer behind the `cursor` bytes waiting in
  // `buffer` (kFileBufferSize bytes): one head, then "503-error.htm"
  // streamed through the buffer. When the head does not fit, what waits is
  // sent first. A missing page leaves the head alone waiting in the buffer.
  // `last_send` receives the result of the last send (-1 failed). False
  // when a send or a read failed: the connection is to be dropped.
  [[nodiscard]] bool SendUnavailablePage(NSquemot::AbstractSocket& socket, HttpRequest& request, char* buffer,
                                         std::size_t& cursor, int& last_send, bool keep_alive,
                                         ResponseSite* site) const;

  // webroot followed by `file_name`, as UTF-8; none when webroot is absent
  // or the path does not fit kTemplatePathCapacity.
  std::optional<std::string> PathInWebRoot(std::u16string_view file_name) const;

 private:
  struct Slot {
    // Swapped under the site lock; the flag and time are also read without
    // it.
    std::unique_ptr<const std::string> text;
    std::atomic<bool> loaded{false};
    int32_t length = 0;
    std::atomic<int64_t> time{0};
  };
  static std::size_t Index(TemplatePage page) { return static_cast<std::size_t>(page); }

  NSquemot::RecursiveSpinLock& site_lock_;
  const ServerSettings& settings_;
  Slot slots_[3];
};

}  // namespace vantorel
