#pragma once
// The request and answer record of the outgoing HTTP client: status, the
// selected headers, the decoded body or an error text in its place, and the
// owner on whose behalf the request runs. One thread uses it at a time;
// callers Reset it before they reuse it for another request.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server_core/net/body_buffer.h"
#include "server_core/net/http_client_owner.h"
#include "server_core/net/http_file_output.h"

namespace vantorel {

// Flag bits of a message.
inline constexpr uint8_t kMessageExchangeCookies = 0x01;
inline constexpr uint8_t kMessageTakeForOwner = 0x02;
inline constexpr uint8_t kMessageHeadComplete = 0x04;
inline constexpr uint8_t kMessageHeadNotStarted = 0x08;
inline constexpr uint8_t kMessageKeepHeaders = 0x10;
inline constexpr uint8_t kMessageAttachment = 0x20;

// Output kinds of ConvertBody (the file-type codes).
inline constexpr uint8_t kAnswerHex = 0;
inline constexpr uint8_t kAnswerXml = 1;
inline constexpr uint8_t kAnswerPdf = 2;
inline constexpr uint8_t kAnswerCsv = 3;
inline constexpr uint8_t kAnswerText = 4;
inline constexpr uint8_t kAnswerBase64 = 5;
inline constexpr uint8_t kAnswerJson = 6;
inline constexpr uint8_t kAnswerNothing = 252;
inline constexpr uint8_t kAnswerFile = 253;
inline constexpr uint8_t kAnswerRaw = 254;
inline constexpr uint8_t kAnswerByContentType = 255;

class HttpClientMessage {
 public:
  HttpClientMessage(uint8_t mode_a, uint8_t mode_b, HttpClientOwner* owner);
  ~HttpClientMessage();
  HttpClientMessage(const HttpClientMessage&) = delete;
  HttpClientMessage& operator=(const HttpClientMessage&) = delete;

  // Stores the owner and sets the flags from the two modes: with bit 0 of
  // `mode_a` the owner's content type, charset and file name are taken (and
  // cookies exchanged when `mode_b` asks too); bit 3 keeps every answer
  // header, bit 4 marks an attachment. Without bit 0 of `mode_a`, bit 0 of
  // `mode_b` alone exchanges cookies.
  void Init(uint8_t mode_a, uint8_t mode_b, HttpClientOwner* owner);
  // Empties everything and forgets the owner.
  void Reset();

  // Appends the body to `out` in the form of `kind` (kAnswer...; 255 picks
  // by content type), with the attributes first when asked (the caller's
  // start tag is open). False only when a CSV or JSON body does not parse.
  [[nodiscard]] bool ConvertBody(NSquemot::Buffer& out, uint8_t kind, bool attributes, uint16_t reported_status,
                                 const HttpFileContext* file);
  // The coded, http-state, content-type and size attributes, then ">".
  void WriteBodyAttributes(NSquemot::Buffer& out, uint8_t kind, uint64_t size, uint16_t reported_status);
  // The status, every kept header and the body, escaped; the body is
  // emptied.
  void WriteHead(NSquemot::Buffer& out);

  uint16_t status = 0;
  uint8_t flags = 0;
  BodyBuffer body;
  HttpClientOwner* owner = nullptr;
  std::string content_type;  // without parameters
  std::string charset;
  std::u16string file_name;  // of an attachment
  // Every answer header as received, in arrival order (kMessageKeepHeaders).
  std::vector<std::pair<std::string, std::string>> headers;

 private:
  // The attributes of WriteBodyAttributes, with its ">" when `close_tag`
  // says so, else the start tag left open.
  void WriteAttributes(NSquemot::Buffer& out, uint8_t kind, uint64_t size, uint16_t reported_status, bool close_tag);
};

}  // namespace vantorel
