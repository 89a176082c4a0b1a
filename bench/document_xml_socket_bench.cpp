// A cached document's XML appended to a reply's Buffer and written to a
// loopback socket, against a file of the same size acquired from the page
// cache and written the same way: the rate at which each reaches the
// socket, from 1 and 8 threads, each thread with its own connection and a
// thread draining its far end. The document is idle in its cache with its
// role's XML already rendered, as for every request after the first.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "document_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "foundation/buffer/buffer.h"
#include "foundation/buffer/buffer_segment.h"
#include "foundation/net/listening_socket.h"
#include "foundation/net/socket.h"
#include "foundation/text/utf.h"
#include "null_log.h"
#include "server_core/settings/server_settings.h"
#include "smoke.h"
#include "web/pages/page_cache.h"
#include "web/pages/read_only_file.h"

namespace {

constexpr int kSocketBenchTexts = 10;
const int kSocketBenchLines = bench_support::Sized(100, 10);
constexpr std::uint16_t kSocketBenchRole = 1;

// The order type shown whole to its one role, and one document of it with
// 10 texts and 100 lines, filed under its key and idle.
class SocketBenchDocument {
 public:
  SocketBenchDocument() {
    base_.test.context().set_role_count(1);
    Show(*base_.root, "order");
    Show(*base_.lines, "line");
    for (vantorel::DataFieldDefinition* field : {base_.title, base_.line_name}) Show(*field);
    for (int i = 0; i < kSocketBenchTexts; ++i) {
      const std::u16string name = u"t" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      texts_[i] = &vantorel::test_support::TypedField(base_.builder, *base_.root, 190 + static_cast<uint32_t>(i), name,
                                                      vantorel::data_type::kText);
      Show(*texts_[i]);
    }
    vantorel::Document& document = vantorel::Document::CreateNew(*base_.cache);
    dkey_ = document.dkey();
    vantorel::DocumentItem& item = *document.current_item();
    vantorel::ItemRecord& root = item.root_record();
    root.Value(*base_.title)->SetString(u"Order for the benchmark");
    for (int i = 0; i < kSocketBenchTexts; ++i) {
      root.Value(*texts_[i])
          ->SetText(u"A text of the order with <markup> & quotes \" to escape, number " +
                    QString::number(i).toStdU16String());
    }
    vantorel::ChildSet& lines = root.ChildSetOf(*base_.lines);
    for (int i = 0; i < kSocketBenchLines; ++i) {
      auto line =
          std::make_unique<vantorel::ItemRecord>(&item, *base_.lines, &root, vantorel::ItemRecord::WithValues{});
      line->Value(*base_.line_name)->SetString(u"line " + QString::number(i).toStdU16String());
      lines.Add(lines.NextTemporaryKey(), std::move(line));
    }
    (void)item.UnlockWrite();
    (void)document.UnlockWrite();
    document.Unpin();
    // The role's XML rendered once; its length sizes the file.
    NSquemot::Buffer first;
    appended_ = base_.cache->AppendDocumentXml(nullptr, first, nullptr, dkey_, nullptr, kSocketBenchRole);
    std::string text;
    first.MoveToStdString(text);
    length_ = text.size();
  }

  ~SocketBenchDocument() { (void)base_.cache->Clear(); }
  SocketBenchDocument(const SocketBenchDocument&) = delete;
  SocketBenchDocument& operator=(const SocketBenchDocument&) = delete;

  bool ready() const { return appended_ && length_ > 0; }
  std::size_t length() const { return length_; }
  bool Append(NSquemot::Buffer& buffer) {
    return base_.cache->AppendDocumentXml(nullptr, buffer, nullptr, dkey_, nullptr, kSocketBenchRole);
  }

 private:
  static void Show(vantorel::NodeDefinition& node, const char* element) {
    node.element_path = {QString::fromLatin1(element)};
    node.rights.Reset(1);
    node.rights.Set(0, vantorel::kRightCurrentView);
  }
  static void Show(vantorel::DataFieldDefinition& field) {
    field.element_path = {QString::fromStdU16String(std::u16string(field.Name()))};
    field.field_flags |= vantorel::field_flag::kHasLocationNames;
    field.rights.Reset(1);
    field.rights.Set(0, vantorel::kRightCurrentView);
  }

  vantorel::test_support::DocumentFixture base_;
  vantorel::DataFieldDefinition* texts_[kSocketBenchTexts] = {};
  std::int64_t dkey_ = 0;
  bool appended_ = false;
  std::size_t length_ = 0;
};

SocketBenchDocument& SocketBenchSharedDocument() {
  static SocketBenchDocument document;
  return document;
}

// A page cache holding one file as long as the document's XML.
struct SocketBenchPage {
  SocketBenchPage() {
    char folder[] = "/tmp/vantorel-xml-socket-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    const std::string file = std::string(folder) + "/page.xml";
    const std::size_t size = SocketBenchSharedDocument().length();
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

  bench_support::NullLog log;
  vantorel::ServerSettings settings{vantorel::SettingsSource{&log, "/nonexistent-vantorel-bench/", "absent", false}};
  vantorel::PageCache cache{settings};
  std::u16string path;
  bool filled = false;
};

SocketBenchPage& SocketBenchSharedPage() {
  static SocketBenchPage page;
  return page;
}

// One loopback connection of the calling thread, its far end drained by a
// thread of its own until the near end closes.
class SocketBenchConnection {
 public:
  SocketBenchConnection() {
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
  ~SocketBenchConnection() {
    buffer_.Clear();        // lets the held entries go
    (void)client_.Close();  // the handle is closed whatever the answer; the drain thread sees the end
    if (drain_.joinable()) drain_.join();
  }
  SocketBenchConnection(const SocketBenchConnection&) = delete;
  SocketBenchConnection& operator=(const SocketBenchConnection&) = delete;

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

// The document's XML for its role, one reply's worth per iteration.
void BM_CachedDocumentXmlToLoopback(benchmark::State& state) {
  SocketBenchDocument& document = SocketBenchSharedDocument();
  if (!document.ready()) {
    state.SkipWithError("the document's XML could not be rendered");
    return;
  }
  SocketBenchConnection connection;
  if (!connection.connected()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  NSquemot::Buffer& buffer = connection.buffer();
  bool appended = true;
  for (auto _ : state) {
    appended = document.Append(buffer) && appended;
    benchmark::DoNotOptimize(buffer.FlushToSocket());
  }
  if (!appended) state.SkipWithError("an append failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.length()));
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(document.length()), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_CachedDocumentXmlToLoopback)->Threads(1)->Threads(8)->UseRealTime();

// The same number of bytes from the page cache: the entry acquired, its
// bytes appended without copying with the segment keeping a read hold on
// it (as the document's XML entry is kept), then flushed.
void BM_CachedPageFileToLoopback(benchmark::State& state) {
  SocketBenchPage& page = SocketBenchSharedPage();
  if (!page.filled) {
    state.SkipWithError("the page could not be cached");
    return;
  }
  SocketBenchConnection connection;
  if (!connection.connected()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  NSquemot::Buffer& buffer = connection.buffer();
  const std::size_t length = SocketBenchSharedDocument().length();
  for (auto _ : state) {
    vantorel::PageHold hold = page.cache.Acquire(page.path, vantorel::PageKind::kFile);
    NSquemot::BufferSegment* segment = buffer.AppendExternal(hold->Data(), static_cast<int64_t>(hold->Length()));
    hold->AddReadHold();
    segment->holder = hold.get();  // the segment drops the read hold
    benchmark::DoNotOptimize(buffer.FlushToSocket());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(length), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_CachedPageFileToLoopback)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
