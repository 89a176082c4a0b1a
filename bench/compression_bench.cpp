// Reply compression and the socket output path: gzip of a 1 MB reply held
// in 1 KB segments, and FlushToSocket of such a reply over loopback TCP.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <thread>

#include "foundation/buffer/buffer.h"
#include "foundation/buffer/compression_format.h"
#include "foundation/net/listening_socket.h"
#include "foundation/net/socket.h"

namespace {

// Must stay a multiple of kSegmentSize, because AppendReply passes a full segment at every step:
// 1048576 / 1024 gives 1024 segments, while a remainder would make the last one read past the end
// of the text.
constexpr size_t kReplySize = 1 << 20;
constexpr size_t kSegmentSize = 1024;

const std::string& Reply() {
  static const std::string reply = [] {
    std::string text;
    for (int row = 0; text.size() < kReplySize; ++row) {
      // The multiplier scatters the numbers so that neighbouring rows differ: row 13 gives 102947
      // % 100000 = 2947. About 15,000 rows fill the reply, so the product stays well inside an
      // int.
      text += "<row dkey=\"" + std::to_string(row) + "\"><name>Dokument " + std::to_string(row * 7919 % 100000) +
              "</name><state>ok</state></row>\n";
    }
    // The loop stops after the row that reaches the size, so the surplus is cut off and the last
    // row may end in the middle.
    text.resize(kReplySize);
    return text;
  }();
  return reply;
}

void AppendReply(NSquemot::Buffer& buffer) {
  const std::string& reply = Reply();
  for (size_t at = 0; at < reply.size(); at += kSegmentSize) {
    buffer.AppendExternal(reply.data() + at, static_cast<int64_t>(kSegmentSize));
  }
}

void BM_GzipReply(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  uint64_t compressed = 0;
  for (auto _ : state) {
    // A new buffer for each pass, so the timing includes appending the segments as well as
    // compressing them.
    NSquemot::Buffer buffer;
    AppendReply(buffer);
    compressed = buffer.Compress(nullptr, nullptr, -1, NSquemot::kGzipFormat, level);
    benchmark::DoNotOptimize(compressed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReplySize));
  state.counters["ratio"] = static_cast<double>(compressed) / kReplySize;
}
BENCHMARK(BM_GzipReply)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_FlushReplyToLoopback(benchmark::State& state) {
  NSquemot::ListeningSocket listener(nullptr);
  // The port stays 0, which lets the kernel pick a free one; getsockname then writes it back for
  // Connect.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // NOLINTNEXTLINE(bugprone-unused-return-value): a failed bind leaves port 0, so the connect below fails
  bind(listener.Handle(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(listener.Handle(), reinterpret_cast<sockaddr*>(&address), &length);
  listen(listener.Handle(), 1);
  NSquemot::Socket client(nullptr);
  if (!client.Connect(address, 8)) {
    state.SkipWithError("no loopback connection");
    return;
  }
  std::unique_ptr<NSquemot::Socket> server = listener.Accept();
  // Reads while the main thread flushes; without a reader the socket's buffers would fill and the
  // flush would stall.
  std::thread drain([&] {
    char chunk[65536];
    while (server->Read(chunk, sizeof chunk, 40, 0) > 0) {
    }
  });
  std::unique_ptr<char[]> block(new char[NSquemot::Buffer::kSocketBlockSize]);
  NSquemot::Buffer buffer = NSquemot::Buffer::BufferOnSocket(&client, block.get(), nullptr);
  for (auto _ : state) {
    AppendReply(buffer);
    benchmark::DoNotOptimize(buffer.FlushToSocket());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReplySize));
  (void)client.Close();  // the handle is closed whatever the answer; the drain thread sees the end
  // Joined only after the close, since the drain loop runs until Read answers 0 or less.
  drain.join();
}
BENCHMARK(BM_FlushReplyToLoopback)->Unit(benchmark::kMillisecond);

}  // namespace
