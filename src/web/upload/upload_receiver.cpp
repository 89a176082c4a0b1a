/*
 * Takes an upload slot, binds the caller and then receives the body, in that order, so that a
 * refused request costs no reading. The return value tells the parser whether the connection stays
 * open, closes after the answer or has failed.
 */
#include "web/upload/upload_receiver.h"

#include <algorithm>
#include <memory>

namespace vantorel {

uint8_t UploadReceiver::ReceiveUpload(HttpRequest& request, const char* arrived, std::size_t count,
                                      NSquemot::AbstractSocket* socket, NSquemot::RequestContext& identity,
                                      uint8_t& keep_alive) const {
  // Set before any exit, so a refused request also goes on as complete.
  request.method_flags |= kMethodComplete;
  UploadSlots& slots = site_.upload_slots();
  if (!slots.Take()) {
    request.retry_after = kUploadRetrySeconds;
    keep_alive = 0;
    return kParseConsumed;
  }
  auto body = std::make_unique<UploadBody>(&slots);
  if (!site_.BindUploadCaller(request, identity, socket)) {
    keep_alive = 0;
    return kParseConsumed;
  }
  const auto length = static_cast<std::size_t>(request.content_length);
  // `arrived` may reach beyond the body, so no more than `length` bytes of it are passed on.
  const UploadReceipt receipt = body->Receive(std::string_view(arrived, std::min(count, length)), length, socket,
                                              kUploadReceivePolls, site_.UploadStoreRoot(), request.boundary);
  if (receipt == UploadReceipt::kBroken) {
    request.protocol_flags |= kProtocolMalformed;
    return kParseConnectionFailed;
  }
  // Bytes behind the body (a pipelined request) are not parsed: the
  // connection closes after the answer instead.
  if (count > length || receipt == UploadReceipt::kNoStorage) keep_alive = 0;
  // Without storage the request goes on with no body attached.
  if (receipt == UploadReceipt::kReceived) request.upload_body = std::move(body);
  return keep_alive != 0 ? kParseKeepAlive : kParseConsumed;
}

}  // namespace vantorel
