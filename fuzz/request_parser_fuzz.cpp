// The request parser over bytes split into reads at points the input picks.
// The first byte gives the number of split points (low 3 bits), the next
// bytes their offsets; the rest is what the client sent. Whole and split
// input must give the same queue, every complete POST body holds exactly its
// Content-Length bytes, and nothing is queued behind a request that closes
// the connection. Each complete request's query and form are decoded too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "fuzz_expect.h"
#include "web/request/request_parser.h"

namespace {

using vantorel::HttpRequest;
using vantorel::HttpRequestQueue;
using vantorel::PendingInput;
using vantorel::RequestSite;

struct Result {
  std::vector<std::string> requests;
  uint8_t keep_alive = 0xEE;
  bool closed = false;
};

std::string Describe(const HttpRequest& r) {
  std::string text;
  for (const uint8_t flags : {r.method_flags, r.protocol_flags, r.target_flags, r.endpoint_flags, r.client_flags}) {
    text += std::to_string(flags) + ",";
  }
  text += NSquemot::ToUtf8(r.path) + "?" + std::string(r.raw_query) + "#" + std::to_string(r.content_length);
  if (r.body) text += std::string(r.body.get(), static_cast<std::size_t>(r.body_received));
  for (const auto& field : r.headers) text += std::string(field.name) + ":" + std::string(field.value) + ";";
  return text;
}

Result Run(const RequestSite& site, const std::vector<std::string_view>& blocks) {
  HttpRequestQueue queue;
  NSquemot::RequestContext identity(nullptr);
  PendingInput pending;
  Result result;
  for (const std::string_view block : blocks) {
    const uint8_t state = vantorel::ParseRequest(site, block.data(), static_cast<int64_t>(block.size()), queue, nullptr,
                                                 identity, nullptr, pending, result.keep_alive);
    if (state == vantorel::kParseHeadTooLong || state == vantorel::kParseMalformed) break;
  }
  result.closed = pending.closed;
  bool closing_seen = false;
  for (const auto& request : queue) {
    HttpRequest& r = *request;
    const bool complete = (r.method_flags & vantorel::kMethodComplete) != 0;
    if (complete && r.body) {
      Expect(r.body_received == r.content_length && r.body[static_cast<std::size_t>(r.content_length)] == 0,
             "a complete body does not hold its Content-Length bytes");
    }
    // The body buffer follows what arrived, never the announced length.
    Expect(r.body_capacity <= std::max<int64_t>(16384, 2 * r.body_received + 1) &&
               r.body_capacity <= static_cast<int64_t>(r.content_length) + 1,
           "the body buffer is larger than what arrived");
    result.requests.push_back(Describe(r));
    const bool closing = (r.protocol_flags & vantorel::kProtocolClose) != 0 &&
                         (r.protocol_flags & (vantorel::kProtocolMalformed | vantorel::kProtocolNotImplemented)) != 0;
    if (closing) closing_seen = true;
    if (complete) {
      (void)r.ParseQuery();
      r.BuildWideParams();
      (void)r.ParseFormBody();
      NSquemot::Buffer out;
      r.WriteFormItemsXml(out);
    }
  }
  if (pending.closed) {
    Expect(closing_seen, "closed without a closing request");
    const HttpRequest& last = *queue.Back();
    Expect((last.protocol_flags & vantorel::kProtocolClose) != 0 &&
               (last.protocol_flags & (vantorel::kProtocolMalformed | vantorel::kProtocolNotImplemented)) != 0,
           "a request was queued behind a closing request");
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t splits = data[0] & 7u;
  if (size < 1 + splits) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1 + splits), size - 1 - splits);
  std::vector<std::size_t> points;
  for (std::size_t i = 0; i < splits; ++i) {
    points.push_back(bytes.empty() ? 0 : data[1 + i] * bytes.size() / 256);
  }
  std::sort(points.begin(), points.end());
  std::vector<std::string_view> blocks;
  std::size_t from = 0;
  for (const std::size_t at : points) {
    blocks.push_back(bytes.substr(from, at - from));
    from = at;
  }
  blocks.push_back(bytes.substr(from));

  RequestSite site;
  site.limits.head = 2048;  // small enough that the fuzzer reaches it
  site.limits.body = 4096;
  vantorel::SetCorsOrigins(site, "https://a.test");
  const Result whole = Run(site, {bytes});
  const Result split = Run(site, blocks);
  Expect(whole.requests == split.requests, "whole and split input give different queues");
  Expect(whole.keep_alive == split.keep_alive && whole.closed == split.closed,
         "whole and split input give different answers");
  return 0;
}
