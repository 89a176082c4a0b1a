#pragma once
// The status line and headers of an answer, written into the caller's byte
// area, and the content lines (type and download name) the head and the
// multipart range parts share.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/request/http_request.h"
#include "web/response/response_site.h"

namespace vantorel {

// The body a 404 carries behind its head.
inline constexpr std::string_view kNotFoundBody = "<html><body>Stranka nebyla nalezena</body></html>";

// Writes the head of an answer with `status` for `request` (null for a bare
// answer that belongs to no parsed request) into (out, capacity). `live`
// prefixes the status line with "LIVE "; `keep_alive` with a site keeps the
// connection open. With `count_bytes` and a site the reply length is added to
// one of the site's byte counters. Answers the length written, or 0 when the
// head does not fit (the area then holds nothing usable). Clears the
// request's expect-continue flag.
[[nodiscard]] std::size_t WriteResponseHead(char* out, std::size_t capacity, int status, HttpRequest* request,
                                            bool live, bool keep_alive, ResponseSite* site, bool count_bytes);

// Appends the Content-Disposition and Content-Type lines of an answer with
// `status` behind `cursor` and advances it and `free_space`; `text` names
// text/html for a body of the server's own. False, with nothing written,
// when a line does not fit.
[[nodiscard]] bool WriteContentHeaders(char*& cursor, std::size_t& free_space, const HttpRequest& request,
                                       const ResponseSite* site, int status, bool text);

// Whether the answer must carry the no-cache lines.
bool AnswerMustNotBeCached(const HttpRequest& request);

}  // namespace vantorel
