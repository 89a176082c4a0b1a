#pragma once
// The pieces of the benchmarks that write replies to a loopback socket: a
// connection whose far end a thread of its own drains, and a page cache
// holding one file of a given size, the reference such a reply is measured
// against (the same bytes served from the page cache).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "foundation/buffer/buffer.h"
#include "foundation/buffer/buffer_segment.h"
#include "foundation/net/listening_socket.h"
#include "foundation/net/socket.h"
#include "foundation/text/utf.h"
#include "null_log.h"
#include "server_core/settings/server_settings.h"
#include "web/pages/page_cache.h"
#include "web/pages/read_only_file.h"

namespace bench_support {

// One loopback connection of the calling thread, its far end drained by a
// thread of its own until the near end closes.
class LoopbackReplyConnection {
 public:
  LoopbackReplyConnection() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_.Handle(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(listener_.Handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        listen(listener_.Handle(), 1) != 0 || !client_.Connect(address, 8)) {
      return;
    }
    server_ = listener_.Accept();
    if (server_ == nullptr) return;
    drain_ = std::thread([this] {
      char chunk[65536];
      while (server_->Read(chunk, sizeof chunk, 40, 0) > 0) {
      }
    });
  }
  ~LoopbackReplyConnection() {
    buffer_.Clear();        // lets the held entries go
    (void)client_.Close();  // the handle is closed whatever the answer; the drain thread sees the end
    if (drain_.joinable()) drain_.join();
  }
  LoopbackReplyConnection(const LoopbackReplyConnection&) = delete;
  LoopbackReplyConnection& operator=(const LoopbackReplyConnection&) = delete;

  bool connected() const { return server_ != nullptr; }
  // The reply buffer bound to the near end.
  NSquemot::Buffer& buffer() { return buffer_; }

 private:
  NSquemot::ListeningSocket listener_{nullptr};
  NSquemot::Socket client_{nullptr};
  std::unique_ptr<NSquemot::Socket> server_;
  std::thread drain_;
  std::unique_ptr<char[]> block_{new char[NSquemot::Buffer::kSocketBlockSize]};
  NSquemot::Buffer buffer_ = NSquemot::Buffer::BufferOnSocket(&client_, block_.get(), nullptr);
};

// A page cache holding one file of `size` bytes.
struct CachedPageFile {
  explicit CachedPageFile(std::size_t file_size) : size(file_size) {
    char folder[] = "/tmp/vantorel-reply-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    const std::string file = std::string(folder) + "/page.xml";
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
      const std::string content(size, 'x');
      filled = std::fwrite(content.data(), 1, content.size(), out) == content.size();
      filled = std::fclose(out) == 0 && filled;
    }
    path = NSquemot::ToUtf16(file);
    {
      const vantorel::ReadOnlyFile opened(file);
      vantorel::PageHold hold = cache.Acquire(path, vantorel::PageKind::kFile);
      filled = filled && hold.IsNew() && hold->Fill(opened, size) && hold->Length() == size;
    }
    std::remove(file.c_str());
    ::rmdir(folder);
  }

  // The entry acquired, its bytes appended without copying with the segment
  // keeping a read hold on it (as a cached document's XML entry is kept).
  void Append(NSquemot::Buffer& buffer) {
    vantorel::PageHold hold = cache.Acquire(path, vantorel::PageKind::kFile);
    NSquemot::BufferSegment* segment = buffer.AppendExternal(hold->Data(), static_cast<int64_t>(hold->Length()));
    hold->AddReadHold();
    segment->holder = hold.get();  // the segment drops the read hold
  }

  NullLog log;
  vantorel::ServerSettings settings{vantorel::SettingsSource{&log, "/nonexistent-vantorel-bench/", "absent", false}};
  vantorel::PageCache cache{settings};
  std::size_t size = 0;
  std::u16string path;
  bool filled = false;
};

}  // namespace bench_support
