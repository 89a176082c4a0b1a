#pragma once
// Receives the body of a browser upload for the request parser. The caller
// is bound from the head before a body byte is read: an upload nobody can
// be bound for is not received (the request goes on complete, the
// authentication gate answers it and the connection closes). At most the
// site's number of uploads run at once; one more is answered 503 with
// Retry-After, unread, and the connection closed. A client that fails or
// stops sending breaks the connection.
#include <cstdint>
#include <string>

#include "web/request/request_parser.h"
#include "web/upload/upload_body.h"

namespace vantorel {

// Seconds a refused upload is told to wait.
inline constexpr int64_t kUploadRetrySeconds = 5;
// Polls of 250 ms one receive waits: 10 seconds.
inline constexpr uint16_t kUploadReceivePolls = 40;

// What the receiver asks of its site.
class UploadSite {
 public:
  UploadSite() = default;
  UploadSite(const UploadSite&) = delete;
  UploadSite& operator=(const UploadSite&) = delete;

  // Binds the caller of `request` from its head as the authentication
  // front binds every request; whether the identity holds a user then.
  [[nodiscard]] virtual bool BindUploadCaller(HttpRequest& request, NSquemot::RequestContext& identity,
                                              NSquemot::AbstractSocket* socket) = 0;
  // The root of the default file store (UTF-8); empty when there is none.
  virtual std::string UploadStoreRoot() = 0;
  virtual UploadSlots& upload_slots() = 0;

 protected:
  ~UploadSite() = default;
};

class UploadReceiver final : public UploadHook {
 public:
  explicit UploadReceiver(UploadSite& site) : site_(site) {}

  uint8_t ReceiveUpload(HttpRequest& request, const char* arrived, std::size_t count, NSquemot::AbstractSocket* socket,
                        NSquemot::RequestContext& identity, uint8_t& keep_alive) const override;

 private:
  UploadSite& site_;
};

}  // namespace vantorel
